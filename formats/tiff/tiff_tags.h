// The numbers a TIFF directory speaks in: tags, field types, compressions,
// photometric interpretations and the other enumerated field values the
// reader understands.
#pragma once

#include <cstdint>

namespace q9 {
namespace tiff {

enum Tag : uint16_t {
    TAG_NEW_SUBFILE_TYPE = 254,  // written, not read
    TAG_SUBFILE_TYPE = 255,      // written, not read
    TAG_IMAGE_WIDTH = 256,
    TAG_IMAGE_LENGTH = 257,
    TAG_BITS_PER_SAMPLE = 258,
    TAG_COMPRESSION = 259,
    TAG_PHOTOMETRIC = 262,
    TAG_FILL_ORDER = 266,
    TAG_STRIP_OFFSETS = 273,
    TAG_SAMPLES_PER_PIXEL = 277,
    TAG_ROWS_PER_STRIP = 278,
    TAG_STRIP_BYTE_COUNTS = 279,
    TAG_X_RESOLUTION = 282,
    TAG_Y_RESOLUTION = 283,
    TAG_PLANAR_CONFIGURATION = 284,
    TAG_GRAY_RESPONSE_UNIT = 290,
    TAG_GRAY_RESPONSE_CURVE = 291,
    TAG_T4_OPTIONS = 292,
    TAG_RESOLUTION_UNIT = 296,
    TAG_PREDICTOR = 317,
    TAG_COLOR_MAP = 320,
    TAG_TILE_WIDTH = 322,
    TAG_TILE_LENGTH = 323,
    TAG_TILE_OFFSETS = 324,
    TAG_TILE_BYTE_COUNTS = 325,
    TAG_INK_SET = 332,
    TAG_EXTRA_SAMPLES = 338,
    TAG_SAMPLE_FORMAT = 339,
    TAG_YCBCR_COEFFICIENTS = 529,
    TAG_YCBCR_SUBSAMPLING = 530,
    TAG_REFERENCE_BLACK_WHITE = 532,
};

enum FieldType : uint16_t {
    TYPE_BYTE = 1,
    TYPE_ASCII = 2,
    TYPE_SHORT = 3,
    TYPE_LONG = 4,
    TYPE_RATIONAL = 5,
    TYPE_LONG8 = 16,  // BigTIFF
    TYPE_IFD8 = 18,   // BigTIFF
};

enum Compression : uint32_t {
    COMPRESSION_NONE = 1,
    COMPRESSION_MODIFIED_HUFFMAN = 2,
    COMPRESSION_GROUP3 = 3,
    COMPRESSION_GROUP4 = 4,
    COMPRESSION_LZW = 5,
    COMPRESSION_OLD_JPEG = 6,
    COMPRESSION_JPEG = 7,
    COMPRESSION_ADOBE_DEFLATE = 8,
    COMPRESSION_DEFLATE = 32946,
    COMPRESSION_PACKBITS = 32773,
};

enum Photometric : uint32_t {
    PHOTOMETRIC_WHITE_IS_ZERO = 0,
    PHOTOMETRIC_BLACK_IS_ZERO = 1,
    PHOTOMETRIC_RGB = 2,
    PHOTOMETRIC_PALETTE = 3,
    PHOTOMETRIC_SEPARATED = 5,  // inks; with InkSet 1, cyan, magenta, yellow, black
    PHOTOMETRIC_YCBCR = 6,
    PHOTOMETRIC_CIELAB = 8,
    PHOTOMETRIC_ICCLAB = 9,
    PHOTOMETRIC_ITULAB = 10,
};

constexpr uint32_t PLANAR_CONTIGUOUS = 1;
constexpr uint32_t PLANAR_SEPARATE = 2;
constexpr uint32_t PREDICTOR_HORIZONTAL = 2;
constexpr uint32_t INK_SET_CMYK = 1;
constexpr uint32_t EXTRA_SAMPLE_ASSOCIATED_ALPHA = 1;  // colour premultiplied by the alpha
constexpr uint32_t SAMPLE_FORMAT_UNSIGNED = 1;
constexpr uint32_t SAMPLE_FORMAT_SIGNED = 2;
constexpr uint32_t SAMPLE_FORMAT_FLOAT = 3;
constexpr uint32_t SAMPLE_FORMAT_UNDEFINED = 4;  // read as unsigned
constexpr uint32_t T4_TWO_DIMENSIONAL = 1;
constexpr uint32_t T4_FILL_BITS = 4;  // fill bits before each end-of-line code, so that it ends a byte
constexpr uint32_t FILL_ORDER_MSB_FIRST = 1;
constexpr uint32_t FILL_ORDER_LSB_FIRST = 2;
constexpr uint32_t RESOLUTION_UNIT_NONE = 1;
constexpr uint32_t RESOLUTION_UNIT_INCH = 2;
constexpr uint32_t RESOLUTION_UNIT_CENTIMETRE = 3;

}  // namespace tiff
}  // namespace q9
