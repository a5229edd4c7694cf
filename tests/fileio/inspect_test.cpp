// What a file holds, from its headers alone: for every format that has them
// the inspection agrees with what a read of the image makes, and a file whose
// pixel data is cut off right after its headers is described exactly as the
// whole file is.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "q9test.h"

using namespace q9test;

namespace {

// Fetches the library's text on its latest failure as a string, so that assertions can print it or
// search it for a phrase.
std::string Reason() {
    char reason[512];
    q9_GetErrorReason(reason, sizeof reason);
    return reason;
}

// The bytes of a file we wrote without its pixel data.
using CutPixels = std::function<void(std::vector<uint8_t> *bytes)>;

// BMP: the pixel offset in the file header.
void BmpPixels(std::vector<uint8_t> *b) { b->resize(q9::Little32(b->data() + 10)); }
// TIFF written by us: the one StripOffsets value of the first directory.  An
// RGB file keeps its three BitsPerSample values after the strip: they take
// the strip's place.
uint8_t *TiffEntry(std::vector<uint8_t> *b, uint16_t tag) {
    // All numbers are read as little-endian. Bytes 4 to 7 of the file give the directory's offset,
    // and the directory starts with a 16-bit entry count.
    const uint32_t ifd = q9::Little32(b->data() + 4), count = q9::Little16(b->data() + ifd);
    for (uint32_t i = 0; i < count; ++i) {
        // Entries are 12 bytes each and follow the 2-byte count, so entry 2 starts at ifd + 26.
        // The pointer goes into the vector's own storage and holds only until that storage moves.
        uint8_t *entry = b->data() + ifd + 2 + 12 * i;
        if (q9::Little16(entry) == tag) return entry;
    }
    // TiffStrip uses the result without a check, so the tags it asks for, 273 and 258, must be in
    // the file.
    return nullptr;
}
void TiffStrip(std::vector<uint8_t> *b) {
    // An entry is a 2-byte tag, a 2-byte type, a 4-byte count and a 4-byte value, hence + 8 for
    // the value and + 4 below for the count.
    const uint32_t strip = q9::Little32(TiffEntry(b, 273) + 8);
    uint8_t *bits = TiffEntry(b, 258);
    // Three 16-bit values do not fit the entry's 4-byte value field, which then holds their
    // offset. It is pointed at the strip's start, where the values are put back below. A single
    // value sits in the entry itself and needs no change.
    if (q9::Little32(bits + 4) == 3) q9::PutLittle32(bits + 8, strip);
    const bool rgb = q9::Little32(bits + 4) == 3;
    b->resize(strip);
    // Three little-endian 16-bit eights. After the resize the end of the vector is offset strip,
    // just where the entry now points. The insert may move the storage, so bits must not be used
    // after it.
    if (rgb) b->insert(b->end(), {8, 0, 8, 0, 8, 0});
}
// JPEG: just past the start-of-scan segment.
void JpegScan(std::vector<uint8_t> *b) {
    // The search starts past the two-byte start-of-image marker, and the bound keeps the two
    // length bytes read below inside the file. With no match the bytes stay whole, which the
    // test's size check catches.
    for (size_t i = 2; i + 3 < b->size(); ++i)
        if ((*b)[i] == 0xFF && (*b)[i + 1] == 0xDA) {
            // The big-endian length counts its own two bytes but not the marker. A three-component
            // scan header has length 12, so the file is cut at i + 14.
            b->resize(i + 2 + (size_t((*b)[i + 2]) << 8 | (*b)[i + 3]));
            return;
        }
}
// GIF: the first image descriptor (with no local table) and the LZW code size.
void GifData(std::vector<uint8_t> *b) {
    // The signature and screen descriptor take 13 bytes. Bit 7 of byte 10 announces a global table
    // of 2 << n three-byte colours, n being the low three bits: for n = 7 that is 768 bytes, so
    // the descriptor is expected at 781.
    const size_t at = 13 + (((*b)[10] & 0x80) ? 3u * (2u << ((*b)[10] & 7)) : 0);
    b->resize(at + 10 + 1);
}
// PNG: every chunk before the image data, and the first image data chunk's
// length and type, none of its data.
void PngChunks(std::vector<uint8_t> *b) {
    // The first chunk follows the 8-byte signature. Here i stands where a chunk's length would be,
    // with its type 4 bytes on, and the bound keeps all 8 bytes inside the file.
    for (size_t i = 8; i + 8 <= b->size(); ++i)
        if (std::memcmp(b->data() + i + 4, "IDAT", 4) == 0) {
            b->resize(i + 8);
            return;
        }
}
// For headers of a fixed size, such as 40 bytes plus 16 four-byte colours for the DIB. The 128
// kept of a PCX file leave out the 256-colour palette at its end too, so the description cannot
// depend on it.
CutPixels Keep(size_t n) {
    return [n](std::vector<uint8_t> *b) { b->resize(n); };
}

// Each case is written, inspected and read back. What the read image can tell is checked against
// it, while compression, depth and bits come from the table.
TEST(Inspect, HeadersTellWhatAReadMakesAndNeedNoPixelData) {
    struct Case {
        const char *name;
        uint32_t kind;  // of the image written
        uint32_t fileType;
        uint32_t compression, depth, bits;
        CutPixels cut;
    };
    // clang-format off
    const Case cases[] = {
        {"bmp", IMAGE_RGB,     Q9_FILE_TYPE(FORMAT_BMP, DEPTH_RGB24),        Q9_COMPRESSION_NONE,     DEPTH_RGB24,        24, BmpPixels},
        {"bmp", IMAGE_CMAP256, Q9_FILE_TYPE(FORMAT_BMP, DEPTH_CMAP256),      Q9_COMPRESSION_NONE,     DEPTH_CMAP256,      8,  BmpPixels},
        {"dib", IMAGE_CMAP256, Q9_FILE_TYPE(FORMAT_DIB, DEPTH_CMAP16),       Q9_COMPRESSION_NONE,     DEPTH_CMAP16,       4,  Keep(40 + 64)},
        {"tga", IMAGE_RGB,     Q9_FILE_TYPE(FORMAT_TGA, DEPTH_RGB24),        Q9_COMPRESSION_NONE,     DEPTH_RGB24,        24, Keep(18)},
        {"pcx", IMAGE_CMAP256, Q9_FILE_TYPE(FORMAT_PCX, DEPTH_CMAP256),      Q9_COMPRESSION_RLE,      DEPTH_CMAP256,      8,  Keep(128)},
        {"pcx", IMAGE_BW,      Q9_FILE_TYPE(FORMAT_PCX, DEPTH_BW),           Q9_COMPRESSION_RLE,      DEPTH_BW,           1,  Keep(128)},
        {"gif", IMAGE_CMAP256, Q9_FILE_TYPE(FORMAT_GIF, DEPTH_CMAP256),      Q9_COMPRESSION_LZW,      DEPTH_CMAP256,      8,  GifData},
        {"tif", IMAGE_BW,      Q9_FILE_TYPE(FORMAT_TIF, DEPTH_BW_G4),        Q9_COMPRESSION_GROUP4,   DEPTH_BW_G4,        1,  TiffStrip},
        {"tif", IMAGE_BW,      Q9_FILE_TYPE(FORMAT_TIF, DEPTH_BW_G3),        Q9_COMPRESSION_GROUP3,   DEPTH_BW_G3,        1,  TiffStrip},
        {"tif", IMAGE_BW,      Q9_FILE_TYPE(FORMAT_TIF, DEPTH_BW),           Q9_COMPRESSION_NONE,     DEPTH_BW,           1,  TiffStrip},
        {"tif", IMAGE_GRAY,    Q9_FILE_TYPE(FORMAT_TIF, DEPTH_GRAY8_PACKED), Q9_COMPRESSION_PACKBITS, DEPTH_GRAY8_PACKED, 8,  TiffStrip},
        {"tif", IMAGE_GRAY,    Q9_FILE_TYPE(FORMAT_TIF, DEPTH_GRAY4),        Q9_COMPRESSION_NONE,     DEPTH_GRAY4,        4,  TiffStrip},
        {"tif", IMAGE_CMAP256, Q9_FILE_TYPE(FORMAT_TIF, DEPTH_CMAP256),      Q9_COMPRESSION_NONE,     DEPTH_CMAP256,      8,  TiffStrip},
        {"tif", IMAGE_RGB,     Q9_FILE_TYPE(FORMAT_TIF, DEPTH_RGB24),        Q9_COMPRESSION_NONE,     DEPTH_RGB24,        24, TiffStrip},
        {"jpg", IMAGE_RGB,     Q9_FILE_TYPE(FORMAT_JPG, DEPTH_RGB24),        Q9_COMPRESSION_JPEG,     DEPTH_RGB24,        24, JpegScan},
        {"png", IMAGE_RGB,     Q9_FILE_TYPE(FORMAT_PNG, DEPTH_RGB24),        Q9_COMPRESSION_DEFLATE,  DEPTH_RGB24,        24, PngChunks},
        {"png", IMAGE_CMAP256, Q9_FILE_TYPE(FORMAT_PNG, DEPTH_CMAP256),      Q9_COMPRESSION_DEFLATE,  DEPTH_CMAP256,      8,  PngChunks},
        {"png", IMAGE_BW,      Q9_FILE_TYPE(FORMAT_PNG, DEPTH_BW),           Q9_COMPRESSION_DEFLATE,  DEPTH_BW,           1,  PngChunks},
        {"png", IMAGE_GRAY,    Q9_FILE_TYPE(FORMAT_PNG, DEPTH_GRAY8),        Q9_COMPRESSION_DEFLATE,  DEPTH_GRAY8,        8,  PngChunks},
    };
    // clang-format on
    TempDir dir;
    // Only the first of the eight current options is handed back. The third is set to
    // Q9_JPEG_READ_RGB, so that the JPEG case is read as the RGB image its row expects.
    int32_t o[8];
    q9_GetJPEGOptions(&o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7]);
    ASSERT_EQ(q9_SetJPEGOptions(o[0], 0, Q9_JPEG_READ_RGB, 0, 0, 0, 0, 0), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " file type " + std::to_string(c.fileType));
        // Rows of 61 pixels end inside a byte at 1 and 4 bits, and their 183 bytes at 24 bits are
        // no multiple of 4. Unequal sides would show width and height swapped.
        const uint32_t width = 61, height = 37;
        ImageHolder image(
            c.kind == IMAGE_RGB ? MakeImage(c.kind, width, height, PhotoPixel)
            : c.kind == IMAGE_BW
                ? MakeImage(c.kind, width, height, [](uint32_t x, uint32_t y) { return TextPixel(x, y) & 1; })
                : MakeImage(c.kind, width, height, [](uint32_t x, uint32_t y) { return (x * 5 + y) % 256; }));
        q9_SetImageXResolution(image.get(), 11811);  // 300 dpi
        q9_SetImageYResolution(image.get(), 7874);   // 200 dpi
        const std::string path = dir.File(std::string("image.") + c.name);
        ASSERT_EQ(q9_WriteImageFile(image.get(), path.c_str(), c.fileType), 0u);

