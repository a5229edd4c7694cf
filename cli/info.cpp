// q9img info FILE...: one key=value line per property, a blank line between files.
#include <cstdio>
#include <cstring>
#include <vector>

#include "commands.h"
#include "names.h"
#include "record_view.h"

namespace q9cli {
namespace {

// Reads the named files one at a time and prints a record for each that can be read. A record
// draws on two sources: the image itself, and the library's note of the last format read.
// PrintInfo must therefore run before the next file is opened. A file that fails is skipped and
// only changes the exit status.
const char INFO_HELP[] =
    "usage: q9img info FILE...\n"
    "\n"
    "Reads each file (the format comes from its extension) and prints one\n"
    "key=value line per property, with a blank line between files:\n"
    "  file         the file name as given\n"
    "  format       the format the reader reports (tga, tif, pcx, gif, bmp, jpg, gd1, fax;\n"
    "               dib for a packed DIB, a .dib file without the BMP file header)\n"
    "  depth        the variant read (gray4, gray8, cmap256, cmap16, rgb16, rgb24, bw, ...)\n"
    "  width        pixels per row\n"
    "  height       rows\n"
    "  kind         the image kind held: cmap256, 16color, rgb, gray or bw\n"
    "  bits         bits per pixel of the image held: 1, 8 or 24\n"
    "  colors       meaningful palette entries (0 for rgb)\n"
    "  xres, yres   resolutions from the file (BMP: pixels per metre), 0 when none\n"
    "  transparent  the transparent colour as #rrggbb, or none\n"
    "\n"
    "A file that cannot be read is reported on standard error; the exit status\n"
    "is then 1, after the other files have been shown.\n";

void PrintInfo(const std::string &path, ImageHandle image, uint32_t readFormat) {
    ImageFacts facts;
    ReadImageFacts(image, &facts);
    uint32_t lastRead = q9_GetLastReadFormat();
    std::string format, depth;
    if (readFormat == FORMAT_FAX) {
        // The fax reader reports no format; a fax page is always bilevel.
        format = FormatName(FORMAT_FAX);
        depth = DepthName(DEPTH_BW);
    } else {
        // The library packs both codes into one number, the depth in the low 8 bits and the format
        // above them: 0x0502 splits into format 5 and depth 2.
        format = FormatName((lastRead >> 8) & 0xFFFFFF);
        depth = DepthName(lastRead & 0xFF);
    }
    uint32_t color = 0;
    char transparent[16] = "none";
    // A result of 0 means there is a transparent colour; otherwise "none" stays. Red is in bits 16
    // to 23, so 0xFF8000 prints as #ff8000.
    if (q9_GetImageTransparencyColor(image, &color) == 0)
        std::snprintf(transparent, sizeof transparent, "#%02x%02x%02x", (color >> 16) & 0xFF, (color >> 8) & 0xFF,
                      color & 0xFF);
    // The resolutions are the return values of the two setters, called with -1 in place of a new
    // resolution.
    std::printf(
        "file=%s\nformat=%s\ndepth=%s\nwidth=%u\nheight=%u\nkind=%s\nbits=%u\ncolors=%u\n"
        "xres=%d\nyres=%d\ntransparent=%s\n",
        path.c_str(), format.c_str(), depth.c_str(), facts.width, facts.height, KindName(facts.kind).c_str(),
        q9_GetImageBitsPerPixel(image), facts.colorCount, q9_SetImageXResolution(image, -1),
        q9_SetImageYResolution(image, -1), transparent);
}

}  // namespace

// All arguments are examined before the first read, so an unknown option or --help anywhere before
// -- means no file is shown.
int RunInfo(int argc, char **argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(INFO_HELP, stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--")) {
            for (++i; i < argc; ++i) files.push_back(argv[i]);
            break;
        }
        // A lone - passes this test and is kept as a name, for standard input.
        if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "q9img info: unknown option %s (see q9img info --help)\n", argv[i]);
            return 1;
        }
        files.push_back(argv[i]);
    }
    if (files.empty()) {
        std::fputs("q9img info: no file given (see q9img info --help)\n", stderr);
        return 1;
    }
    int status = 0;
    // Stays true until a record is printed, not merely until a file is tried. If the first of
    // three files fails, the output holds two records with one blank line between them and none at
    // the top.
    bool first = true;
    for (const std::string &path : files) {
        uint32_t format = 0;
        ImageHandle image = ReadNamedInput(path, &format);
        if (!image) {
            // ReadNamedInput has already printed the message. The status stays 1 even when later
            // files succeed.
            status = 1;
            continue;
        }
        if (!first) std::fputs("\n", stdout);
        first = false;
        PrintInfo(path, image, format);
        // Freed inside the loop, so only one image is held at a time however many files are named.
        q9_DestroyImage(image);
    }
    return status;
}

}  // namespace q9cli
