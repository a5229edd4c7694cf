// Start-up and shutdown of the library.
#pragma once

#include <cstdint>

#include "core/library_state.h"
#include "q9win.h"

namespace q9 {

constexpr uint32_t DLL_PROCESS_DETACH = 0;
constexpr uint32_t DLL_PROCESS_ATTACH = 1;
constexpr uint32_t DLL_THREAD_ATTACH = 2;
constexpr uint32_t DLL_THREAD_DETACH = 3;

// The library's entry point.  The load-time constructor calls it with the
// process-attach reason and the unload destructor with detach; tests call it
// to start the library again on another display depth.
BOOL LibraryEntryPoint(HMODULE module, uint32_t reason, void *reserved);

}  // namespace q9