        Q9ImageInfo info;
        ASSERT_EQ(q9_InspectImageFile(path.c_str(), 0, 0, 0, 0, &info), 0u) << Reason();
        ImageHolder read(q9_ReadImageFile(path.c_str()));
        ASSERT_TRUE(read);
        // The format is the second byte of the last read's file type, so this has to come after
        // q9_ReadImageFile.
        EXPECT_EQ(info.format, (q9_GetLastReadFormat() >> 8) & 0xFF);
        EXPECT_EQ(info.pageCount, 1u);
        EXPECT_EQ(info.width, q9_GetImageWidth(read.get()));
        EXPECT_EQ(info.height, q9_GetImageFullHeight(read.get()));
        EXPECT_EQ(info.kind, q9_GetImageKind(read.get()));
        EXPECT_EQ(info.compression, c.compression);
        EXPECT_EQ(info.depth, c.depth);
        EXPECT_EQ(info.bitsPerPixel, c.bits);
        // RGB and grey images are left out; the palette and bilevel ones must report as many
        // colours as the read image has.
        if (c.kind != IMAGE_RGB && c.kind != IMAGE_GRAY) {
            EXPECT_EQ(info.colorCount, q9_GetImageColorCount(read.get()));
        }
        // Each format's own unit: dots per inch (TIFF), pixels per metre (BMP).
        if (info.format == FORMAT_TIF) {
            EXPECT_EQ(info.resolutionUnit, uint32_t(Q9_RESOLUTION_INCH));
            // Resolutions are reported in hundredths of the unit: 300 dpi gives 30000 here, and
            // 11811 pixels per metre gives 1181100 below.
            EXPECT_EQ(info.xResolution, 30000u);
            EXPECT_EQ(info.yResolution, 20000u);
        } else if (info.format == FORMAT_BMP || info.format == FORMAT_DIB || info.format == FORMAT_PNG) {
            EXPECT_EQ(info.resolutionUnit, uint32_t(Q9_RESOLUTION_METRE));
            EXPECT_EQ(info.xResolution, 1181100u);
        }

