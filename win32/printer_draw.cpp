// StretchDIBits on a printer context: the DIB's source rectangle is taken at
// its own depth, rows turned top row first and packed as the PDF file stores
// them, and handed row by row to the printer module's coder, which writes
// them coded into the job's spool file (Group 4 for 1 bit, JPEG for true
// colour when the job asks for it, Flate otherwise): the job keeps no copy
// of the pixels.  The device rectangle says where on the page it is drawn.
#include <cstring>
#include <new>

#include "dib_header.h"
#include "printer_internal.h"

namespace q9win {
namespace {

// The largest DIB side a printer takes: wider than any sheet at the highest
// resolution, and small enough that no size below overflows.
constexpr uint32_t DIB_SIDE_LIMIT = 1 << 20;

// Copies `count` pixels of `bits` bits from pixel `first` of a DIB row of
// `rowBytes` meaningful bytes into a packed row starting at its first bit.
void CopyPixels(const uint8_t *row, uint64_t rowBytes, uint32_t first, uint32_t count, int bits, uint8_t *out) {
    if (bits == 24) {
        const uint8_t *in = row + uint64_t(first) * 3;
        for (uint32_t i = 0; i < count; ++i, in += 3, out += 3) {
            out[0] = in[2];  // DIBs keep blue, green, red
            out[1] = in[1];
            out[2] = in[0];
        }
        return;
    }
    uint64_t firstBit = uint64_t(first) * unsigned(bits);
    uint64_t byte = firstBit / 8;
    unsigned shift = unsigned(firstBit % 8);
    uint64_t outBytes = (uint64_t(count) * unsigned(bits) + 7) / 8;
    if (shift == 0) {
        std::memcpy(out, row + byte, size_t(outBytes));
        return;
    }
    for (uint64_t i = 0; i < outBytes; ++i) {
        uint8_t high = uint8_t(row[byte + i] << shift);
        uint8_t low = byte + i + 1 < rowBytes ? uint8_t(row[byte + i + 1] >> (8 - shift)) : 0;
        out[i] = high | low;
    }
}

}  // namespace

int PlaceDIB(PrinterJob &job, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
             int srcHeight, const void *bits, const BITMAPINFO *info, UINT colorUse, DWORD rop) {
    if (!job.inDocument || !bits || !info) return 0;
    if (rop != SRCCOPY || colorUse != DIB_RGB_COLORS) return 0;
    // The header is read as the screen's drawing and the image library read it.
    DibLayout layout;
    if (ReadDibHeader(reinterpret_cast<const uint8_t *>(info), DIB_SIZE_UNKNOWN, &layout) != DIB_HEADER_OK) return 0;
    if (layout.width > DIB_SIDE_LIMIT || layout.height > DIB_SIDE_LIMIT) return 0;
    const int bitCount = int(layout.bitCount);
    const bool topDown = layout.topDown;
    const int64_t dibWidth = layout.width;
    const int64_t dibHeight = layout.height;
    // Only a source rectangle inside the DIB is taken; nothing is drawn for
    // an empty destination.
    if (srcWidth <= 0 || srcHeight <= 0 || xSrc < 0 || ySrc < 0 || xSrc + int64_t(srcWidth) > dibWidth ||
        ySrc + int64_t(srcHeight) > dibHeight)
        return 0;
    if (destWidth == 0 || destHeight == 0) return 0;

    PlacedImage image;
    image.x = xDest;
    image.y = yDest;
    image.width = destWidth;
    image.height = destHeight;
    image.columns = uint32_t(srcWidth);
    image.rows = uint32_t(srcHeight);
    image.bitsPerPixel = bitCount;
    try {
        if (bitCount <= 8) {
            // The colour table follows the header; one of fewer entries than
            // the depth can index is completed with black.
            const uint32_t entries = DibFullTableEntries(layout.bitCount);
            const uint32_t given = layout.tableEntries;
            const RGBQUAD *colors =
                reinterpret_cast<const RGBQUAD *>(reinterpret_cast<const uint8_t *>(info) + layout.headerSize);
            image.palette.assign(size_t(entries) * 3, 0);
            for (uint32_t i = 0; i < given; ++i) {
                image.palette[i * 3] = colors[i].rgbRed;
                image.palette[i * 3 + 1] = colors[i].rgbGreen;
                image.palette[i * 3 + 2] = colors[i].rgbBlue;
            }
        }
        job.current.images.reserve(job.current.images.size() + 1);
    } catch (const std::bad_alloc &) {
        return 0;
    }

    std::string reason;
    const PrintModuleApi *module = PrintModule(&reason);
    if (!module || job.spool < 0) {
        if (job.failure.empty()) job.failure = module ? "the job has no print spool" : reason;
        return 0;
    }
    const uint64_t dibRowBytes = layout.rowBytes;
    uint64_t dibRowData = (uint64_t(dibWidth) * unsigned(bitCount) + 7) / 8;
    uint64_t rowBytes = image.RowBytes();  // at most 3 x 2^20
    HGLOBAL rowBlock = GlobalAlloc(GMEM_MOVEABLE, size_t(rowBytes));
    if (!rowBlock) return 0;
    auto *row = static_cast<uint8_t *>(GlobalLock(rowBlock));
    if (!row) {
        GlobalFree(rowBlock);
        return 0;
    }
    ImageCoder *coder = module->beginImage(image, job.jpegQuality, job.spool, &reason);
    bool coded = coder != nullptr;
    const uint8_t *dib = static_cast<const uint8_t *>(bits);
    for (uint32_t k = 0; coded && k < image.rows; ++k) {
        // The source rectangle's origin is the DIB's first stored row: the
        // bottom row of a bottom-up DIB, the top row of a top-down one.
        uint64_t stored = topDown ? uint64_t(ySrc) + k : uint64_t(ySrc) + image.rows - 1 - k;
        CopyPixels(dib + stored * dibRowBytes, dibRowData, uint32_t(xSrc), image.columns, bitCount, row);
        coded = module->codeRow(coder, row, &reason);
    }
    if (coded)
        coded = module->finishImage(coder, image, &reason);
    else if (coder)
        module->abandonImage(coder);
    GlobalUnlock(rowBlock);
    GlobalFree(rowBlock);
    if (!coded) {
        if (job.failure.empty()) job.failure = reason;
        return 0;
    }
    job.current.images.push_back(std::move(image));  // room was reserved above
    return srcHeight;
}

}  // namespace q9win
