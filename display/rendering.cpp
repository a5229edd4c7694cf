#include "display/rendering.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "core/error_rows.h"
#include "core/image_record.h"
#include "core/inverse_maps.h"
#include "core/last_error.h"
#include "core/library_state.h"
#include "core/locked_image.h"
#include "core/logical_palette.h"
#include "core/palettes.h"
#include "core/scope_guards.h"
#include "display/band_converter.h"
#include "display/display_settings.h"
#include "display/rendering_state.h"
#include "palette/quantizer.h"

namespace q9 {
namespace {

constexpr uint32_t OWNER_DEFAULT_PALETTE = 1;

// Copies entries into the display palette.  A change leaves the run-time
// map's entries belonging to colours no longer drawn with, so it goes.
void SetDisplayEntries(const RGBQUAD *from, uint32_t first, uint32_t count) {
    RGBQUAD *to = renderingState.displayPalette + first;
    if (std::memcmp(to, from, count * sizeof(RGBQUAD)) == 0) return;
    std::memcpy(to, from, count * sizeof(RGBQUAD));
    ReleaseRuntimeInverseMap();
}

void DefaultPalette(RGBQUAD *palette) {
    std::memset(palette, 0, 256 * sizeof(RGBQUAD));
    FillDefaultPalette(palette);
}

// The display draws with the default palette through the built-in map; the
// run-time map, filled for another palette, goes.
int32_t DrawWithDefaultPalette() {
    ReleaseRuntimeInverseMap();
    if (!AcquireDefaultInverseMap()) {
        SetFailureReason("display: the built-in colour map cannot be loaded");
        return RENDER_NO_MAP;
    }
    RGBQUAD standard[256];
    DefaultPalette(standard);
    SetDisplayEntries(standard, 0, 256);
    renderingState.displayPaletteOwner = OWNER_DEFAULT_PALETTE;
    return RENDER_OK;
}

// Whether a drawing goes through the display palette object: every drawing
// on a palette screen, and on a true-colour one every image but an RGB one.
bool MatchedToDisplayPalette(int displayBits, uint32_t kind) {
    return displayBits == 4 || displayBits == 8 || kind != IMAGE_RGB;
}

// Step one of every drawing: the display palette for the image, by the
// palette share mode.
int32_t ChooseDisplayPalette(ImageRecord &image, ImageHandle handle) {
    const DisplaySettings &s = displaySettings;
    RenderingState &state = renderingState;
    const int displayBits = libraryState.display.displayBits;
    const PaletteShareMode share = ShareMode(s);
    if (share == SHARE_OWN_PALETTE) {
        if (image.kind != IMAGE_RGB || displayBits != 8) return RENDER_OK;
        const PaletteMode256 mode = PaletteMode(s);
        if (mode == PALETTE_MODE_SAMPLED || mode == PALETTE_MODE_EVERY_PIXEL) {
            if (state.displayPaletteOwner == OWNER_DEFAULT_PALETTE) ReleaseDefaultInverseMap();
            if (image.paletteState == uint32_t(mode)) {
                // Built under this mode before: no second run of the quantizer.
                SetDisplayEntries(image.palette, 0, 256);
                if (!CreateRuntimeInverseMap()) {
                    SetFailureReason("display: no memory for the run-time colour map");
                    return RENDER_NO_SCRATCH;
                }
            } else {
                quantizerState.sampling = mode == PALETTE_MODE_SAMPLED;
                quantizerState.errorDiffusion = false;
                OwnedImage scratch(AllocateImage(image.width, image.height, IMAGE_CMAP256));
                if (!scratch) {
                    SetFailureReason("display: no memory for the %ux%u scratch image", image.width, image.height);
                    return RENDER_NO_SCRATCH;
                }
                int32_t status = Quantize(1, &handle, state.displayPalette, scratch.get());
                scratch.Reset();
                if (status != QUANTIZE_OK) {
                    SetFailureReason("display: the colour quantizer failed (%d)", int(status));
                    return RENDER_NO_PALETTE;
                }
                CopyPalette(image.palette, state.displayPalette, 256);
                image.paletteState = uint32_t(mode);
            }
            state.displayPaletteOwner = uint32_t(mode);
        } else if (mode == PALETTE_MODE_DEFAULT && state.displayPaletteOwner != OWNER_DEFAULT_PALETTE) {
            if (int32_t failed = DrawWithDefaultPalette()) return failed;
            image.paletteState = OWNER_DEFAULT_PALETTE;
        }
    } else if (share == SHARE_DEFAULT_PALETTE) {
        if (int32_t failed = DrawWithDefaultPalette()) return failed;
    } else if (share == SHARE_DISPLAY_PALETTE) {
        if (!inverseMaps.runtimeMap && !CreateRuntimeInverseMap()) {
            SetFailureReason("display: no memory for the run-time colour map");
            return RENDER_NO_MAP;
        }
    }
    return RENDER_OK;
}

// The colour table of the band, and what the image does to the display
// palette, by kind.  table receives format.tableEntries entries.
void FillColorTable(ImageRecord &image, const BandFormat &format, RGBQUAD *table) {
    RenderingState &state = renderingState;
    const int displayBits = libraryState.display.displayBits;
    const PaletteShareMode share = ShareMode(displaySettings);
    RGBQUAD standard16[16];
    FillStandard16Palette(standard16);
    RGBQUAD defaults[256];
    DefaultPalette(defaults);
    state.invertBilevel = false;
    switch (image.kind) {
    case IMAGE_CMAP256:
    case IMAGE_GRAY:
        if (displayBits == 4) {
            SetDisplayEntries(image.palette, 0, 256);
            CopyPalette(table, standard16, 16);
        } else if (displayBits == 8) {
            if (share == SHARE_OWN_PALETTE) {
                SetDisplayEntries(image.palette, 0, 256);
                state.displayPaletteOwner = image.paletteState;
            }
            CopyPalette(table, state.displayPalette, 256);
        } else {
            CopyPalette(table, image.palette, format.tableEntries);
        }
        break;
    case IMAGE_16COLOR:
        if (share == SHARE_OWN_PALETTE) {
            SetDisplayEntries(image.palette, 0, 16);
            state.displayPaletteOwner = image.paletteState;
        } else if (share == SHARE_DEFAULT_PALETTE) {
            SetDisplayEntries(defaults, 0, 256);
            state.displayPaletteOwner = OWNER_DEFAULT_PALETTE;
        }
        // On a 4-bit screen the band holds the image's own indices, so the
        // table is the image's own 16 colours (in share mode 1 they are the
        // display palette's first 16 as well).
        if (displayBits == 4)
            CopyPalette(table, image.palette, 16);
        else if (displayBits == 8)
            CopyPalette(table, state.displayPalette, 256);
        else
            CopyPalette(table, image.palette, format.tableEntries);
        break;
    case IMAGE_RGB:
        if (displayBits == 4) {
            SetDisplayEntries(defaults, 0, 256);
            CopyPalette(table, standard16, 16);
        } else if (displayBits == 8 && format.tableEntries == 256) {
            CopyPalette(table, state.displayPalette, 256);
        }
        break;
    case IMAGE_BW:
        if (share == SHARE_OWN_PALETTE) {
            SetDisplayEntries(image.palette, 0, 2);
            state.displayPaletteOwner = image.paletteState;
            CopyPalette(table, image.palette, 2);
        } else if (share == SHARE_DEFAULT_PALETTE) {
            SetDisplayEntries(defaults, 0, 256);
            state.displayPaletteOwner = OWNER_DEFAULT_PALETTE;
            CopyPalette(table, state.displayPalette, 2);  // black, white
            const RGBQUAD &zero = image.palette[0];
            state.invertBilevel = zero.rgbRed != 0 || zero.rgbGreen != 0 || zero.rgbBlue != 0;
        } else {
            CopyPalette(table, image.palette, 2);
        }
        break;
    }
}

// A logical palette of the given entries, realised in the context once, the
// context's own palette selected back; it replaces the display palette object.
bool MakeDisplayPaletteObject(HDC dc, const RGBQUAD *colors, uint32_t count) {
    HPALETTE palette = MakeLogicalPalette(colors, count, true);
    if (!palette) return false;
    if (renderingState.displayPaletteObject) DeleteObject(renderingState.displayPaletteObject);
    renderingState.displayPaletteObject = palette;
    if (libraryState.display.displayBits == 4) {
        SetSystemPaletteUse(dc, SYSPAL_NOSTATIC);
        UnrealizeObject(palette);
    }
    HPALETTE previous = SelectPalette(dc, palette, FALSE);
    RealizePalette(dc);
    if (previous) SelectPalette(dc, previous, FALSE);
    return true;
}

struct Band {
    BandFormat format;
    uint64_t rowBytes = 0;
};

void FreeBandBlocks() {
    RenderingState &state = renderingState;
    if (state.bandBuffer) GlobalFree(state.bandBuffer);
    if (state.bandInfo) GlobalFree(state.bandInfo);
    state.bandBuffer = state.bandInfo = 0;
    state.bandRows = 0;
}

// Frees the band blocks when the guard ends unless they were kept: a band
// that cannot be prepared or locked is not left for the next drawing.
// Declared before the locks on the blocks, so that they are unlocked first.
struct BandBlocksUnlessKept {
    bool kept = false;
    ~BandBlocksUnlessKept() {
        if (!kept) FreeBandBlocks();
    }
};

// Step four: the band buffer (halving its rows while memory is short), the
// header and colour table, the display palette and its logical palette.
int32_t PrepareBand(ImageRecord &image, HDC dc, uint64_t outputWidth, uint64_t outputHeight, Band &band) {
    RenderingState &state = renderingState;
    const int displayBits = libraryState.display.displayBits;
    band.format = ChooseBandFormat(image.kind, image.bitsPerPixel, image.colorCount, displayBits);
    band.rowBytes = BandRowBytes(outputWidth, band.format.bitsPerPixel);

    uint64_t rows = outputHeight < 0xFFFF ? outputHeight : 0xFFFF;
    if (!state.ddbMode && band.rowBytes) {
        uint64_t budgetRows = BAND_BUDGET_BYTES / band.rowBytes;
        if (rows > budgetRows) rows = budgetRows ? budgetRows : 1;
    }
    if (state.ddbMode && rows < outputHeight) rows = 0;  // a bitmap is made in one band or not at all
    // The previous buffer serves again when it is the size this band needs;
    // otherwise it goes and a new one is made, halving the rows while memory is short.
    if (state.bandBuffer && !(rows > 0 && GlobalSize(state.bandBuffer) == band.rowBytes * (rows + 1))) {
        GlobalFree(state.bandBuffer);
        state.bandBuffer = 0;
    }
    while (!state.bandBuffer && rows > 0 && band.rowBytes) {
        uint64_t bytes = band.rowBytes * (rows + 1);
        if (bytes <= SIZE_MAX) state.bandBuffer = GlobalAlloc(GHND, size_t(bytes));
        if (state.bandBuffer || state.ddbMode) break;
        rows /= 2;
    }
    state.bandRows = state.bandBuffer ? uint16_t(rows) : 0;

    if (state.bandInfo) GlobalFree(state.bandInfo);
    uint32_t entries = band.format.tableEntries;
    state.bandInfo = GlobalAlloc(GHND, sizeof(BITMAPINFOHEADER) + 4 * entries);
    BandBlocksUnlessKept blocks;
    LockedBlock<uint8_t> info(state.bandInfo);
    if (!info.ok()) {
        SetFailureReason("display: no memory for the band header");
        return RENDER_NO_BAND_INFO;
    }
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = LONG(outputWidth);
    header.biHeight = state.bandRows;
    header.biPlanes = 1;
    header.biBitCount = WORD(band.format.bitsPerPixel);
    header.biCompression = BI_RGB;
    header.biSizeImage = DWORD(band.rowBytes * state.bandRows);
    header.biClrUsed = entries;
    std::memcpy(info.get(), &header, sizeof header);
    RGBQUAD *table = reinterpret_cast<RGBQUAD *>(info.get() + sizeof header);
    FillColorTable(image, band.format, table);

    if (MatchedToDisplayPalette(displayBits, image.kind)) {
        // A band without a table on a palette screen (true colour matched by
        // the device) is matched against the display palette.
        const RGBQUAD *colors = entries ? table : state.displayPalette;
        uint32_t count = entries ? entries : (displayBits == 4 || displayBits == 8 ? 256 : 0);
        if (count && !MakeDisplayPaletteObject(dc, colors, count)) {
            SetFailureReason("display: the logical palette cannot be made");
            return RENDER_NO_BAND_INFO;
        }
    }
    blocks.kept = true;
    return RENDER_OK;
}

// Selects a palette for the length of the drawing and the previous one back.
struct PaletteSelection {
    HDC dc = 0;
    HPALETTE previous = 0;
    ~PaletteSelection() {
        if (previous) SelectPalette(dc, previous, FALSE);
    }
};

struct ErrorRowsHeld {
    bool held = false;
    ~ErrorRowsHeld() {
        if (held) FreeErrorRows();
    }
};

bool SameColor(const RGBQUAD &a, const RGBQUAD &b) {
    return a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue;
}

int DrawBandFlat(HDC dc, int32_t x, int32_t y, uint64_t width, uint32_t rows, const uint8_t *bits,
                 const BITMAPINFO *info, DWORD rop) {
    return StretchDIBits(dc, x, y, int(width), int(rows), 0, 0, int(width), int(rows), bits, info, DIB_RGB_COLORS, rop);
}

// The overlay's two passes: AND with white where transparent and black
// elsewhere, then OR with black where transparent and the colours elsewhere,
// so the device keeps its pixels under the transparent colour.
int32_t DrawOverlayBand(HDC dc, int32_t x, int32_t y, uint64_t width, uint32_t rows, uint8_t *bits, BITMAPINFO *info,
                        const Band &band, uint8_t *mask) {
    const RGBQUAD transparent = renderingState.overlayColor;
    const RGBQUAD white{255, 255, 255, 0}, black{0, 0, 0, 0};
    uint32_t entries = band.format.tableEntries;
    if (entries) {
        RGBQUAD saved[256];
        RGBQUAD *table = info->bmiColors;
        std::memcpy(saved, table, entries * sizeof(RGBQUAD));
        for (uint32_t i = 0; i < entries; ++i) table[i] = SameColor(saved[i], transparent) ? white : black;
        DrawBandFlat(dc, x, y, width, rows, bits, info, SRCAND);
        for (uint32_t i = 0; i < entries; ++i) table[i] = SameColor(table[i], white) ? black : saved[i];
        DrawBandFlat(dc, x, y, width, rows, bits, info, SRCPAINT);
        std::memcpy(table, saved, entries * sizeof(RGBQUAD));
        return RENDER_OK;
    }
    // True-colour bands have no table: the mask is made pixel by pixel.
    for (uint32_t r = 0; r < rows; ++r) {
        uint8_t *row = bits + uint64_t(r) * band.rowBytes;
        uint8_t *maskRow = mask + uint64_t(r) * band.rowBytes;
        for (uint64_t i = 0; i < width; ++i) {
            uint8_t *p = row + 3 * i;
            bool clear = p[0] == transparent.rgbBlue && p[1] == transparent.rgbGreen && p[2] == transparent.rgbRed;
            std::memset(maskRow + 3 * i, clear ? 0xFF : 0x00, 3);
            if (clear) std::memset(p, 0, 3);
        }
    }
    DrawBandFlat(dc, x, y, width, rows, mask, info, SRCAND);
    DrawBandFlat(dc, x, y, width, rows, bits, info, SRCPAINT);
    return RENDER_OK;
}

// Copies a band to the device through a compatible bitmap, or keeps the
// bitmap in DDB mode.
int32_t DrawBandThroughBitmap(HDC dc, int32_t x, int32_t y, uint64_t width, uint32_t rows, const uint8_t *bits,
                              const BITMAPINFO *info) {
    OwnedGdiObject bitmap(CreateCompatibleBitmap(dc, int(width), int(rows)));
    if (!bitmap) return RENDER_NO_BAND;
    SetDIBits(dc, bitmap.get(), 0, rows, bits, info, DIB_RGB_COLORS);
    if (renderingState.ddbMode) {
        if (renderingState.ddbBitmap) DeleteObject(renderingState.ddbBitmap);
        renderingState.ddbBitmap = bitmap.Release();
        return RENDER_OK;
    }
    OwnedDeviceContext memory(CreateCompatibleDC(dc));  // deleted before the bitmap
    if (!memory) return RENDER_NO_BAND;
    HGDIOBJ previous = SelectObject(memory.get(), bitmap.get());
    BitBlt(dc, x, y, int(width), int(rows), memory.get(), 0, 0, SRCCOPY);
    if (previous) SelectObject(memory.get(), previous);
    return RENDER_OK;
}

// Where a drawing lands and what of the image it converts.
struct OutputArea {
    int64_t left = 0, top = 0;  // the first source column and row drawn
    int64_t deviceX = 0, deviceY = 0;
    uint64_t width = 0, height = 0;  // output pixels
    uint64_t rowsCut = 0;            // output rows above what the device shows
    uint32_t phase = 0;              // output columns of the first source column cut off
    bool empty = false;              // nothing to draw
};

int32_t Nothing(OutputArea *area) {
    area->empty = true;
    return RENDER_OK;
}

// Step three of a drawing: the output size, in 64 bits.  Columns and rows of
// the rectangle left of or above the image draw nothing: the image starts
// further in.
int32_t FindOutputArea(const ImageRecord &image, const RECT *rect, HDC dc, int32_t x, int32_t y, int64_t zoom,
                       OutputArea *area) {
    int64_t left = rect ? rect->left : 0, top = rect ? rect->top : 0;
    int64_t right = rect ? rect->right : int64_t(image.width), bottom = rect ? rect->bottom : int64_t(image.height);
    int64_t deviceX = x, deviceY = y;
    if (left < 0) deviceX += -left * zoom, left = 0;
    if (top < 0) deviceY += -top * zoom, top = 0;
    int64_t columns = int64_t(image.width) - left, lines = int64_t(image.height) - top;
    if (right - left < columns) columns = right - left;
    if (bottom - top < lines) lines = bottom - top;
    if (zoom <= 0 || columns <= 0 || lines <= 0) return Nothing(area);
    uint64_t outputWidth = uint64_t(zoom) * uint64_t(columns), outputHeight = uint64_t(zoom) * uint64_t(lines);
    if (deviceX > INT32_MAX || deviceY > INT32_MAX) return Nothing(area);  // starts beyond any device
    if (outputWidth > INT32_MAX || outputHeight > INT32_MAX) {
        SetFailureReason("display: an output of %llux%llu pixels cannot be drawn", (unsigned long long)outputWidth,
                         (unsigned long long)outputHeight);
        return RENDER_NO_BAND;
    }
    // Only what the device can show is converted: the output is cut to the
    // context's clip box, so a huge zoom into a small window costs what the
    // window shows.  Error diffusion starts at the cut.  A bitmap rendering
    // keeps the whole output.
    uint64_t rowsCut = 0;
    uint32_t phase = 0;  // output columns of the first source column cut off
    if (!renderingState.ddbMode) {
        RECT box;
        const int region = GetClipBox(dc, &box);
        if (region == ERROR) {
            // A context whose window or bitmap is gone: nothing can be handed to it.
            SetFailureReason("display: the device context has nothing to draw on");
            return RENDER_NO_BAND;
        }
        if (region == NULLREGION) return Nothing(area);
        const int64_t shownLeft = std::max<int64_t>(deviceX, box.left);
        const int64_t shownTop = std::max<int64_t>(deviceY, box.top);
        const int64_t shownRight = std::min<int64_t>(deviceX + int64_t(outputWidth), box.right);
        const int64_t shownBottom = std::min<int64_t>(deviceY + int64_t(outputHeight), box.bottom);
        if (shownLeft >= shownRight || shownTop >= shownBottom) return Nothing(area);
        left += (shownLeft - deviceX) / zoom;
        phase = uint32_t((shownLeft - deviceX) % zoom);
        rowsCut = uint64_t(shownTop - deviceY);
        deviceX = shownLeft;
        deviceY = shownTop;
        outputWidth = uint64_t(shownRight - shownLeft);
        outputHeight = uint64_t(shownBottom - shownTop);
    }
    area->left = left;
    area->top = top;
    area->deviceX = deviceX;
    area->deviceY = deviceY;
    area->width = outputWidth;
    area->height = outputHeight;
    area->rowsCut = rowsCut;
    area->phase = phase;
    return RENDER_OK;
}

// Step seven, for the reducing paths and the 16-colour diffusion: the colour
// maps the band converter looks colours up in; lazyMap holds the run-time
// map locked for the drawing.
int32_t FindBandMaps(const BandFormat &format, BandJob *job, LockedBlock<uint16_t> *lazyMap) {
    if (format.path == BAND_REDUCE_PALETTE || format.path == BAND_REDUCE_RGB) {
        if (ShareMode(displaySettings) == SHARE_DEFAULT_PALETTE ||
            renderingState.displayPaletteOwner == OWNER_DEFAULT_PALETTE) {
            job->fixedMap = AcquireDefaultInverseMap();
            if (!job->fixedMap) {
                SetFailureReason("display: the built-in colour map cannot be loaded");
                return RENDER_NO_MAP;
            }
        } else {
            bool shareTwo = ShareMode(displaySettings) == SHARE_DISPLAY_PALETTE;
            if (!inverseMaps.runtimeMap && !CreateRuntimeInverseMap()) {
                SetFailureReason("display: no memory for the run-time colour map");
                return shareTwo ? RENDER_NO_MAP : RENDER_NO_SCRATCH;
            }
            *lazyMap = LockedBlock<uint16_t>(inverseMaps.runtimeMap);
            if (!lazyMap->ok()) {
                SetFailureReason("display: the run-time colour map cannot be locked");
                return shareTwo ? RENDER_NO_MAP : RENDER_NO_SCRATCH;
            }
            job->lazyMap = lazyMap->get();
        }
    }
    if (format.path == BAND_DIFFUSE_16) {
        job->vga16Map = inverseMaps.vga16Map;
        if (!job->vga16Map) {
            SetFailureReason("display: the 16-colour map is missing");
            return RENDER_NO_MAP;
        }
    }
    return RENDER_OK;
}

}  // namespace

int32_t RenderImage(ImageHandle handle, const RECT *rect, HDC dc, int32_t x, int32_t y) {
    RenderingState &state = renderingState;
    const int displayBits = libraryState.display.displayBits;

    // 1. The image, locked for the whole drawing.
    LockedImage source(handle, LockedImage::RECORD_AND_PIXELS);
    if (!source.ok()) return RENDER_NO_IMAGE;  // the lock recorded why
    ImageRecord &image = *source;
    // A context that is not one takes nothing: it is refused before any state changes.
    if (GetDeviceCaps(dc, BITSPIXEL) == 0) {
        SetFailureReason("display: not a device context");
        return RENDER_NO_BAND;
    }

    // 2. The display palette.
    int32_t status = ChooseDisplayPalette(image, handle);
    if (status != RENDER_OK) return status;

    // 3. The output size, cut to what the device shows.
    const int64_t zoom = displaySettings.zoomFactor;
    OutputArea area;
    status = FindOutputArea(image, rect, dc, x, y, zoom, &area);
    if (status != RENDER_OK || area.empty) return status;
    const int64_t left = area.left, top = area.top;
    const int64_t deviceX = area.deviceX;
    int64_t deviceY = area.deviceY;
    const uint64_t outputWidth = area.width, outputHeight = area.height;
    const uint64_t rowsCut = area.rowsCut;
    const uint32_t phase = area.phase;

    // 4.-5. The band, then both band blocks locked.
    Band band;
    status = PrepareBand(image, dc, outputWidth, outputHeight, band);
    if (status != RENDER_OK) return status;
    BandBlocksUnlessKept blocks;
    LockedBlock<uint8_t> info(state.bandInfo);
    if (!info.ok()) {
        SetFailureReason("display: the band header cannot be locked");
        return RENDER_NO_BAND_INFO;
    }
    LockedBlock<uint8_t> buffer(state.bandBuffer);
    if (!buffer.ok()) {
        SetFailureReason("display: no memory for a band of %llu-byte rows", (unsigned long long)band.rowBytes);
        return RENDER_NO_BAND;
    }
    blocks.kept = true;  // from here on they serve the next drawing too
    auto *bitmapInfo = reinterpret_cast<BITMAPINFO *>(info.get());

    // 6. The display palette object selected for the drawing.
    PaletteSelection selection;
    if (MatchedToDisplayPalette(displayBits, image.kind) && state.displayPaletteObject) {
        selection.dc = dc;
        selection.previous = SelectPalette(dc, state.displayPaletteObject, FALSE);
    }

    // 7. The error rows of the diffusing paths, and the maps of the reducing ones.
    BandJob job;
    job.image = &image;
    job.pixels = source.pixels();
    job.band = buffer.get();
    job.rowBytes = band.rowBytes;
    job.left = uint32_t(left);
    job.top = uint32_t(top);
    job.width = outputWidth;
    job.zoom = uint32_t(zoom);
    job.phase = phase;
    job.format = band.format;
    job.invertBits = state.invertBilevel;
    ErrorRowsHeld rows;
    if (band.format.diffuse) {
        if (AllocateErrorRows(outputWidth) != CODEC_OK) {
            SetFailureReason("display: no memory for the error rows");
            return RENDER_NO_SCRATCH;
        }
        rows.held = true;
        ResetErrorRows();
    }
    LockedBlock<uint16_t> lazyMap;
    status = FindBandMaps(band.format, &job, &lazyMap);
    if (status != RENDER_OK) return status;
    std::optional<ScratchBlock<uint8_t>> mask;
    if (state.overlayMode && band.format.tableEntries == 0) {
        mask.emplace(band.rowBytes * state.bandRows);
        if (!mask->ok()) {
            SetFailureReason("display: no memory for the overlay mask");
            return RENDER_NO_BAND;
        }
    }

    // 8. The bands, from the top of the rectangle down.
    for (uint64_t done = 0; done < outputHeight && deviceY <= INT32_MAX;) {
        uint32_t count = uint32_t(outputHeight - done < state.bandRows ? outputHeight - done : state.bandRows);
        bitmapInfo->bmiHeader.biHeight = LONG(count);
        bitmapInfo->bmiHeader.biSizeImage = DWORD(band.rowBytes * count);
        job.firstRow = rowsCut + done;
        job.rows = count;
        ConvertBand(job);
        int32_t drawX = int32_t(deviceX), drawY = int32_t(deviceY);
        if (state.overlayMode)
            status = DrawOverlayBand(dc, drawX, drawY, outputWidth, count, buffer.get(), bitmapInfo, band,
                                     mask ? mask->get() : nullptr);
        else
            status = DrawBandThroughBitmap(dc, drawX, drawY, outputWidth, count, buffer.get(), bitmapInfo);
        if (status != RENDER_OK) {
            SetFailureReason("display: the band cannot be handed to the device");
            return status;
        }
        done += count;
        deviceY += count;
    }
    bitmapInfo->bmiHeader.biHeight = state.bandRows;
    bitmapInfo->bmiHeader.biSizeImage = DWORD(band.rowBytes * state.bandRows);
    // 9. The guards select the previous palette back and free the error rows.
    return RENDER_OK;
}

}  // namespace q9

