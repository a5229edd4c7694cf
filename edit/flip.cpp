// Mirroring an image, or a rectangle of it, in place.  Work rows are
// allocated before the first row changes, so a failed flip changes nothing.
#include <algorithm>
#include <cstring>

#include "core/bit_ranges.h"
#include "core/lookup_tables.h"
#include "core/scope_guards.h"
#include "edit/working_area.h"

using namespace q9;

namespace {

// Bytes a bilevel rectangle's rows span.
uint32_t SpannedBytes(const WorkingArea &area) { return (area.right() - 1) / 8 - area.left / 8 + 1; }

void MirrorBytes(uint8_t *row, uint32_t n) { std::reverse(row, row + n); }

void MirrorPixels(uint8_t *row, uint32_t n) {
    for (uint32_t i = 0, j = n - 1; i < j; ++i, --j)
        std::swap(row[3 * i], row[3 * j]), std::swap(row[3 * i + 1], row[3 * j + 1]),
            std::swap(row[3 * i + 2], row[3 * j + 2]);
}

// Whole bytes: reverse their order and the bits of each.
void MirrorBitBytes(uint8_t *row, uint32_t n) {
    const uint8_t *reverse = lookupTables.bitReverseTable;
    for (uint32_t i = 0, j = n - 1; i <= j && j < n; ++i, --j) {
        uint8_t left = row[i], right = row[j];
        row[i] = reverse[right];
        row[j] = reverse[left];
        if (j == 0) break;
    }
}

}  // namespace

extern "C" int32_t Q9API q9_FlipLeftRight(ImageHandle image, const RECT *rect) {
    EditSource edit(image, rect);
    if (!edit.ok()) return 0;
    const ImageRecord *record = edit.record.get();
    const WorkingArea &area = edit.area;
    uint8_t *row = edit.pixels() + uint64_t(area.top) * record->rowBytes;
    uint32_t w = area.width;

    if (record->kind != IMAGE_BW) {
        uint32_t bytes = BytesPerPixel(*record);
        for (uint32_t y = 0; y < area.height; ++y, row += record->rowBytes) {
            uint8_t *start = row + uint64_t(area.left) * bytes;
            if (bytes == 3)
                MirrorPixels(start, w);
            else
                MirrorBytes(start, w);
        }
        return 1;
    }
    if (area.left % 8 == 0 && w % 8 == 0) {
        for (uint32_t y = 0; y < area.height; ++y, row += record->rowBytes) MirrorBitBytes(row + area.left / 8, w / 8);
        return 1;
    }
    // The general case works through two rows: the working bits aligned to
    // bit 0 and mirrored bytewise, then shifted back to start at bit 0.
    uint32_t n = SpannedBytes(area);
    ScratchBlock<uint8_t> aligned(uint64_t(n) + 1), mirrored(uint64_t(n) + 1);
    if (!aligned.ok() || !mirrored.ok()) return 0;
    uint32_t usedBytes = (w - 1) / 8 + 1;
    uint32_t lastBits = w - ((w - 1) / 8) * 8;  // working bits in the last byte, 1 to 8
    for (uint32_t y = 0; y < area.height; ++y, row += record->rowBytes) {
        CopyBitRange(row, aligned.get(), area.left, w);
        MirrorBitBytes(aligned.get(), usedBytes);
        CopyBitRange(aligned.get(), mirrored.get(), 8 - lastBits, w);
        PutBitRange(mirrored.get(), row, area.left, w);
    }
    return 1;
}

extern "C" int32_t Q9API q9_FlipTopBottom(ImageHandle image, const RECT *rect) {
    EditSource edit(image, rect);
    if (!edit.ok()) return 0;
    const ImageRecord *record = edit.record.get();
    const WorkingArea &area = edit.area;
    uint64_t start, bytes;
    if (record->kind == IMAGE_BW) {
        // Whole bytes move: bits sharing a byte with the rectangle's edges go with it.
        start = area.left / 8;
        bytes = SpannedBytes(area);
    } else {
        start = uint64_t(area.left) * BytesPerPixel(*record);
        bytes = uint64_t(area.width) * BytesPerPixel(*record);
    }
    ScratchBlock<uint8_t> work(bytes);
    if (!work.ok()) return 0;
    uint8_t *base = edit.pixels() + start;
    for (uint32_t k = 0; k < area.height / 2; ++k) {
        uint8_t *upper = base + uint64_t(area.top + k) * record->rowBytes;
        uint8_t *lower = base + uint64_t(area.bottom() - 1 - k) * record->rowBytes;
        std::memcpy(work.get(), upper, size_t(bytes));
        std::memcpy(upper, lower, size_t(bytes));
        std::memcpy(lower, work.get(), size_t(bytes));
    }
    return 1;
}
