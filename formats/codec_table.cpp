// Each format's facts: its reader and writer, the extensions that choose it,
// how it is read embedded and written, and the signature that detects it.
#include "formats/codec_table.h"

#include <cstring>
#include <initializer_list>

#include "formats/bmp/bmp.h"
#include "formats/fax/fax.h"
#include "formats/gd1/gd1.h"
#include "formats/gif/gif.h"
#include "formats/jpeg/jpeg.h"
#include "formats/pcx/pcx.h"
#include "formats/png/png.h"
#include "formats/tga/tga.h"
#include "formats/tiff/tiff_pages.h"
#include "formats/tiff/tiff_read.h"
#include "formats/tiff/tiff_write.h"

namespace q9 {
namespace {

// Classic TIFF is version 42, BigTIFF 43.
bool TiffSignature(const uint8_t *b) {
    return (b[0] == 'I' && b[1] == 'I' && (b[2] == 0x2A || b[2] == 0x2B)) ||
           (b[0] == 'M' && b[1] == 'M' && (b[3] == 0x2A || b[3] == 0x2B));
}
bool BmpSignature(const uint8_t *b) { return b[0] == 'B' && b[1] == 'M'; }
bool PcxSignature(const uint8_t *b) { return b[0] == 0x0A && b[1] <= 6; }
bool GifSignature(const uint8_t *b) { return b[0] == 'G' && b[1] == 'I'; }
bool DcxSignature(const uint8_t *b) {
    uint32_t magic = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    return magic == 0x3ADE68B1u;
}
// No magic number: a colour-map type of 0 or 1 and a known image type.
bool TgaSignature(const uint8_t *b) {
    return (b[1] == 0 || b[1] == 1) && (b[2] <= 3 || b[2] == 9 || b[2] == 10 || b[2] == 11);
}
bool FifSignature(const uint8_t *b) { return b[0] == 0x46 && b[1] == 0x54 && b[2] == 0x43; }
bool PngSignature(const uint8_t *b) { return std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0; }

// clang-format off
const CodecEntry NO_CODEC{nullptr, nullptr, nullptr, {nullptr, nullptr}, nullptr, EMBEDDED_NOT_READ, WRITES_NOTHING,
                          nullptr, false, nullptr, nullptr, nullptr, false};

// Indexed by format code.  The codes with no format (0, 7, 9) have no codec
// and are refused as "no codec".  Each row: reader, writer, paged
// writer, extensions, words, embedded read, write form, signature, loose
// signature; then the page append, the header inspector, the inspector of
// every page at once, and whether "as is" writes every kind as it is
// (otherwise 16-colour images go out as 256-colour ones and bilevel ones as
// grey, as the original formats need).
const CodecEntry CODECS[] = {
    /* 0            */ NO_CODEC,
    /* 1 FORMAT_TGA */
    {ReadTga, WriteTga, nullptr, {"TGA", "WIN"}, "Targa", EMBEDDED_AT_OFFSET, WRITES_ANYWHERE, TgaSignature, true,
     nullptr, InspectTga, nullptr, false},
    /* 2 FORMAT_TIF */
    {ReadTiff, WriteTiff, nullptr, {"TIF", nullptr}, "TIFF", EMBEDDED_AT_OFFSET, WRITES_ANYWHERE, TiffSignature, false,
     AppendTiff, InspectTiff, InspectTiffPages, false},
    /* 3 FORMAT_PCX */
    {ReadPcx, WritePcx, nullptr, {"PCX", nullptr}, "PCX", EMBEDDED_AT_OFFSET, WRITES_ANYWHERE, PcxSignature, false,
     nullptr, InspectPcx, nullptr, false},
    /* 4 FORMAT_GIF */
    {ReadGif, WriteGif, nullptr, {"GIF", nullptr}, "GIF", EMBEDDED_AT_OFFSET, WRITES_ANYWHERE, GifSignature, false,
     nullptr, InspectGif, nullptr, false},
    /* 5 FORMAT_BMP */
    {ReadBmp, WriteBmp, nullptr, {"BMP", nullptr}, "BMP", EMBEDDED_AT_OFFSET, WRITES_ANYWHERE, BmpSignature, false,
     nullptr, InspectBmp, nullptr, false},
    // A DIB file is written as a BMP file and read as one or as a packed DIB;
    // detection calls it BMP.
    /* 6 FORMAT_DIB */
    {ReadDib, WriteBmp, nullptr, {"DIB", nullptr}, "BMP", EMBEDDED_AT_OFFSET, WRITES_ANYWHERE, nullptr, false,
     nullptr, InspectDib, nullptr, false},
    /* 7            */ NO_CODEC,
    /* 8 FORMAT_DCX */
    {ReadDcx, nullptr, WriteDcx, {"DCX", nullptr}, "DCX", EMBEDDED_PAGE, WRITES_PAGES, DcxSignature, false,
     WriteDcx, InspectDcx, nullptr, false},
    /* 9            */ NO_CODEC,
    /* 10 FORMAT_JPG*/
    {ReadJpgEntry, WriteJpgEntry, nullptr, {"JPG", nullptr}, "JPEG", EMBEDDED_NOT_READ, WRITES_BY_PATH, nullptr, false,
     nullptr, InspectJpgEntry, nullptr, false},
    /* 11 FORMAT_FAX*/
    {ReadFax, nullptr, WriteFax, {"FAX", nullptr}, "fax", EMBEDDED_AT_OFFSET, WRITES_WHOLE_FILE, nullptr, false,
     nullptr, nullptr, nullptr, false},
    /* 12 FORMAT_FIF*/
    {ReadFif, nullptr, nullptr, {"FIF", nullptr}, "FIF", EMBEDDED_RECOGNISED_ONLY, WRITES_NOTHING, FifSignature, false,
     nullptr, nullptr, nullptr, false},
    /* 13 FORMAT_GD1*/
    {ReadGd1, nullptr, nullptr, {"GD1", nullptr}, "GD1", EMBEDDED_NOT_READ, WRITES_NOTHING, nullptr, false,
     nullptr, nullptr, nullptr, false},
    // Beyond the original set.
    /* 14 FORMAT_PNG*/
    {ReadPng, WritePng, nullptr, {"PNG", nullptr}, "PNG", EMBEDDED_AT_OFFSET, WRITES_ANYWHERE, PngSignature, false,
     nullptr, InspectPng, nullptr, true},
};
// clang-format on

constexpr uint32_t CODEC_COUNT = sizeof CODECS / sizeof CODECS[0];

}  // namespace

const CodecEntry &CodecFor(uint32_t format) {
    if (format >= CODEC_COUNT) return NO_CODEC;
    return CODECS[format];
}

uint32_t FormatCodeLimit() { return CODEC_COUNT; }

uint32_t FormatForSignature(const uint8_t *head) {
    for (bool loose : {false, true})
        for (uint32_t format = 0; format < CODEC_COUNT; ++format) {
            const CodecEntry &codec = CODECS[format];
            if (codec.signature && codec.looseSignature == loose && codec.signature(head)) return format;
        }
    return 0;
}

}  // namespace q9
