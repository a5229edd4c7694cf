// Start-up and shutdown of the library, and the display capability.
#pragma once

#include <cstdint>

#include "q9win.h"

namespace q9 {

enum DisplayClass : int32_t {
    DISPLAY_UNCLASSIFIED = 0,
    DISPLAY_PALETTE256 = 1,
    DISPLAY_VGA16 = 3,
    DISPLAY_TRUECOLOR = 4,
};

struct DisplayCapability {
    uint8_t displayBits = 0;      // 4, 8 or 24; 0 when not classified
    int32_t displayColors = 0;    // 16, 256, or 0 (also for true colour)
    int32_t displayClass = DISPLAY_UNCLASSIFIED;
};

struct LibraryState {
    DisplayCapability display;
    HMODULE moduleHandle = 0;
    bool ready = false;
};

extern LibraryState libraryState;

constexpr uint32_t DLL_PROCESS_DETACH = 0;
constexpr uint32_t DLL_PROCESS_ATTACH = 1;
constexpr uint32_t DLL_THREAD_ATTACH = 2;
constexpr uint32_t DLL_THREAD_DETACH = 3;

// The library's entry point.  The load-time constructor calls it with the
// process-attach reason and the unload destructor with detach; tests call it
// to start the library again on another display depth.
BOOL LibraryEntryPoint(HMODULE module, uint32_t reason, void *reserved);

// Reads the screen's depth through a "DISPLAY" context and classifies it;
// false when the screen reports no depth at all.
bool DetectDisplayCapability();

// The Windows module name the library registers its resources under.
constexpr const char *LIBRARY_MODULE_NAME = "Q9IMG32.DLL";

}  // namespace q9
