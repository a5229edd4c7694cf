// The clipboard: one per process, holding at most one device-independent
// bitmap (CF_DIB, a movable block) and one logical palette (CF_PALETTE).
// What is set on it belongs to it until it is emptied, which frees it.
#include "gdi_internal.h"
#include "q9win.h"

namespace q9win {
namespace {

struct ClipboardState {
    bool open = false;
    HWND openedBy = 0;         // the window that has it open (0 allowed)
    HWND owner = 0;            // the window that last emptied it
    HGLOBAL dib = 0;           // CF_DIB
    HPALETTE palette = 0;      // CF_PALETTE
    bool unavailable = false;  // another program holds it: it does not open
};

ClipboardState clipboard;

void FreeContents() {
    if (clipboard.dib) GlobalFree(clipboard.dib);
    if (clipboard.palette) DeleteObject(clipboard.palette);
    clipboard.dib = 0;
    clipboard.palette = 0;
}

}  // namespace
}  // namespace q9win

using q9win::clipboard;

extern "C" {

BOOL WINAPI OpenClipboard(HWND owner) {
    if (clipboard.unavailable || clipboard.open) return FALSE;
    if (owner != 0 && !IsWindow(owner)) return FALSE;
    clipboard.open = true;
    clipboard.openedBy = owner;
    return TRUE;
}

BOOL WINAPI CloseClipboard(void) {
    if (!clipboard.open) return FALSE;
    clipboard.open = false;
    clipboard.openedBy = 0;
    return TRUE;
}

BOOL WINAPI EmptyClipboard(void) {
    if (!clipboard.open) return FALSE;
    q9win::FreeContents();
    clipboard.owner = clipboard.openedBy;
    return TRUE;
}

HANDLE WINAPI SetClipboardData(UINT format, HANDLE data) {
    if (!clipboard.open || data == 0) return 0;
    switch (format) {
    case CF_DIB:
        if (GlobalFlags(data) == GMEM_INVALID_HANDLE) return 0;
        if (clipboard.dib && clipboard.dib != data) GlobalFree(clipboard.dib);
        clipboard.dib = data;
        return data;
    case CF_PALETTE:
        if (!q9win::FindPalette(data)) return 0;
        if (clipboard.palette && clipboard.palette != data) DeleteObject(clipboard.palette);
        clipboard.palette = data;
        return data;
    default: return 0;
    }
}

HANDLE WINAPI GetClipboardData(UINT format) {
    if (!clipboard.open) return 0;
    switch (format) {
    case CF_DIB: return clipboard.dib;
    case CF_PALETTE: return clipboard.palette;
    default: return 0;
    }
}

BOOL WINAPI IsClipboardFormatAvailable(UINT format) {
    switch (format) {
    case CF_DIB: return clipboard.dib != 0;
    case CF_PALETTE: return clipboard.palette != 0;
    default: return FALSE;
    }
}

HWND WINAPI GetClipboardOwner(void) { return clipboard.owner; }

void WINAPI q9win_SetClipboardUnavailable(BOOL unavailable) { clipboard.unavailable = unavailable != FALSE; }

}  // extern "C"
