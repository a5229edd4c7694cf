// The library's process-wide state: the screen it was started on and the
// module its resources are registered under.  Start-up fills it.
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
    uint8_t displayBits = 0;    // 4, 8 or 24; 0 when not classified
    int32_t displayColors = 0;  // 16, 256, or 0 (also for true colour)
    int32_t displayClass = DISPLAY_UNCLASSIFIED;
};

struct LibraryState {
    DisplayCapability display;
    HMODULE moduleHandle = 0;
    bool ready = false;
};

extern LibraryState libraryState;

// Reads the screen's depth through a "DISPLAY" context and classifies it;
// false when the screen reports no depth at all.
bool DetectDisplayCapability();

// The Windows module name the library registers its resources under.
constexpr const char *LIBRARY_MODULE_NAME = "Q9IMG32.DLL";

}  // namespace q9
