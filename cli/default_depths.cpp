#include "default_depths.h"

#include "q9img.h"

namespace q9cli {
namespace {

// The depth written when none is asked for, by format and image kind: the
// image's own kind where the format can hold it, else the nearest the
// format's writer takes.  Columns: cmap256, 16color, rgb, gray, bw.
struct DefaultDepths {
    uint32_t format;
    uint32_t depth[5];
};

const DefaultDepths DEFAULT_DEPTHS[] = {
    // BMP keeps every kind; "asis" would turn 16-colour images into 8-bit
    // ones and bilevel ones into grey, so those two get their own depths.
    {FORMAT_BMP, {DEPTH_ASIS, DEPTH_CMAP16, DEPTH_ASIS, DEPTH_ASIS, DEPTH_BW}},
    {FORMAT_DIB, {DEPTH_ASIS, DEPTH_CMAP16, DEPTH_ASIS, DEPTH_ASIS, DEPTH_BW}},
    // Targa holds 8-bit mapped, 8-bit grey and true colour.
    {FORMAT_TGA, {DEPTH_CMAP256, DEPTH_CMAP256, DEPTH_RGB24, DEPTH_GRAY8, DEPTH_GRAY8}},
    // TIFF has no "as is": each kind's own variant.
    {FORMAT_TIF, {DEPTH_CMAP256, DEPTH_CMAP256, DEPTH_RGB24, DEPTH_GRAY8, DEPTH_BW}},
    // PCX has no grey layout: grey goes out as a 256-colour file with a grey palette.
    {FORMAT_PCX, {DEPTH_CMAP256, DEPTH_CMAP16, DEPTH_RGB24, DEPTH_CMAP256, DEPTH_BW}},
    {FORMAT_DCX, {DEPTH_CMAP256, DEPTH_CMAP16, DEPTH_RGB24, DEPTH_CMAP256, DEPTH_BW}},
    // GIF holds palette images only.
    {FORMAT_GIF, {DEPTH_CMAP256, DEPTH_CMAP256, DEPTH_CMAP256, DEPTH_CMAP256, DEPTH_CMAP256}},
    {FORMAT_JPG, {DEPTH_ASIS, DEPTH_ASIS, DEPTH_ASIS, DEPTH_ASIS, DEPTH_ASIS}},
    {FORMAT_FAX, {DEPTH_BW, DEPTH_BW, DEPTH_BW, DEPTH_BW, DEPTH_BW}},
    // PNG keeps every kind as it is.
    {FORMAT_PNG, {DEPTH_ASIS, DEPTH_ASIS, DEPTH_ASIS, DEPTH_ASIS, DEPTH_ASIS}},
};

// The depths each format's files hold.  What the library takes but writes
// as something else is left out: the PackBits and CCITT variants outside
// TIFF (a fax file is Group 3 coded whatever is asked), "as is" where the
// format has no such write (TIFF).
struct HeldDepths {
    uint32_t format;
    std::vector<uint32_t> depths;
};

const std::vector<HeldDepths> &HeldDepthTable() {
    static const std::vector<uint32_t> bmp = {DEPTH_GRAY4, DEPTH_GRAY8, DEPTH_CMAP256, DEPTH_CMAP16,
                                              DEPTH_RGB16, DEPTH_RGB24, DEPTH_BW,      DEPTH_ASIS};
    static const std::vector<HeldDepths> table = {
        {FORMAT_BMP, bmp},
        {FORMAT_DIB, bmp},
        {FORMAT_PCX, bmp},
        {FORMAT_DCX, bmp},  // "as is" here is the library's to refuse, with its own reason
        {FORMAT_TGA, {DEPTH_GRAY8, DEPTH_CMAP256, DEPTH_RGB16, DEPTH_RGB24, DEPTH_ASIS}},
        {FORMAT_GIF, {DEPTH_GRAY4, DEPTH_GRAY8, DEPTH_CMAP256, DEPTH_ASIS}},
        {FORMAT_TIF,
         {DEPTH_GRAY4, DEPTH_GRAY8, DEPTH_GRAY8_PACKED, DEPTH_CMAP256, DEPTH_RGB24, DEPTH_BW, DEPTH_BW_G3,
          DEPTH_BW_G4}},
        {FORMAT_JPG, {DEPTH_GRAY4, DEPTH_GRAY8, DEPTH_CMAP256, DEPTH_RGB16, DEPTH_RGB24, DEPTH_ASIS}},
        {FORMAT_FAX, {DEPTH_BW, DEPTH_BW_G3}},
        // PNG has no fax compressions.
        {FORMAT_PNG,
         {DEPTH_GRAY4, DEPTH_GRAY8, DEPTH_GRAY8_PACKED, DEPTH_CMAP256, DEPTH_CMAP16, DEPTH_RGB16, DEPTH_RGB24, DEPTH_BW,
          DEPTH_ASIS}},
    };
    return table;
}

}  // namespace

bool FormatHoldsDepth(uint32_t format, uint32_t depth, std::vector<uint32_t> *held) {
    for (const HeldDepths &entry : HeldDepthTable())
        if (entry.format == format) {
            if (held) *held = entry.depths;
            for (uint32_t code : entry.depths)
                if (code == depth) return true;
            return false;
        }
    return true;
}

uint32_t DefaultDepth(uint32_t format, uint32_t kind) {
    int column;
    switch (kind) {
    case IMAGE_CMAP256: column = 0; break;
    case IMAGE_16COLOR: column = 1; break;
    case IMAGE_RGB: column = 2; break;
    case IMAGE_GRAY: column = 3; break;
    case IMAGE_BW: column = 4; break;
    default: return DEPTH_ASIS;
    }
    for (const DefaultDepths &entry : DEFAULT_DEPTHS)
        if (entry.format == format) return entry.depth[column];
    return DEPTH_ASIS;
}

}  // namespace q9cli
