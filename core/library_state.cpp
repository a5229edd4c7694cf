/*
 * Owns the process-wide library state and sorts the screen's depth into one of three display
 * classes.
 */
#include "core/library_state.h"

namespace q9 {

LibraryState libraryState;

bool DetectDisplayCapability() {
    HDC screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    if (!screen) return false;
    // Planes count too: 4 planes of 1 bit make depth 4.
    uint16_t depth = uint16_t(GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES));
    DeleteDC(screen);
    if (depth == 0) return false;
    DisplayCapability &display = libraryState.display;
    switch (depth) {
    case 4: display = {4, 16, DISPLAY_VGA16}; break;
    case 8: display = {8, 256, DISPLAY_PALETTE256}; break;
    case 15:
    case 16:
    case 24:
    case 32: display = {24, 0, DISPLAY_TRUECOLOR}; break;
    // The earlier classification stays and the call still returns true.
    default: break;  // another depth, or one above 32: nothing is set
    }
    return true;
}

}  // namespace q9
