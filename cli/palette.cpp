// q9img palette IN... -o PALETTE.bmp: one palette for several images, saved
// as a 16 x 16 swatch of its 256 colours (position y x 16 + x at column x,
// row y); and convert --remap, which re-expresses an 8-bit image in the
// palette of another file.
#include <cstdio>
#include <cstring>
#include <vector>

#include "commands.h"
#include "image_facts.h"
#include "operations.h"

namespace q9cli {
namespace {

// SwatchOf lays the pixels out in the order promised here, so the two must change together:
// position 37 is pixel (5, 2).
const char PALETTE_HELP[] =
    "usage: q9img palette IN... -o PALETTE [--every-pixel] [--reserve-system]\n"
    "\n"
    "Makes one 256-colour palette that suits all the images (those of 8 and 24\n"
    "bits per pixel; bilevel images add no colours) and writes it to PALETTE as\n"
    "a 16 x 16 image, one pixel per colour, in the order of the palette: the\n"
    "colour at position N is pixel (N mod 16, N / 16).  The format comes from\n"
    "PALETTE's extension (bmp, pcx, gif, tif, tga ...).  q9img convert --remap\n"
    "PALETTE re-expresses another 8-bit image in these colours.\n"
    "\n"
    "  -o PALETTE         the swatch to write (- : a BMP file on standard output)\n"
    "  --every-pixel      take every pixel of every image (default: every fourth\n"
    "                     pixel of every fourth row, much faster, nearly as good)\n"
    "  --reserve-system   leave the system's 20 reserved colours at positions 0-9\n"
    "                     and 246-255 (the screen's own on an 8-bit screen)\n"
    "  --jpeg-read KIND   how JPEG files are read: rgb (default), palette or gray\n";

// Flags of q9_CreateMultiImagePalette.
constexpr uint32_t EVERY_PIXEL = 4;
constexpr uint32_t RESERVE_SYSTEM = 0x80;

// Releases the inputs on each way out of RunPalette, including when a later file can't be read.
// Copying it would destroy the same handles twice.
struct Images {
    std::vector<ImageHandle> handles;
    ~Images() {
        for (ImageHandle image : handles) q9_DestroyImage(image);
    }
};

// A 256-colour image of 16 x 16 pixels, pixel (x, y) the colour at y x 16 + x,
// made from a packed DIB in memory.
ImageHandle SwatchOf(HPALETTE palette) {
    // Fewer than 256 entries counts as failure, so a shorter palette gives no swatch.
    PALETTEENTRY entries[256] = {};
    if (GetPaletteEntries(palette, 0, 256, entries) != 256) return 0;
    // The colour table must follow the header directly, as in a BITMAPINFO. Zeroed fields have
    // meaning too: biCompression 0 is uncompressed, and biClrUsed 0 means a full 256 colours at 8
    // bits.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colors[256];
    } info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = 16;
    info.header.biHeight = -16;  // top row first, as the pixels are numbered
    info.header.biPlanes = 1;
    info.header.biBitCount = 8;
    for (int i = 0; i < 256; ++i) info.colors[i] = RGBQUAD{entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
    // DIB rows are padded to 4 bytes; 16 one-byte pixels need no padding, so 256 bytes hold the 16
    // rows exactly.
    uint8_t bits[256];
    for (int i = 0; i < 256; ++i) bits[i] = uint8_t(i);
    return q9_CopyBmiAndBitsToImage(reinterpret_cast<const BITMAPINFO *>(&info), bits, nullptr);
}

int Usage(const std::string &problem) {
    std::fprintf(stderr, "q9img palette: %s (see q9img palette --help)\n", problem.c_str());
    return 1;
}

}  // namespace

// Returns 0 for help, 1 for a bad command line or a failed step, and otherwise what WriteImageAs
// returns. Parsing finishes before the first file is read, and a repeated -o replaces the earlier
// one.
int RunPalette(int argc, char **argv) {
    std::vector<std::string> inputs;
    std::string out;
    uint32_t flags = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(PALETTE_HELP, stdout);
            return 0;
        }
        if (option == "--every-pixel") {
            flags |= EVERY_PIXEL;
        } else if (option == "--reserve-system") {
            flags |= RESERVE_SYSTEM;
        } else if (option == "-o" || option == "--output") {
            if (i + 1 >= argc) return Usage("-o needs a file");
            // The next argument is taken as it is, so -o - reaches WriteImageAs as -.
            out = argv[++i];
        } else if (option == "--") {
            for (++i; i < argc; ++i) inputs.push_back(argv[i]);
        } else if (option.size() > 1 && option[0] == '-') {
            // A lone - is one character long, so it doesn't come here but is kept as an input.
            return Usage("unknown option " + option);
        } else {
            inputs.push_back(option);
        }
    }
    if (inputs.empty()) return Usage("no image given");
    if (out.empty()) return Usage("no output given (-o PALETTE)");

    Images images;
    for (const std::string &path : inputs) {
        uint32_t format = 0;
        ImageHandle image = ReadNamedInput(path, &format);
        if (!image) return 1;
        images.handles.push_back(image);
    }
    HPALETTE palette = q9_CreateMultiImagePalette(images.handles.data(), uint32_t(images.handles.size()), flags);
    if (!palette) {
        std::fprintf(stderr,
                     "q9img palette: the palette could not be made (out of memory, or an image could not be read)\n");
        return 1;
    }
    ImageHandle swatch = SwatchOf(palette);
    // SwatchOf copies the colours out of the palette, so the palette can be deleted before the
    // result is checked.
    DeleteObject(palette);
    if (!swatch) {
        std::fprintf(stderr, "q9img palette: the swatch image could not be made (out of memory)\n");
        return 1;
    }
    int status = WriteImageAs(swatch, out);
    q9_DestroyImage(swatch);
    return status;
}