using namespace q9;

extern "C" {

int32_t Q9API q9_DisplayImage(ImageHandle image, const RECT *rect, HDC dc, int32_t x, int32_t y) {
    return RenderImage(image, rect, dc, x, y);
}

// A drawing that fails says so, with the code q9_DisplayImage gives for it:
// an overlay is never reported drawn when it was not.
int32_t Q9API q9_DisplayOverlayImage(ImageHandle image, const RECT *rect, HDC dc, int32_t x, int32_t y,
                                     const uint32_t *color) {
    // Without a colour nothing is transparent: a plain drawing.
    if (!color) return RenderImage(image, rect, dc, x, y);
    renderingState.overlayColor = RGBQUAD{uint8_t(*color), uint8_t(*color >> 8), uint8_t(*color >> 16), 0};
    renderingState.overlayMode = true;
    const int32_t status = RenderImage(image, rect, dc, x, y);
    renderingState.overlayMode = false;
    return status;
}

HBITMAP Q9API q9_RenderImageToDDB(ImageHandle image, const RECT *rect, HDC dc) {
    renderingState.ddbMode = true;
    renderingState.ddbBitmap = 0;
    int32_t status = RenderImage(image, rect, dc, 0, 0);
    renderingState.ddbMode = false;
    OwnedGdiObject bitmap(std::exchange(renderingState.ddbBitmap, HBITMAP(0)));
    return status == RENDER_OK ? bitmap.Release() : 0;
}

}  // extern "C"
