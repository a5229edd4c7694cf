// The clipboard: one per process, holding at most one device-independent
// bitmap (CF_DIB, a movable block) and one logical palette (CF_PALETTE).
// What is set on it belongs to it until it is emptied, which frees it.
//
// With an X display reachable it is also the desktop's: what is closed on it
// with a bitmap is offered to other programs as the CLIPBOARD selection (a
// BMP file, and PNG when the image library gave a converter), served by the
// display module's own thread; another program taking the selection frees
// ours.  While another program holds the selection and ours holds nothing,
// GetClipboardData(CF_DIB) asks it for the best image it offers and turns
// that into a packed DIB (and a palette for a palette image), kept until the
// clipboard is closed.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display_module.h"
#include "gdi_internal.h"
#include "q9win.h"
#include "x_display.h"

namespace q9win {
namespace {

struct ClipboardState {
    bool open = false;
    HWND openedBy = 0;         // the window that has it open (0 allowed)
    HWND owner = 0;            // the window that last emptied it
    HGLOBAL dib = 0;           // CF_DIB
    HPALETTE palette = 0;      // CF_PALETTE
    bool unavailable = false;  // another program holds it: it does not open
    bool changed = false;      // emptied or set since it was opened
    bool offered = false;      // what it holds is on the desktop's selection
    // Taken from another program's selection while open; freed at closing.
    HGLOBAL foreignDib = 0;
    HPALETTE foreignPalette = 0;
    bool foreignTried = false;
    std::string reason;  // why the last look at the desktop's clipboard found no image
    Q9WIN_CLIPBOARD_CONVERTERS converters{};
};

ClipboardState &Clip() {
    static ClipboardState &state = *new ClipboardState;
    return state;
}

void FreeContents() {
    ClipboardState &clipboard = Clip();
    if (clipboard.dib) GlobalFree(clipboard.dib);
    if (clipboard.palette) DeleteObject(clipboard.palette);
    clipboard.dib = 0;
    clipboard.palette = 0;
}

void FreeForeign() {
    ClipboardState &clipboard = Clip();
    if (clipboard.foreignDib) GlobalFree(clipboard.foreignDib);
    if (clipboard.foreignPalette) DeleteObject(clipboard.foreignPalette);
    clipboard.foreignDib = 0;
    clipboard.foreignPalette = 0;
    clipboard.foreignTried = false;
}

// Another program took the selection: what we offered is gone.
void Sync() {
    ClipboardState &clipboard = Clip();
    if (!clipboard.offered) return;
    int state = x::ClipboardState();
    if (state == CLIPBOARD_OURS) return;
    if (state == CLIPBOARD_LOST) {
        FreeContents();
        clipboard.owner = 0;
    }
    clipboard.offered = false;
}

uint32_t Le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
void Put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Bytes of the colour table of a DIB header (bit fields included); false
// when the header does not describe one.
bool TableBytes(const uint8_t *dib, size_t size, size_t *bytes) {
    if (size < 40) return false;
    uint32_t headerSize = Le32(dib);
    if (headerSize < 40 || headerSize > size) return false;
    uint16_t bits = Le16(dib + 14);
    uint32_t used = Le32(dib + 32);
    uint32_t compression = Le32(dib + 16);
    uint64_t entries = used ? used : (bits <= 8 ? 1u << bits : 0);
    if (bits > 8 && !used) entries = 0;
    if (entries > 256 && bits <= 8) return false;
    uint64_t table = entries * 4 + (headerSize == 40 && compression == 3 ? 12 : 0);
    if (headerSize + table > size) return false;
    *bytes = size_t(table);
    return true;
}

// The BMP file of a packed DIB: the file header in front.
bool BmpOfDib(HGLOBAL dib, std::vector<uint8_t> *bmp) {
    size_t size = GlobalSize(dib);
    const uint8_t *bytes = static_cast<const uint8_t *>(GlobalLock(dib));
    if (!bytes) return false;
    size_t table = 0;
    bool ok = TableBytes(bytes, size, &table) && size <= 0xFFFFFFFFu - 14;
    if (ok) {
        bmp->resize(14 + size);
        uint8_t *out = bmp->data();
        out[0] = 'B', out[1] = 'M';
        Put32(out + 2, uint32_t(14 + size));
        Put32(out + 6, 0);
        Put32(out + 10, uint32_t(14 + Le32(bytes) + table));
        std::memcpy(out + 14, bytes, size);
    }
    GlobalUnlock(dib);
    return ok;
}

// The PNG converter as the serving thread reads it: set and cleared by the
// caller's thread at the library's start and shutdown, so held atomically.
std::atomic<decltype(Q9WIN_CLIPBOARD_CONVERTERS::dibToPng)> &ServedPngConverter() {
    static std::atomic<decltype(Q9WIN_CLIPBOARD_CONVERTERS::dibToPng)> converter{nullptr};
    return converter;
}

// The PNG maker the module calls, over the image library's converter.
bool MakePng(const uint8_t *dib, size_t size, std::vector<uint8_t> *png) {
    auto convert = ServedPngConverter().load();
    void *bytes = nullptr;
    size_t length = 0;
    if (!convert || !convert(dib, size, &bytes, &length) || !bytes) return false;
    png->assign(static_cast<uint8_t *>(bytes), static_cast<uint8_t *>(bytes) + length);
    std::free(bytes);
    return true;
}

struct ImageType {
    const char *target;
    const char *extension;
    const char *name;
};
// Best first: lossless and full colour before the rest.
const ImageType IMAGE_TYPES[] = {{"image/png", "png", "PNG"},
                                 {"image/bmp", "bmp", "BMP"},
                                 {"image/jpeg", "jpg", "JPEG"},
                                 {"image/tiff", "tif", "TIFF"},
                                 {"image/gif", "gif", "GIF"}};

bool Signed(const ImageType &type, const std::vector<uint8_t> &b) {
    auto starts = [&](const char *sig, size_t n) { return b.size() >= n && std::memcmp(b.data(), sig, n) == 0; };
    switch (type.extension[0]) {
    case 'p': return starts("\x89PNG\r\n\x1a\n", 8);
    case 'b': return starts("BM", 2);
    case 'j': return starts("\xFF\xD8\xFF", 3);
    case 't': return starts("II*\0", 4) || starts("MM\0*", 4);
    default: return starts("GIF87a", 6) || starts("GIF89a", 6);
    }
}

// A BMP file of the kinds a packed DIB carries as it is (a 40-byte header,
// 4, 8 or 24 bits, uncompressed): the DIB, with the rows moved up to follow
// the colour table.  *plain false for another kind (the converter reads it).
HGLOBAL DibOfPlainBmp(const std::vector<uint8_t> &bmp, bool *plain, std::string *reason) {
    *plain = false;
    if (bmp.size() < 54 || Le32(bmp.data() + 14) != 40) return 0;
    const uint8_t *dib = bmp.data() + 14;
    uint16_t bits = Le16(dib + 14);
    int32_t width = int32_t(Le32(dib + 4)), height = int32_t(Le32(dib + 8));
    if ((bits != 4 && bits != 8 && bits != 24) || Le32(dib + 16) != 0 || Le16(dib + 12) != 1 || height <= 0) return 0;
    *plain = true;
    size_t table = 0;
    if (width <= 0 || !TableBytes(dib, bmp.size() - 14, &table)) {
        *reason = "the image/bmp offered has a damaged header";
        return 0;
    }
    uint64_t stride = ((uint64_t(width) * bits + 31) / 32) * 4;
    uint64_t rows = stride * uint64_t(height);
    uint64_t offBits = Le32(bmp.data() + 10);
    uint64_t headerEnd = 14 + 40 + table;
    if (offBits < headerEnd) {
        *reason = "the image/bmp offered puts its rows inside its header";
        return 0;
    }
    if (offBits + rows > bmp.size()) {
        *reason = "the image/bmp offered is truncated: its rows need " + std::to_string(rows) + " bytes, " +
                  std::to_string(bmp.size() > offBits ? bmp.size() - offBits : 0) + " came";
        return 0;
    }
    HGLOBAL block = GlobalAlloc(GHND, size_t(40 + table + rows));
    uint8_t *at = block ? static_cast<uint8_t *>(GlobalLock(block)) : nullptr;
    if (!at) {
        if (block) GlobalFree(block);
        *reason = "no memory for the desktop clipboard's image";
        return 0;
    }
    std::memcpy(at, dib, 40 + table);
    std::memcpy(at + 40 + table, bmp.data() + offBits, size_t(rows));
    GlobalUnlock(block);
    return block;
}

// A logical palette of a palette DIB's colour table (0 for true colour).
HPALETTE PaletteOfDib(HGLOBAL dib) {
    size_t size = GlobalSize(dib);
    const uint8_t *bytes = static_cast<const uint8_t *>(GlobalLock(dib));
    if (!bytes) return 0;
    HPALETTE palette = 0;
    size_t table = 0;
    if (TableBytes(bytes, size, &table) && Le16(bytes + 14) <= 8 && table >= 4) {
        uint32_t count = uint32_t(table / 4);
        std::vector<uint8_t> logical(4 + 4 * size_t(count));
        logical[0] = 0x00, logical[1] = 0x03, logical[2] = uint8_t(count), logical[3] = uint8_t(count >> 8);
        const uint8_t *quad = bytes + Le32(bytes);
        for (uint32_t i = 0; i < count; ++i) {
            logical[4 + 4 * i] = quad[4 * i + 2];
            logical[5 + 4 * i] = quad[4 * i + 1];
            logical[6 + 4 * i] = quad[4 * i];
        }
        palette = CreatePalette(reinterpret_cast<const LOGPALETTE *>(logical.data()));
    }
    GlobalUnlock(dib);
    return palette;
}

// The offered bytes of one type as a packed DIB; 0 with the reason.
HGLOBAL DibOfOffer(const ImageType &type, const std::vector<uint8_t> &bytes, std::string *reason) {
    if (!Signed(type, bytes)) {
        *reason = std::string("the ") + type.target + " offered does not hold a " + type.name + " image";
        return 0;
    }
    if (type.extension[0] == 'b') {
        bool plain = false;
        HGLOBAL dib = DibOfPlainBmp(bytes, &plain, reason);
        if (plain) return dib;
    }
    auto convert = Clip().converters.fileToDib;
    if (!convert) {
        *reason = std::string("no reader for the ") + type.target + " offered";
        return 0;
    }
    char words[256] = "";
    HGLOBAL dib = convert(bytes.data(), bytes.size(), type.extension, words, sizeof words);
    if (!dib) *reason = std::string("the ") + type.target + " offered cannot be read" + (*words ? ": " : "") + words;
    return dib;
}

// The images another program's selection offers that we read, best first.
std::vector<const ImageType *> ForeignImages() {
    ClipboardState &clipboard = Clip();
    std::vector<const ImageType *> found;
    std::vector<std::string> targets;
    if (!x::ClipboardForeignTargets(&targets, &clipboard.reason)) return found;
    for (const ImageType &type : IMAGE_TYPES) {
        bool readable = type.extension[0] == 'b' || clipboard.converters.fileToDib;
        for (const std::string &target : targets)
            if (readable && target == type.target) found.push_back(&type);
    }
    if (found.empty()) {
        std::string list;
        for (const std::string &target : targets)
            if (target != "TARGETS" && target != "TIMESTAMP" && target != "MULTIPLE" && target != "SAVE_TARGETS")
                list += (list.empty() ? "" : ", ") + target;
        clipboard.reason = "the desktop clipboard holds no image this program reads (it offers " +
                           (list.empty() ? std::string("nothing") : list) + ")";
    }
    return found;
}

// Takes the best image another program offers, once per opening.
void TakeForeign() {
    ClipboardState &clipboard = Clip();
    if (clipboard.foreignTried) return;
    clipboard.foreignTried = true;
    clipboard.reason.clear();
    std::string first;
    for (const ImageType *type : ForeignImages()) {
        std::vector<uint8_t> bytes;
        std::string given, why;
        HGLOBAL dib = 0;
        if (x::ClipboardFetch(type->target, &bytes, &given, &why)) {
            if (given != type->target)
                why = std::string("the ") + type->target + " asked for came as " + (given.empty() ? "nothing" : given);
            else
                dib = DibOfOffer(*type, bytes, &why);
        }
        if (dib) {
            clipboard.foreignDib = dib;
            clipboard.foreignPalette = PaletteOfDib(dib);
            clipboard.reason.clear();
            return;
        }
        if (first.empty()) first = why;
    }
    if (!first.empty()) clipboard.reason = first;
}

bool Desktop() { return x::Wanted(); }

}  // namespace
}  // namespace q9win