// Only an empty name is refused here; the file is opened when the operation runs, so a missing one
// is reported after earlier steps have been applied.
bool ParsePaletteFile(const std::string &text, OperationArgument *argument, std::string *reason) {
    if (text.empty()) {
        *reason = "expects the file whose palette to use";
        return false;
    }
    argument->word = text;
    return true;
}

ImageHandle RemapToPaletteFile(ImageHandle image, const OperationArgument &argument, std::string *reason) {
    ReadRequest request;
    request.path = argument.word;
    uint32_t format = 0;
    ImageHandle source = ReadInput(request, &format, reason);
    if (!source) return 0;
    // The palette file's colours, as many as it counts.
    PALETTEENTRY entries[256];
    RGBQUAD colors[256];
    // Another depth gives count 0 as well, so both cases share one message below. The colours are
    // copied out, which lets the source be destroyed before that test.
    uint32_t count = q9_GetImageBitsPerPixel(source) == 8 ? q9_GetImagePalette(source, colors, 256) : 0;
    // RGBQUAD stores blue first and PALETTEENTRY red first, so the channels are moved by name, not
    // copied as bytes.
    for (uint32_t i = 0; i < count; ++i) entries[i] = {colors[i].rgbRed, colors[i].rgbGreen, colors[i].rgbBlue, 0};
    q9_DestroyImage(source);
    if (count == 0) {
        *reason = argument.word + " is not an 8-bit image with a palette (make one with q9img palette)";
        return 0;
    }
    // LOGPALETTE already holds one entry, so the buffer is one entry larger than needed: 1032
    // bytes for 256 colours, of which 1028 are used.
    std::vector<uint8_t> logical(sizeof(LOGPALETTE) + count * sizeof(PALETTEENTRY));
    LOGPALETTE *header = reinterpret_cast<LOGPALETTE *>(logical.data());
    header->palVersion = 0x300;
    header->palNumEntries = WORD(count);
    std::memcpy(header->palPalEntry, entries, count * sizeof(PALETTEENTRY));
    HPALETTE palette = CreatePalette(header);
    if (!palette) {
        *reason = "the palette could not be made (out of memory)";
        return 0;
    }
    int32_t result = q9_ReplaceImagePalette(image, palette, 0);
    // Deleted before the result is examined, so the three returns need no cleanup. On failure the
    // image stays with ApplyOperations, which destroys it.
    DeleteObject(palette);
    switch (result) {
    case 0: return image;
    case 2: *reason = "the image is not an 8-bit image (use --to 256 first)"; return 0;
    default: *reason = "the image could not be changed"; return 0;
    }
}

}  // namespace q9cli
