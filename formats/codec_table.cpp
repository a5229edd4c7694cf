// Which reader and writer serve each format code.
#include "fileio/codec_contract.h"

#include "formats/bmp/bmp.h"
#include "formats/fax/fax.h"
#include "formats/gd1/gd1.h"
#include "formats/gif/gif.h"
#include "formats/jpeg/jpeg.h"
#include "formats/pcx/pcx.h"
#include "formats/tga/tga.h"
#include "formats/tiff/tiff_read.h"
#include "formats/tiff/tiff_write.h"

namespace q9 {
namespace {

const CodecEntry NO_CODEC{nullptr, nullptr, nullptr};

// Indexed by format code.  A format whose codec is not built has no entry
// here and is refused as "no codec".
const CodecEntry CODECS[] = {
    /* 0            */ NO_CODEC,
    /* 1 FORMAT_TGA */ {ReadTga, WriteTga, nullptr},
    /* 2 FORMAT_TIF */ {ReadTiff, WriteTiff, nullptr},
    /* 3 FORMAT_PCX */ {ReadPcx, WritePcx, nullptr},
    /* 4 FORMAT_GIF */ {ReadGif, WriteGif, nullptr},
    /* 5 FORMAT_BMP */ {ReadBmp, WriteBmp, nullptr},
    /* 6 FORMAT_DIB */ {ReadDib, WriteDib, nullptr},
    /* 7            */ NO_CODEC,
    /* 8 FORMAT_DCX */ {ReadDcx, nullptr, WriteDcx},
    /* 9            */ NO_CODEC,
    /* 10 FORMAT_JPG*/ {ReadJpgEntry, WriteJpgEntry, nullptr},
    /* 11 FORMAT_FAX*/ {ReadFax, nullptr, WriteFax},
    /* 12 FORMAT_FIF*/ {ReadFif, nullptr, nullptr},
    /* 13 FORMAT_GD1*/ {ReadGd1, nullptr, nullptr},
};

}  // namespace

const CodecEntry &CodecFor(uint32_t format) {
    if (format >= sizeof CODECS / sizeof CODECS[0]) return NO_CODEC;
    return CODECS[format];
}

}  // namespace q9