using q9win::Clip;

extern "C" {

BOOL WINAPI OpenClipboard(HWND owner) {
    q9win::ClipboardState &clipboard = Clip();
    if (clipboard.unavailable || clipboard.open) return FALSE;
    if (owner != 0 && !IsWindow(owner)) return FALSE;
    q9win::Sync();
    clipboard.open = true;
    clipboard.openedBy = owner;
    clipboard.changed = false;
    return TRUE;
}

BOOL WINAPI CloseClipboard(void) {
    q9win::ClipboardState &clipboard = Clip();
    if (!clipboard.open) return FALSE;
    clipboard.open = false;
    clipboard.openedBy = 0;
    q9win::FreeForeign();
    if (clipboard.changed && q9win::Desktop()) {
        std::vector<uint8_t> bmp;
        if (clipboard.dib && q9win::BmpOfDib(clipboard.dib, &bmp)) {
            auto maker = clipboard.converters.dibToPng ? q9win::MakePng : nullptr;
            clipboard.offered = q9win::x::ClipboardOffer(&bmp, maker) == q9win::CLIPBOARD_OURS;
        } else {
            q9win::x::ClipboardWithdraw();
            clipboard.offered = false;
        }
    }
    clipboard.changed = false;
    return TRUE;
}

BOOL WINAPI EmptyClipboard(void) {
    q9win::ClipboardState &clipboard = Clip();
    if (!clipboard.open) return FALSE;
    q9win::FreeContents();
    clipboard.owner = clipboard.openedBy;
    clipboard.changed = true;
    return TRUE;
}

HANDLE WINAPI SetClipboardData(UINT format, HANDLE data) {
    q9win::ClipboardState &clipboard = Clip();
    if (!clipboard.open || data == 0) return 0;
    switch (format) {
    case CF_DIB:
        if (GlobalFlags(data) == GMEM_INVALID_HANDLE) return 0;
        if (clipboard.dib && clipboard.dib != data) GlobalFree(clipboard.dib);
        clipboard.dib = data;
        clipboard.changed = true;
        return data;
    case CF_PALETTE:
        if (!q9win::FindPalette(data)) return 0;
        if (clipboard.palette && clipboard.palette != data) DeleteObject(clipboard.palette);
        clipboard.palette = data;
        clipboard.changed = true;
        return data;
    default: return 0;
    }
}

HANDLE WINAPI GetClipboardData(UINT format) {
    q9win::ClipboardState &clipboard = Clip();
    if (!clipboard.open) return 0;
    if (format != CF_DIB && format != CF_PALETTE) return 0;
    q9win::Sync();
    // Ours first; another program's only while ours holds nothing and was
    // not changed since it was opened.
    if (!clipboard.dib && !clipboard.palette && !clipboard.changed && q9win::Desktop()) {
        q9win::TakeForeign();
        return format == CF_DIB ? clipboard.foreignDib : clipboard.foreignPalette;
    }
    return format == CF_DIB ? clipboard.dib : clipboard.palette;
}

BOOL WINAPI IsClipboardFormatAvailable(UINT format) {
    q9win::ClipboardState &clipboard = Clip();
    if (format != CF_DIB && format != CF_PALETTE) return FALSE;
    q9win::Sync();
    if (format == CF_DIB && clipboard.dib) return TRUE;
    if (format == CF_PALETTE && clipboard.palette) return TRUE;
    if (clipboard.dib || clipboard.palette || !q9win::Desktop()) return FALSE;
    if (clipboard.foreignTried) return (format == CF_DIB ? clipboard.foreignDib : clipboard.foreignPalette) != 0;
    // Another program's palette is known only once its image is taken.
    clipboard.reason.clear();
    return format == CF_DIB && !q9win::ForeignImages().empty();
}

HWND WINAPI GetClipboardOwner(void) { return Clip().owner; }

void WINAPI q9win_SetClipboardUnavailable(BOOL unavailable) { Clip().unavailable = unavailable != FALSE; }

void WINAPI q9win_SetClipboardConverters(const Q9WIN_CLIPBOARD_CONVERTERS *converters) {
    Clip().converters = converters ? *converters : Q9WIN_CLIPBOARD_CONVERTERS{};
    q9win::ServedPngConverter().store(Clip().converters.dibToPng);
}

const char *WINAPI q9win_ClipboardFailureReason(void) { return Clip().reason.c_str(); }

BOOL WINAPI q9win_ClipboardOnDesktop(void) {
    q9win::Sync();
    return Clip().offered;
}

BOOL WINAPI q9win_WaitClipboardTaken(int timeoutMs) {
    if (!Clip().offered) return TRUE;
    BOOL taken = q9win::x::ClipboardWaitTaken(timeoutMs);
    q9win::Sync();
    return taken;
}

void WINAPI q9win_ClipboardTransfers(DWORD counts[4]) {
    uint32_t got[4];
    q9win::x::ClipboardCounts(got);
    for (int i = 0; i < 4; ++i) counts[i] = got[i];
}

}  // extern "C"
