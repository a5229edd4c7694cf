// q9img info FILE...: one key=value line per property, a blank line between
// files; what the headers say (every page of a TIFF or DCX file), or with
// --decode what a read of the image makes.
#include <cstdio>
#include <cstring>
#include <vector>

#include "commands.h"
#include "names.h"

namespace q9cli {
namespace {

// RunInfo prints this whole for --help or -h. The key names listed must match the format strings
// in PrintPages and PrintDecoded. --jpeg-read is described here but not parsed in RunInfo, because
// main's TakeJpegRead removes it from the arguments first.
const char INFO_HELP[] =
    "usage: q9img info [--decode] FILE...\n"
    "\n"
    "Prints what each file holds, read from its headers without decoding the\n"
    "pixels, one key=value line per property, with a blank line between files:\n"
    "  file         the file name as given\n"
    "  format       tga, tif, pcx, gif, bmp, dcx, jpg, gd1, fax (dib for a packed DIB)\n"
    "  pages        how many pages the file holds (TIFF and DCX: one or more)\n"
    "then for each page, from page=0 on:\n"
    "  page         the page's index, as convert --page takes it\n"
    "  width        pixels per row\n"
    "  height       rows\n"
    "  depth        the file's own samples as a depth name (gray4, gray8,\n"
    "               gray8-packbits, cmap256, cmap16, rgb16, rgb24, bw, bw-g3, bw-g4),\n"
    "               other when none fits (16-bit samples, alpha, CMYK)\n"
    "  compression  none, rle, rle4, rle8, bitfields, packbits, lzw, deflate,\n"
    "               ccitt-rle, group3, group4, jpeg, jpeg-progressive, other (N)\n"
    "  bits         bits per pixel in the file\n"
    "  kind         the image kind a read makes: cmap256, 16color, rgb, gray, bw\n"
    "               (unsupported for a variant the reader refuses)\n"
    "  colors       palette entries the file carries (0 without a palette)\n"
    "  xres, yres   the resolution as the file gives it, 0 when it gives none\n"
    "  resunit      its unit: dpi, dpcm, ppm (pixels per metre, BMP), aspect (no\n"
    "               unit: the pixels' shape only) or none\n"
    "  transparent  the transparent colour as #rrggbb, or none\n"
    "Fax and GD1 files carry no header to speak of: they are read to be described.\n"
    "\n"
    "  --decode          read each image instead and print what the library holds:\n"
    "                    file, format, depth (the variant read), width, height,\n"
    "                    kind, bits (1, 8 or 24), colors, xres and yres in pixels\n"
    "                    per metre, transparent\n"
    "  --jpeg-read KIND  how JPEG files are read: rgb (default), palette or gray\n"
    "\n"
    "A file that cannot be read is reported on standard error; the exit status\n"
    "is then 1, after the other files have been shown.\n";

// The colour is read as 0xRRGGBB: 0xFF8000 prints as #ff8000. When given is false the colour is
// not looked at.
std::string Transparent(bool given, uint32_t color) {
    if (!given) return "none";
    char text[16];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", (color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
    return text;
}

// Hundredths as a decimal: 30000 is 300, 2835 is 28.35.
std::string Hundredths(uint32_t value) {
    // The longest result comes from 4294967295, which prints as 42949672.95: eleven characters and
    // the terminator, well within the buffer.
    char text[24];
    // The three cases drop trailing zeros: 2800 prints as 28, 2840 as 28.4 and 2805 as 28.05. The
    // last case needs the %02u padding, or 2805 would read as 28.5.
    if (value % 100 == 0)
        std::snprintf(text, sizeof text, "%u", value / 100);
    else if (value % 10 == 0)
        std::snprintf(text, sizeof text, "%u.%u", value / 100, value % 100 / 10);
    else
        std::snprintf(text, sizeof text, "%u.%02u", value / 100, value % 100);
    return text;
}

// The list must not be empty, since the format and page count of the whole file are taken from its
// first entry. RunInfo calls this only after InspectInput has succeeded.
void PrintPages(const std::string &path, const std::vector<Q9ImageInfo> &pages) {
    std::printf("file=%s\nformat=%s\npages=%u\n", path.c_str(), FormatName(pages.front().format).c_str(),
                pages.front().pageCount);
    // A depth of 0 prints as "other" and a kind of 0 as "unsupported", so neither reaches the name
    // tables. The c_str pointers refer to temporary strings, which live until the printf call has
    // ended.
    for (const Q9ImageInfo &info : pages)
        std::printf(
            "page=%u\nwidth=%u\nheight=%u\ndepth=%s\ncompression=%s\nbits=%u\nkind=%s\ncolors=%u\nxres=%s\nyres=%s\n"
            "resunit=%s\ntransparent=%s\n",
            info.page, info.width, info.height, info.depth ? DepthName(info.depth).c_str() : "other",
            CompressionName(info.compression, info.fileCompression).c_str(), info.bitsPerPixel,
            info.kind ? KindName(info.kind).c_str() : "unsupported", info.colorCount,
            Hundredths(info.xResolution).c_str(), Hundredths(info.yResolution).c_str(),
            ResolutionUnitName(info.resolutionUnit).c_str(),
            Transparent(info.hasTransparency != 0, info.transparentColor).c_str());
}

// What the library holds once the image is read.
void PrintDecoded(const std::string &path, ImageHandle image, uint32_t readFormat) {
    // Fetched before the getters below are called, as one word that carries both format and depth.
    uint32_t lastRead = q9_GetLastReadFormat();
    std::string format, depth;
    if (readFormat == FORMAT_FAX) {
        // The fax reader reports no format; a fax page is always bilevel.
        format = FormatName(FORMAT_FAX);
        depth = DepthName(DEPTH_BW);
    } else {
        // The low byte is the depth and the bits above it are the format: 0x0203 would split into
        // format 2 and depth 3.
        format = FormatName((lastRead >> 8) & 0xFFFFFF);
        depth = DepthName(lastRead & 0xFF);
    }
    uint32_t color = 0;
    // A return of 0 means the image has a transparent colour. The preset 0 keeps the variable
    // defined in the other case, where Transparent prints "none" without using it.
    const bool transparent = q9_GetImageTransparencyColor(image, &color) == 0;
    // The two resolution setters serve as getters here: they are called with -1 and what they
    // return is printed. It is printed with %d because the value is signed, while the header path
    // prints its resolutions through Hundredths.
    std::printf(
        "file=%s\nformat=%s\ndepth=%s\nwidth=%u\nheight=%u\nkind=%s\nbits=%u\ncolors=%u\n"
        "xres=%d\nyres=%d\ntransparent=%s\n",
        path.c_str(), format.c_str(), depth.c_str(), q9_GetImageWidth(image), q9_GetImageFullHeight(image),
        KindName(q9_GetImageKind(image)).c_str(), q9_GetImageBitsPerPixel(image), q9_GetImageColorCount(image),
        q9_SetImageXResolution(image, -1), q9_SetImageYResolution(image, -1), Transparent(transparent, color).c_str());
}

}  // namespace

// argv[0] is the word "info" itself, so parsing starts at 1. All arguments are parsed before a
// file is opened, so an unknown option ends the command with nothing printed on standard output,
// and --decode applies to every file wherever it stands among them. A file that fails sets the
// status to 1 but does not stop the loop.
int RunInfo(int argc, char **argv) {
    std::vector<std::string> files;
    bool decode = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(INFO_HELP, stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--decode")) {
            decode = true;
            continue;
        }
        // Everything after "--" is a file name, even if it begins with a dash: "-- --decode" names
        // a file called --decode. The inner loop uses up the rest of the arguments, so the break
        // ends parsing.
        if (!std::strcmp(argv[i], "--")) {
            for (++i; i < argc; ++i) files.push_back(argv[i]);
            break;
        }
        // A lone "-" is not taken for an option and goes on to the file list.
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
    // Stays true until a file has been shown, so a failed file leaves no stray blank line: if the
    // first of three files fails, only one blank line is printed, between the other two.
    bool first = true;
    for (const std::string &path : files) {
        if (decode) {
            uint32_t format = 0;
            ImageHandle image = ReadNamedInput(path, &format);
            if (!image) {
                status = 1;
                continue;
            }
            if (!first) std::fputs("\n", stdout);
            first = false;
            PrintDecoded(path, image, format);
            // The handle belongs to this loop and is released once its properties are printed, so
            // only one image is held at a time.
            q9_DestroyImage(image);
            continue;
        }
        std::vector<Q9ImageInfo> pages;
        std::string message;
        if (!InspectInput(path, &pages, &message)) {
            // Standard output may be buffered, so it is flushed first. When both streams go to the
            // same place, the message then follows the descriptions of the earlier files.
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", message.c_str());
            status = 1;
            continue;
        }
        if (!first) std::fputs("\n", stdout);
        first = false;
        PrintPages(path, pages);
    }
    return status;
}

}  // namespace q9cli
