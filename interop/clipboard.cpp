// Copying an image to the clipboard (a packed DIB and a logical palette) and
// taking one from it.  Both pass the image through the staging record and the
// display palette, the way a codec passes images through the staging area.
#include <cstring>

#include "core/last_error.h"
#include "core/locked_image.h"
#include "core/logical_palette.h"
#include "core/scope_guards.h"
#include "display/rendering_state.h"
#include "fileio/codec_contract.h"
#include "interop/clipboard.h"
#include "q9img.h"

namespace q9 {
namespace {

// The most colours a palette for the clipboard takes: a palette screen keeps
// twenty of its 256 for itself.
constexpr uint32_t CLIPBOARD_PALETTE_LIMIT = 236;

bool HasPalette(uint32_t kind) { return kind == IMAGE_CMAP256 || kind == IMAGE_GRAY || kind == IMAGE_16COLOR; }

// A logical palette of the first count display palette colours.
HPALETTE PaletteOfDisplayColors(uint32_t count) {
    return MakeLogicalPalette(renderingState.displayPalette, count, false, PALETTE_IN_BLOCK);
}

// What the clipboard did not take is freed here.
void Offer(UINT format, HANDLE data) {
    if (!data || SetClipboardData(format, data)) return;
    if (format == CF_DIB)
        GlobalFree(data);
    else
        DeleteObject(data);
}

// Why no image came from the desktop's clipboard, when the stand-in knows.
ImageHandle NoImageFromClipboard() {
    const char *reason = q9win_ClipboardFailureReason();
    if (reason && *reason) {
        ClearFailureReason();  // a reader's words are inside the clipboard's
        SetFailureReason("%s", reason);
    }
    return 0;
}

}  // namespace
}  // namespace q9

using namespace q9;

extern "C" {

int32_t Q9API q9_CopyImageToClipboard(ImageHandle image, HWND owner) {
    ClearFailureReason();
    ImageRecord &staging = codecState.stagingRecord;
    uint32_t kind, colorCount;
    {
        LockedImage record(image);
        if (!record.ok()) return 1;
        kind = record->kind;
        colorCount = record->colorCount > 256 ? 256 : record->colorCount;
        if (HasPalette(kind)) std::memcpy(renderingState.displayPalette, record->palette, colorCount * sizeof(RGBQUAD));
        std::memcpy(&staging, record.get(), sizeof(ImageRecord));
    }
    uint32_t status;
    OwnedBlock dib(BuildClipboardDIB(staging, renderingState.displayPalette, &status));
    ClearRecord(staging);  // it named the caller's pixels
    if (!dib) return 1;

    // A palette image's colours become the display palette object, at most
    // 236 of them; other images offer whatever palette the display has.  A
    // palette image whose palette cannot be made offers none: the display's
    // colours would be another image's.
    bool offerPalette = true;
    if (kind == IMAGE_CMAP256 || kind == IMAGE_16COLOR) {
        HPALETTE own =
            PaletteOfDisplayColors(colorCount < CLIPBOARD_PALETTE_LIMIT ? colorCount : CLIPBOARD_PALETTE_LIMIT);
        if (own) {
            if (renderingState.displayPaletteObject) DeleteObject(renderingState.displayPaletteObject);
            renderingState.displayPaletteObject = own;
        } else {
            offerPalette = false;
        }
    }
    HPALETTE copy = offerPalette && renderingState.displayPaletteObject
                        ? CopyLogicalPalette(renderingState.displayPaletteObject, PALETTE_IN_BLOCK)
                        : 0;

    if (!OpenClipboard(owner)) {
        // Another program has it: what was prepared is dropped, and the copy
        // still counts as done.
        if (copy) DeleteObject(copy);
        return 0;
    }
    EmptyClipboard();
    Offer(CF_PALETTE, copy);
    Offer(CF_DIB, dib.Release());
    CloseClipboard();
    return 0;
}

ImageHandle Q9API q9_GetImageFromClipboard(HWND owner) {
    ClearFailureReason();
    if (!IsClipboardFormatAvailable(CF_DIB) || !OpenClipboard(owner)) return NoImageFromClipboard();
    HGLOBAL dib = GetClipboardData(CF_DIB);
    if (!dib) NoImageFromClipboard();
    ImageRecord &staging = codecState.stagingRecord;
    uint32_t status = CODEC_OK;
    uint32_t read = dib ? ReadClipboardDIB(dib, &staging, renderingState.displayPalette, &status) : 0;
    CloseClipboard();
    if (!read || status != CODEC_OK) return 0;

    OwnedBlock pixels(staging.hBits);
    OwnedBlock image(NewEmptyRecord());
    LockedBlock<ImageRecord> record(image.get());
    if (!record.ok()) {
        ClearRecord(staging);
        return 0;
    }
    std::memcpy(record.get(), &staging, sizeof(ImageRecord));
    ClearRecord(staging);
    pixels.Release();
    if (HasPalette(record->kind)) {
        std::memcpy(record->palette, renderingState.displayPalette, record->colorCount * sizeof(RGBQUAD));
        record->paletteState = PALETTE_OWN;
    }
    record.Unlock();
    return image.Release();
}

}  // extern "C"