        // Cut off right after the headers, the file is described the same.
        std::vector<uint8_t> bytes = ReadFileBytes(path);
        const size_t whole = bytes.size();
        c.cut(&bytes);
        // Guards against a cutter that found nothing to remove, as the comparison below would then
        // prove nothing.
        ASSERT_LT(bytes.size(), whole);
        const std::string cut = dir.File(std::string("cut.") + c.name);
        WriteFileBytes(cut, bytes);
        Q9ImageInfo cutInfo;
        ASSERT_EQ(q9_InspectImageFile(cut.c_str(), 0, 0, 0, 0, &cutInfo), 0u) << Reason();
        // Compares the whole structure byte for byte, so fields not checked above must agree as
        // well.
        EXPECT_EQ(std::memcmp(&cutInfo, &info, sizeof info), 0);
    }
}

TEST(Inspect, PagesOfDcxFilesAndRefusals) {
    TempDir dir;
    const std::string dcx = dir.File("fax.dcx");
    for (uint32_t n = 0; n < 3; ++n) {
        // The pages are 20, 21 and 22 pixels wide, so the width alone tells which page an
        // inspection or a read returned.
        ImageHolder page(MakeImage(IMAGE_CMAP256, 20 + n, 10, [](uint32_t x, uint32_t) { return x; }));
        uint32_t index = 0;
        ASSERT_EQ(q9_AppendImageFile(page.get(), dcx.c_str(), Q9_FILE_TYPE(FORMAT_DCX, DEPTH_CMAP256), &index), 0u);
        EXPECT_EQ(index, n);
    }
    EXPECT_EQ(q9_GetImagePageCount(dcx.c_str(), 0, 0, 0), 3u);
    for (uint32_t n = 0; n < 3; ++n) {
        Q9ImageInfo info;
        ASSERT_EQ(q9_InspectImageFile(dcx.c_str(), 0, 0, FORMAT_DETECT, n, &info), 0u) << Reason();
        EXPECT_EQ(info.format, uint32_t(FORMAT_DCX));
        EXPECT_EQ(info.page, n);
        EXPECT_EQ(info.width, 20 + n);
        ImageHolder read(q9_ReadImageFilePage(dcx.c_str(), n));
        ASSERT_TRUE(read);
        EXPECT_EQ(q9_GetImageWidth(read.get()), 20 + n);
    }
    Q9ImageInfo info;
    // Pages count from 0, so 3 is the first one past the end. The other refusals below give the
    // same error code, which is why the reason text is checked too.
    EXPECT_EQ(q9_InspectImageFile(dcx.c_str(), 0, 0, 0, 3, &info), uint32_t(Q9_ERROR_FORMAT));
    EXPECT_NE(Reason().find("no page 3"), std::string::npos) << Reason();
    // One page only in the other formats; the headers of raw fax pages are not inspected.
    const std::string bmp = dir.File("one.bmp"), fax = dir.File("page.fax");
    ImageHolder image(MakeImage(IMAGE_BW, 1728, 20, [](uint32_t x, uint32_t) { return x % 3 == 0; }));
    ASSERT_EQ(q9_WriteImageFile(image.get(), bmp.c_str(), Q9_FILE_TYPE(FORMAT_BMP, DEPTH_BW)), 0u);
    // The fax file is written without error, so its refusal below concerns inspection and not a
    // failed write.
    ASSERT_EQ(q9_WriteImageFile(image.get(), fax.c_str(), Q9_FILE_TYPE(FORMAT_FAX, DEPTH_BW)), 0u);
    EXPECT_EQ(q9_InspectImageFile(bmp.c_str(), 0, 0, 0, 1, &info), uint32_t(Q9_ERROR_FORMAT));
    // A read answers with a null handle and leaves the code to q9_GetErrorInfo, whereas an
    // inspection returns the code itself.
    EXPECT_EQ(q9_ReadImageFilePage(bmp.c_str(), 1), 0u);
    EXPECT_EQ(q9_GetErrorInfo(), uint32_t(Q9_ERROR_FORMAT));
    EXPECT_EQ(q9_InspectImageFile(fax.c_str(), 0, 0, 0, 0, &info), uint32_t(Q9_ERROR_FORMAT));
    EXPECT_NE(Reason().find("not inspected"), std::string::npos) << Reason();
    // A file that cannot be opened is told apart from one whose format or page is refused.
    EXPECT_EQ(q9_InspectImageFile(dir.File("missing.tif").c_str(), 0, 0, 0, 0, &info), uint32_t(Q9_ERROR_OPEN));
}

}  // namespace
