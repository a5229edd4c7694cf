// Resizing: area averaging and linear interpolation (q9_ScaleImage), and
// nearest-pixel sampling that keeps the image's kind (q9_ScaleImageFast).
#include <cstring>

#include "core/bit_ranges.h"
#include "core/locked_image.h"
#include "core/new_image.h"
#include "core/scope_guards.h"
#include "core/unpack_bits.h"
#include "edit/working_area.h"

using namespace q9;

namespace {

// A locked source image and the part of it a pass reads.
struct Source {
    const ImageRecord *record;
    const uint8_t *pixels;
    WorkingArea area;
    bool gray;  // grey images are filtered on their one channel, everything else on blue, green, red
    uint32_t channels() const { return gray ? 1 : 3; }
};

// Row y of the working area as channel values: blue, green, red per pixel
// (palette entries for the palette kinds), or the grey byte itself.
void ExpandRow(const Source &s, uint32_t y, uint8_t *out) {
    const ImageRecord &r = *s.record;
    const uint8_t *row = s.pixels + uint64_t(s.area.top + y) * r.rowBytes;
    if (r.kind == IMAGE_RGB) {
        std::memcpy(out, row + uint64_t(s.area.left) * 3, size_t(s.area.width) * 3);
    } else if (s.gray) {
        std::memcpy(out, row + s.area.left, s.area.width);
    } else {
        const uint8_t *index = row + s.area.left;
        for (uint32_t x = 0; x < s.area.width; ++x, out += 3) {
            const RGBQUAD &entry = r.palette[index[x]];
            out[0] = entry.rgbBlue;
            out[1] = entry.rgbGreen;
            out[2] = entry.rgbRed;
        }
    }
}

// A new filtered image: grey from grey, true colour from everything else.
ImageHandle NewFilteredImage(const Source &s, uint32_t width, uint32_t height) {
    NewImage image(*s.record, width, height, s.gray ? IMAGE_GRAY : IMAGE_RGB, COPY_NAME, NewImage::RECORD);
    return image.ok() ? image.Release() : 0;
}

inline uint8_t Clamp(int64_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Row y of the working area as channel values, read in place where the
// pixels already are channel values (true colour and grey), else expanded
// through the palette into `buffer`.
const uint8_t *RowValues(const Source &s, uint32_t y, uint8_t *buffer) {
    if (s.record->kind == IMAGE_RGB)
        return s.pixels + uint64_t(s.area.top + y) * s.record->rowBytes + uint64_t(s.area.left) * 3;
    if (s.gray) return s.pixels + uint64_t(s.area.top + y) * s.record->rowBytes + s.area.left;
    ExpandRow(s, y, buffer);
    return buffer;
}

// sum / total, truncated, for sums of at most 255 x total: a multiplication
// by the reciprocal, corrected to the exact quotient.
struct Divider {
    uint64_t total;
    unsigned __int128 reciprocal;
    explicit Divider(uint64_t t) : total(t), reciprocal(((unsigned __int128)1 << 64) / t) {}
    uint8_t operator()(uint64_t sum) const {
        uint64_t q = uint64_t((sum * reciprocal) >> 64);
        while (q * total > sum) --q;
        while ((q + 1) * total <= sum) ++q;
        return uint8_t(q);
    }
};

// part / n, truncated, for part below 2^32: the reciprocal rounded down
// gives the quotient or one less, so one step up makes it exact.  Far
// cheaper than Divider's 128-bit product, which the target pixels of a
// plain shrink would otherwise spend most of their time in.
struct SmallDivider {
    uint64_t n, reciprocal;
    explicit SmallDivider(uint64_t d) : n(d), reciprocal((uint64_t(1) << 32) / d) {}
    uint8_t operator()(uint64_t part) const {
        uint64_t q = (part * reciprocal) >> 32;
        if ((q + 1) * n <= part) ++q;
        return uint8_t(q);
    }
};

// Area average.  Source columns and target columns share a scale of sw x dw
// units (rows likewise), so every overlap has an integer weight.  Each source
// row is first summed across the columns of every target pixel, then added
// into the target row with its row weight.
template <uint32_t CH, typename Across>
ImageHandle ReduceImageChannels(const Source &s, uint32_t dw, uint32_t dh) {
    const uint64_t sw = s.area.width, sh = s.area.height;
    OwnedImage result(NewFilteredImage(s, dw, dh));
    if (!result) return 0;
    // The overlapped source columns of every target column, found once.
    ScratchBlock<uint32_t> columnStart((uint64_t(dw) + 1) * 4), columnIndex((sw + dw) * 4), columnWeight((sw + dw) * 4);
    ScratchBlock<uint8_t> row(CH == 3 && s.record->kind != IMAGE_RGB ? sw * CH : 1);
    ScratchBlock<uint64_t> sums(uint64_t(dw) * CH * sizeof(uint64_t));
    if (!columnStart.ok() || !columnIndex.ok() || !columnWeight.ok() || !row.ok() || !sums.ok()) return 0;
    uint32_t entries = 0;
    for (uint64_t i = 0; i < dw; ++i) {
        columnStart.get()[i] = entries;
        for (uint64_t t = i * sw, end = (i + 1) * sw; t < end;) {
            uint64_t c = t / dw, next = (c + 1) * dw < end ? (c + 1) * dw : end;
            columnIndex.get()[entries] = uint32_t(c);
            columnWeight.get()[entries++] = uint32_t(next - t);
            t = next;
        }
    }
    columnStart.get()[dw] = entries;

    LockedBlock<ImageRecord> target(result.get());
    LockedBlock<uint8_t> pixels(target.ok() ? target->hBits : 0);
    if (!pixels.ok()) return 0;
    const Divider divide(sw * sh);
    // The sums reach 255 x sw x sh: below 2^32 the cheap division serves.
    const bool smallTotal = 255 * sw * sh < (uint64_t(1) << 32);
    const SmallDivider byTotal(sw * sh);
    const uint32_t *start = columnStart.get(), *index = columnIndex.get(), *weight = columnWeight.get();
    uint64_t *sum = sums.get();
    if (sw % dw == 0 && sh % dh == 0) {
        // A whole number of source pixels to each target pixel (4 x 4 from
        // 4000 x 3000 to 1000 x 750): every weight is the same, dw across and
        // dh down, so they are applied once to plain sums.  The source rows
        // of a target row are first added value by value into one row of
        // column sums (a loop the compiler turns into vector adds), which is
        // then summed across: every source byte costs one add.
        const uint64_t across = sw / dw, down = sh / dh;
        ScratchBlock<uint32_t> columns(sw * CH * sizeof(uint32_t));  // at most 255 x down each
        if (!columns.ok()) return 0;
        uint32_t *column = columns.get();
        const bool small = across * down < (uint64_t(1) << 24);  // the sums stay below 2^32
        const SmallDivider perPixel(across * down);
        for (uint64_t j = 0; j < dh; ++j) {
            std::memset(column, 0, size_t(sw * CH * sizeof(uint32_t)));
            for (uint64_t r = j * down; r < (j + 1) * down; ++r) {
                const uint8_t *value = RowValues(s, uint32_t(r), row.get());
                for (uint64_t v = 0; v < sw * CH; ++v) column[v] += value[v];
            }
            uint8_t *out = pixels.get() + j * target->rowBytes;
            const uint32_t *from = column;
            for (uint64_t i = 0; i < dw; ++i) {
                uint64_t part[CH] = {};
                for (uint64_t c = 0; c < across; ++c, from += CH)
                    for (uint32_t k = 0; k < CH; ++k) part[k] += from[k];
                // (part x dw x dh) / (sw x sh) is part / (across x down).
                for (uint32_t k = 0; k < CH; ++k)
                    out[i * CH + k] = small ? perPixel(part[k]) : divide(part[k] * dw * dh);
            }
        }
        pixels.Unlock();
        target.Unlock();
        return result.Release();
    }
    for (uint64_t j = 0; j < dh; ++j) {
        std::memset(sum, 0, size_t(dw) * CH * sizeof(uint64_t));
        for (uint64_t t = j * sh, end = (j + 1) * sh; t < end;) {
            uint64_t r = t / dh, next = (r + 1) * dh < end ? (r + 1) * dh : end;
            const uint64_t rowWeight = next - t;
            const uint8_t *values = RowValues(s, uint32_t(r), row.get());
            for (uint32_t i = 0; i < dw; ++i) {
                // At most 255 x sw across one row.
                Across across[CH] = {};
                const uint8_t *value = values + uint64_t(index[start[i]]) * CH;
                for (uint32_t e = start[i]; e < start[i + 1]; ++e, value += CH)
                    for (uint32_t k = 0; k < CH; ++k) across[k] += Across(value[k]) * weight[e];
                for (uint32_t k = 0; k < CH; ++k) sum[uint64_t(i) * CH + k] += across[k] * rowWeight;
            }
            t = next;
        }
        uint8_t *out = pixels.get() + j * target->rowBytes;
        if (smallTotal) {
            for (uint64_t v = 0; v < uint64_t(dw) * CH; ++v) out[v] = byTotal(sum[v]);
        } else {
            for (uint64_t v = 0; v < uint64_t(dw) * CH; ++v) out[v] = divide(sum[v]);
        }
    }
    pixels.Unlock();
    target.Unlock();
    return result.Release();
}

ImageHandle ReduceImage(const Source &s, uint32_t dw, uint32_t dh) {
    // The sums across one row fit 32 bits for any row of up to 16 million pixels.
    if (s.area.width <= 0xFFFFFFFFu / 255)
        return s.gray ? ReduceImageChannels<1, uint32_t>(s, dw, dh) : ReduceImageChannels<3, uint32_t>(s, dw, dh);
    return s.gray ? ReduceImageChannels<1, uint64_t>(s, dw, dh) : ReduceImageChannels<3, uint64_t>(s, dw, dh);
}

// Linear interpolation along rows; the last target column repeats the one before it.
ImageHandle EnlargeWidth(const Source &s, uint32_t dw) {
    const uint32_t sw = s.area.width, sh = s.area.height, ch = s.channels();
    OwnedImage result(NewFilteredImage(s, dw, sh));
    if (!result) return 0;
    ScratchBlock<uint8_t> row(uint64_t(sw) * ch);
    if (!row.ok()) return 0;
    LockedBlock<ImageRecord> target(result.get());
    LockedBlock<uint8_t> pixels(target.ok() ? target->hBits : 0);
    if (!pixels.ok()) return 0;
    for (uint32_t y = 0; y < sh; ++y) {
        ExpandRow(s, y, row.get());
        uint8_t *out = pixels.get() + uint64_t(y) * target->rowBytes;
        for (uint32_t i = 0; i + 1 < dw; ++i) {
            uint64_t t = uint64_t(i) * sw, k = t / dw;
            int64_t f = int64_t(t % dw);
            const uint8_t *p0 = row.get() + k * ch, *p1 = k + 1 < sw ? p0 + ch : p0;
            for (uint32_t c = 0; c < ch; ++c)
                out[uint64_t(i) * ch + c] = Clamp(p0[c] + (f * (int64_t(p1[c]) - p0[c])) / int64_t(dw));
        }
        std::memcpy(out + uint64_t(dw - 1) * ch, out + uint64_t(dw - 2) * ch, ch);
    }
    pixels.Unlock();
    target.Unlock();
    return result.Release();
}

// Linear interpolation along columns.
ImageHandle EnlargeHeight(const Source &s, uint32_t dh) {
    const uint32_t sw = s.area.width, sh = s.area.height, ch = s.channels();
    OwnedImage result(NewFilteredImage(s, sw, dh));
    if (!result) return 0;
    ScratchBlock<uint8_t> upper(uint64_t(sw) * ch), lower(uint64_t(sw) * ch);
    if (!upper.ok() || !lower.ok()) return 0;
    LockedBlock<ImageRecord> target(result.get());
    LockedBlock<uint8_t> pixels(target.ok() ? target->hBits : 0);
    if (!pixels.ok()) return 0;
    uint64_t expanded = UINT64_MAX;  // the source row now in `upper`
    for (uint32_t j = 0; j < dh; ++j) {
        uint64_t t = uint64_t(j) * sh, k = t / dh;
        int64_t f = int64_t(t % dh);
        if (k != expanded) {
            ExpandRow(s, uint32_t(k), upper.get());
            ExpandRow(s, uint32_t(k + 1 < sh ? k + 1 : k), lower.get());
            expanded = k;
        }
        uint8_t *out = pixels.get() + uint64_t(j) * target->rowBytes;
        for (uint64_t v = 0; v < uint64_t(sw) * ch; ++v)
            out[v] = Clamp(upper.get()[v] + (f * (int64_t(lower.get()[v]) - upper.get()[v])) / int64_t(dh));
    }
    pixels.Unlock();
    target.Unlock();
    return result.Release();
}

// Clips the rectangle and records it in the source's rect field (empty when none was given).
bool RecordWorkingArea(ImageRecord &record, const RECT *rect, WorkingArea *area) {
    if (!FindWorkingArea(record, rect, area)) return false;
    record.rect =
        rect ? ImageRect{LONG(area->left), LONG(area->top), LONG(area->right()), LONG(area->bottom())} : ImageRect{};
    return true;
}

// Runs a filtering pass on a whole image of the library's own.
template <typename Pass, typename... Arguments>
ImageHandle PassOnWholeImage(ImageHandle image, Pass pass, Arguments... arguments) {
    LockedImage record(image, LockedImage::RECORD_AND_PIXELS);
    if (!record.ok()) return 0;
    Source s{record.get(), record.pixels(), WorkingArea{0, 0, record->width, record->height},
             record->kind == IMAGE_GRAY};
    return pass(s, arguments...);
}

}  // namespace

extern "C" ImageHandle Q9API q9_ScaleImage(ImageHandle image, const RECT *rect, uint32_t dw, uint32_t dh) {
    LockedImage record(image);
    if (!record.ok()) return 0;
    if (record->kind == IMAGE_BW) {
        record.Unlock();
        return q9_ScaleImageFast(image, rect, dw, dh);
    }
    // Target sizes of 0 are refused: the passes divide by them.
    if (dw == 0 || dh == 0) return 0;
    WorkingArea area;
    if (!RecordWorkingArea(*record, rect, &area)) return 0;
    if (!record.LockPixels()) return 0;
    const Source s{record.get(), record.pixels(), area, record->kind == IMAGE_GRAY};
    const uint32_t sw = area.width, sh = area.height;

    OwnedImage scaled;
    if (dw > sw || dh > sh) {
        OwnedImage first;
        if (dw > sw) {
            first.Reset(EnlargeWidth(s, dw));
        } else if (dw < sw) {
            first.Reset(ReduceImage(s, dw, sh));
        } else {
            RECT working{LONG(area.left), LONG(area.top), LONG(area.right()), LONG(area.bottom())};
            first.Reset(q9_Crop(image, &working));
        }
        if (!first) return 0;
        if (dh > sh)
            scaled.Reset(PassOnWholeImage(first.get(), EnlargeHeight, dh));
        else if (dh < sh)
            scaled.Reset(PassOnWholeImage(first.get(), ReduceImage, dw, dh));
        else
            scaled.Reset(first.Release());
    } else {
        scaled.Reset(ReduceImage(s, dw, dh));
    }
    if (!scaled) return 0;

    if (record->kind == IMAGE_CMAP256 || record->kind == IMAGE_16COLOR) {
        // Palette images were filtered in true colour; they come back with a
        // palette of their own, made from the result.
        scaled.Reset(q9_RGBToCMap256(scaled.get(), 3));
        if (!scaled) return 0;
    }
    LockedBlock<ImageRecord> target(scaled.get());
    if (!target.ok()) return 0;
    if (record->kind == IMAGE_GRAY) {
        std::memcpy(target->palette, record->palette, sizeof target->palette);
        target->paletteState = PALETTE_OWN;
    }
    target->xResolution = record->xResolution;
    target->yResolution = record->yResolution;
    target.Unlock();
    return scaled.Release();
}

extern "C" ImageHandle Q9API q9_ScaleImageFast(ImageHandle image, const RECT *rect, uint32_t dw, uint32_t dh) {
    LockedImage record(image);
    if (!record.ok()) return 0;
    if (dw == 0 || dh == 0) return 0;
    WorkingArea area;
    if (!RecordWorkingArea(*record, rect, &area)) return 0;
    if (!record.LockPixels()) return 0;
    const uint32_t sw = area.width, sh = area.height;
    const bool bilevel = record->kind == IMAGE_BW;
    const uint32_t bytes = BytesPerPixel(*record);

    NewImage result(*record, dw, dh, record->kind,
                    COPY_NAME | COPY_RESOLUTIONS | (record->colorCount ? COPY_PALETTE : COPY_NOTHING));
    if (!result.ok()) return 0;
    // The source offset of every target column, found once; bilevel rows go
    // through two work rows of one byte per pixel.
    ScratchBlock<uint32_t> offsets(uint64_t(dw) * sizeof(uint32_t));
    ScratchBlock<uint8_t> unpacked(bilevel ? sw : 1), picked(bilevel ? dw : 1);
    if (!offsets.ok() || !unpacked.ok() || !picked.ok()) return 0;
    for (uint64_t i = 0; i < dw; ++i) offsets.get()[i] = uint32_t(i * sw / dw);
    ImageRecord &target = result.record();
    const uint32_t *offset = offsets.get();
    for (uint64_t j = 0; j < dh; ++j) {
        const uint8_t *from = record.pixels() + (area.top + j * sh / dh) * record->rowBytes;
        uint8_t *to = result.pixels() + j * target.rowBytes;
        if (bilevel) {
            UnpackBitsToIndices(from, unpacked.get(), area.left, sw);
            for (uint32_t i = 0; i < dw; ++i) picked.get()[i] = unpacked.get()[offset[i]];
            PackBytesToBits(picked.get(), to, dw);
        } else if (bytes == 3) {
            from += uint64_t(area.left) * 3;
            for (uint32_t i = 0; i < dw; ++i) std::memcpy(to + uint64_t(i) * 3, from + uint64_t(offset[i]) * 3, 3);
        } else {
            from += area.left;
            for (uint32_t i = 0; i < dw; ++i) to[i] = from[offset[i]];
        }
    }
    target.flags = record->flags;
    target.transparentIndex = record->transparentIndex;
    return result.Release();
}
