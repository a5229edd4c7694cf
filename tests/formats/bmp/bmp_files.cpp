/*
 * Builds BMP files byte by byte from a layout and reads them back through the BMP codec, so that
 * tests can feed it files no ordinary writer would make. The builder does not check that sizes,
 * offsets and row lengths agree: they go out as given. Each read goes through the codec's shared
 * staging record and palette, and a successful one is adopted from there into an image of its own.
 * That image belongs to the caller.
 */
#include "bmp_files.h"

#include "dispatch/read_dispatch.h"
#include "formats/bmp/bmp.h"

namespace bmptest {
namespace {

// BMP fields are little-endian: 0x1234 goes out as 0x34, 0x12. Bits above the low sixteen are
// dropped.
void Put16(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t> &out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

}  // namespace

std::vector<uint8_t> BuildBmp(const BmpLayout &layout) {
    const bool core = layout.headerSize == 12;
    // Palette and pixels are put together first because the pixel offset, written near the start
    // of the file, depends on the palette's size in bytes.
    std::vector<uint8_t> palette;
    for (const RGBQUAD &entry : layout.palette) {
        palette.push_back(entry.rgbBlue);
        palette.push_back(entry.rgbGreen);
        palette.push_back(entry.rgbRed);
        if (!core) palette.push_back(0);
    }
    std::vector<uint8_t> pixels = layout.data;
    const bool runLength = layout.compression == 1 || layout.compression == 2;
    if (!runLength && pixels.empty()) {
        for (size_t i = 0; i < layout.rows.size(); ++i) {
            // With a positive height the last row given goes out first: of five rows, i = 0 takes
            // row 4.
            const auto &row = layout.height < 0 ? layout.rows[i] : layout.rows[layout.rows.size() - 1 - i];
            pixels.insert(pixels.end(), row.begin(), row.end());
        }
    }
    // Masks follow a header too short to hold them; a longer one holds them from byte 40 on.
    const bool masksAfter = !layout.masks.empty() && layout.headerSize < 52;
    const uint32_t maskBytes = masksAfter ? uint32_t(layout.masks.size()) * 4 : 0;
    const uint32_t naturalOffset = 14 + layout.headerSize + maskBytes + uint32_t(palette.size());
    const uint32_t offset = layout.pixelOffset < 0 ? naturalOffset : uint32_t(layout.pixelOffset);

    std::vector<uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    Put32(out, 0);  // file size, filled in below
    Put32(out, 0);
    Put32(out, offset);
    Put32(out, layout.headerSize);
    if (core) {
        Put16(out, uint32_t(layout.width));
        Put16(out, uint32_t(layout.height));
        Put16(out, 1);
        Put16(out, layout.bitCount);
    } else {
        Put32(out, uint32_t(layout.width));
        Put32(out, uint32_t(layout.height));
        Put16(out, 1);
        Put16(out, layout.bitCount);
        Put32(out, layout.compression);
        Put32(out, 0);
        Put32(out, uint32_t(layout.xResolution));
        Put32(out, uint32_t(layout.yResolution));
        Put32(out, layout.colorsUsed);
        Put32(out, 0);
        // For a header size below 40 this cuts off fields already written, so a size of 8 leaves
        // 22 bytes before the palette.
        out.resize(14 + layout.headerSize, 0);  // longer headers: the fields we do not use stay zero
        if (!masksAfter)
            for (size_t i = 0; i < layout.masks.size() && 40 + 4 * i + 4 <= layout.headerSize; ++i)
                for (int b = 0; b < 4; ++b) out[14 + 40 + 4 * i + b] = uint8_t(layout.masks[i] >> (8 * b));
    }
    if (masksAfter)
        for (uint32_t mask : layout.masks) Put32(out, mask);
    out.insert(out.end(), palette.begin(), palette.end());
    // A gap before the pixels holds junk; an offset inside the headers or far
    // beyond them leaves the pixels straight after the palette.
    if (offset > out.size() && offset - out.size() <= 65536) out.resize(offset, 0xA5);
    out.insert(out.end(), pixels.begin(), pixels.end());
    uint32_t size = uint32_t(out.size());
    // The size field sits at byte 2, after the signature, and its value is known only now that all
    // the parts are in.
    for (int i = 0; i < 4; ++i) out[2 + i] = uint8_t(size >> (8 * i));
    return out;
}

std::vector<RGBQUAD> GreyPalette(uint32_t n) {
    std::vector<RGBQUAD> palette(n);
    for (uint32_t i = 0; i < n; ++i) {
        // Integer steps from 0 to 255: of 16 entries, entry 9 is 9 * 255 / 15 = 153. A single
        // entry is black, which also avoids a division by zero.
        uint8_t level = uint8_t(n > 1 ? i * 255 / (n - 1) : 0);
        palette[i] = RGBQUAD{level, level, level, 0};
    }
    return palette;
}

std::vector<RGBQUAD> ColourPalette(uint32_t n) {
    std::vector<RGBQUAD> palette(n);
    // 37 and 101 are odd, so blue and red each take a different value, modulo 256, for every index
    // below 256.
    for (uint32_t i = 0; i < n; ++i)
        palette[i] = RGBQUAD{uint8_t(i * 37 + 11), uint8_t(255 - i * 13), uint8_t(i * 101 + 3), 0};
    return palette;
}

ReadResult ReadThroughCodec(const std::string &path, HANDLE handle, uint32_t offset) {
    ReadResult result;
    q9::ReadBmp(handle ? nullptr : path.c_str(), handle, offset, &q9::codecState.stagingRecord,
                q9::codecState.stagingPalette, &result.status);
    if (result.status == q9::CODEC_OK) {
        result.image = q9::AdoptStagingRecord();
        EXPECT_NE(result.image, 0u);
    }
    return result;
}

ReadResult ReadBytes(const q9test::TempDir &dir, const std::vector<uint8_t> &bytes) {
    std::string path = dir.File("made.bmp");
    q9test::WriteFileBytes(path, bytes);
    return ReadThroughCodec(path);
}

std::vector<uint8_t> Row(ImageHandle image, uint32_t y) {
    q9::ImageRecord record = q9test::RecordOf(image);
    std::vector<uint8_t> pixels = q9test::PixelBytes(image);
    // Past the last row the result is empty, which keeps the iterators below inside the pixel
    // bytes.
    if (y >= record.height) return {};
    return std::vector<uint8_t>(pixels.begin() + size_t(y) * record.rowBytes,
                                pixels.begin() + size_t(y + 1) * record.rowBytes);
}

}  // namespace bmptest
