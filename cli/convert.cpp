// q9img convert IN OUT [options] [operations]: read, edit in order, write.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "batch.h"
#include "commands.h"
#include "default_depths.h"
#include "names.h"
#include "operations.h"
#include "output_file.h"
#include "record_view.h"

namespace q9cli {
namespace {

const char CONVERT_HELP_HEAD[] =
    "usage: q9img convert IN OUT [options] [operations]\n"
    "       q9img convert IN... -d OUTDIR [--format NAME] [-j N] [--quiet] [options] [operations]\n"
    "\n"
    "Reads IN, applies the operations in the order given, writes OUT.\n"
    "\n"
    "Many files at once (-d):\n"
    "  -d OUTDIR          convert every IN into OUTDIR, under IN's name with the\n"
    "                     extension of --format (without it, IN's own); a file that\n"
    "                     fails is reported with its reason and the others go on\n"
    "  -j N               N files at a time, each in a worker process (default: one\n"
    "                     a core)\n"
    "  --quiet            no progress line (it is shown only on a terminal anyway)\n"
    "\n"
    "Reading (the format comes from IN's extension unless said otherwise):\n"
    "  --detect           find IN's format from its first bytes\n"
    "  --offset N         the image starts at byte N of IN (format from the\n"
    "                     extension, or --detect)\n"
    "  --page N           read page N of a DCX file (the first is 0)\n"
    "  --jpeg-read KIND   how JPEG files are read: rgb (default), palette (the\n"
    "                     library's 256 colours) or gray\n"
    "\n"
    "Writing (the format comes from OUT's extension unless --format is given):\n"
    "  --format NAME      tga, tif, pcx, gif, bmp, dib, dcx, jpg, fax, or a format code\n"
    "  --depth NAME       gray4, gray8, gray8-packbits, cmap256, cmap16, rgb16, rgb24,\n"
    "                     bw, bw-g3, bw-g4, asis, or a depth code; without it the\n"
    "                     image keeps its own kind where the format can hold it, else\n"
    "                     the nearest depth the format takes (fax: always bw)\n"
    "  --quality Q        JPEG quality, 2 (smallest) to 100 (best); default 71\n"
    "  --dither HOW       how true colour comes down to 256 colours (--to 256, or a\n"
    "                     cmap256 write): diffuse (error diffusion, the default) or none\n"
    "\n"
    "IN may be - for standard input (its format is then found from its first\n"
    "bytes), OUT - for standard output (give --format).\n"
    "\n"
    "OUT is made whole in a new file beside it and takes its name only then, so a\n"
    "failed or interrupted write leaves the old OUT as it was.  A replaced file\n"
    "keeps its owner and mode (one that cannot keep its owner is not replaced);\n"
    "its other hard links keep the old contents.  A symbolic link at OUT is\n"
    "refused: neither it nor the file it names is changed.  A FIFO or a device\n"
    "at OUT is written as it is, once the image is whole.  Writing a .dcx file\n"
    "appends a page and prints page=N, its index; a failed append leaves the\n"
    "file as it was.\n"
    "\n"
    "Operations:\n";

void PrintConvertHelp() {
    std::fputs(CONVERT_HELP_HEAD, stdout);
    for (const Operation &operation : Operations()) {
        std::string left =
            std::string(operation.option) + (operation.argument ? std::string(" ") + operation.argument : "");
        std::printf("  %-18s %s\n", left.c_str(), operation.help);
    }
}

struct ConvertRequest {
    ReadRequest read;
    std::string out;
    bool hasFormat = false;
    uint32_t format = 0;
    bool hasDepth = false;
    uint32_t depth = 0;
    int32_t quality = 0;        // 0: keep
    int32_t jpegReadKind = 41;  // 41 rgb, 42 palette, 43 gray
    std::vector<RequestedOperation> operations;
    bool batch = false;  // -d: every positional is an input
    BatchRequest many;
};

int Usage(const std::string &problem) {
    std::fprintf(stderr, "q9img convert: %s (see q9img convert --help)\n", problem.c_str());
    return 1;
}

// Parses the command line; returns -1 to go on, else the exit status.
int ParseConvert(int argc, char **argv, ConvertRequest *request) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            PrintConvertHelp();
            return 0;
        }
        if (option == "--") {
            for (++i; i < argc; ++i) positional.push_back(argv[i]);
            break;
        }
        if (option.size() < 2 || option[0] != '-') {
            positional.push_back(option);
            continue;
        }
        if (option == "--detect") {
            request->read.detect = true;
            continue;
        }
        if (option == "--quiet") {
            request->many.quiet = true;
            continue;
        }
        const Operation *operation = FindOperation(option);
        bool wantsValue = operation ? operation->argument != nullptr
                                    : (option == "--format" || option == "--depth" || option == "--page" ||
                                       option == "--offset" || option == "--quality" || option == "--jpeg-read" ||
                                       option == "--dither" || option == "-d" || option == "-j");
        if (!operation && !wantsValue) return Usage("unknown option " + option);
        std::string value;
        if (operation && operation->argumentOptional) {
            // The next word is the value only when it reads as one.
            OperationArgument probe;
            std::string ignored;
            // A negative number reads as one too, not as an option.
            const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
            bool couldBeValue = next && (next[0] != '-' || std::isdigit(static_cast<unsigned char>(next[1])));
            if (couldBeValue && operation->parse(next, &probe, &ignored)) {
                value = argv[++i];
            } else if (next &&
                       (std::isdigit(static_cast<unsigned char>(next[0])) ||
                        ((next[0] == '-' || next[0] == '+') && std::isdigit(static_cast<unsigned char>(next[1]))))) {
                // A word that starts like a number is meant as the value: say why it is not one.
                return Usage(option + " " + next + ": " + ignored);
            }
        } else if (wantsValue) {
            if (i + 1 >= argc) return Usage(option + " needs a value");
            value = argv[++i];
        }
        int64_t number = 0;
        if (operation) {
            RequestedOperation requested{operation, {}};
            std::string reason;
            if (operation->parse && !operation->parse(value, &requested.argument, &reason))
                return Usage(option + " " + value + ": " + reason);
            request->operations.push_back(requested);
        } else if (option == "--format") {
            if (!ParseFormat(value, &request->format)) return Usage("unknown format " + value);
            request->hasFormat = true;
        } else if (option == "--depth") {
            if (!ParseDepth(value, &request->depth)) return Usage("unknown depth " + value);
            request->hasDepth = true;
        } else if (option == "--page") {
            if (!ParseNumber(value, 0, 1022, &number)) return Usage("--page expects a page number from 0 to 1022");
            request->read.hasPage = true;
            request->read.page = uint32_t(number);
        } else if (option == "--offset") {
            if (!ParseNumber(value, 0, UINT32_MAX, &number)) return Usage("--offset expects a byte offset");
            request->read.hasOffset = true;
            request->read.offset = uint32_t(number);
        } else if (option == "--quality") {
            if (!ParseNumber(value, 2, 100, &number)) return Usage("--quality expects a number from 2 to 100");
            request->quality = int32_t(number);
        } else if (option == "--dither") {
            if (value == "diffuse")
                SetReductionMethod(3);
            else if (value == "none")
                SetReductionMethod(0);
            else
                return Usage("--dither expects diffuse or none");
        } else if (option == "-d") {
            if (value.empty()) return Usage("-d expects a folder");
            request->batch = true;
            request->many.outDir = value;
        } else if (option == "-j") {
            if (!ParseNumber(value, 1, 1024, &number)) return Usage("-j expects a number of workers from 1 to 1024");
            request->many.jobs = unsigned(number);
        } else if (option == "--jpeg-read") {
            if (value == "rgb")
                request->jpegReadKind = 41;
            else if (value == "palette")
                request->jpegReadKind = 42;
            else if (value == "gray")
                request->jpegReadKind = 43;
            else
                return Usage("--jpeg-read expects rgb, palette or gray");
        }
    }
    if (request->batch) {
        if (positional.empty()) return Usage("-d expects at least one input file");
        request->many.inputs = positional;
        if (request->hasFormat) request->many.extension = FormatName(request->format);
        return -1;
    }
    if (request->many.jobs || request->many.quiet) return Usage("-j and --quiet go with -d");
    if (positional.size() != 2) return Usage("expects an input and an output file");
    if (request->read.hasPage && (request->read.hasOffset || request->read.detect))
        return Usage("--page reads a DCX file and cannot go with --offset or --detect");
    request->read.path = positional[0];
    request->out = positional[1];
    return -1;
}

// The option-one value the library keeps is a compression level: 101 minus
// the quality.  Grey reading also sets the read colour to grey, without which
// the reader labels the grey rows a palette image.  The command reads JPEG
// files as they are, in true colour, unless told otherwise; the library's
// own default of 256 colours is for its callers.
void ApplyJpegOptions(const ConvertRequest &request) {
    int32_t o[8];
    q9_GetJPEGOptions(&o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7]);
    int32_t level = request.quality ? 101 - request.quality : o[0];
    int32_t readColour = request.jpegReadKind == 0 ? 0 : request.jpegReadKind == 43 ? 22 : 21;
    q9_SetJPEGOptions(level, 0, request.jpegReadKind, readColour, 0, 0, 0, 0);
}

int Write(ImageHandle image, const ConvertRequest &request) {
    const std::string &out = request.out;
    uint32_t format = request.format;
    if (!request.hasFormat) {
        format = FormatForPath(out);
        if (format == 0) {
            std::string extension = ExtensionOf(out);
            std::fprintf(stderr, "%s: %s (use --format)\n", OutputName(out).c_str(),
                         out == "-"          ? "no name to tell the format by"
                         : extension.empty() ? "no extension to tell the format by"
                                             : ("unknown extension '." + extension + "'").c_str());
            return 1;
        }
    }
    if (format == FORMAT_FIF || format == FORMAT_GD1) {
        std::fprintf(stderr, "%s: %s files can be read but not written (error 3)\n", out.c_str(),
                     FormatName(format).c_str());
        return 1;
    }
    ImageFacts facts;
    if (!ReadImageFacts(image, &facts)) {
        std::fprintf(stderr, "%s\n", WriteFailure(out, Q9_ERROR_NO_HANDLE).c_str());
        return 1;
    }
    std::vector<uint32_t> held;
    if (request.hasDepth && !FormatHoldsDepth(format, request.depth, &held)) {
        std::string names;
        for (uint32_t code : held) names += (names.empty() ? "" : ", ") + DepthName(code);
        std::fprintf(stderr, "%s: a %s file cannot hold depth %s; it holds %s (error 3)\n", OutputName(out).c_str(),
                     FormatName(format).c_str(), DepthName(request.depth).c_str(), names.c_str());
        return 1;
    }
    uint32_t depth = request.hasDepth ? request.depth : DefaultDepth(format, facts.kind);
    uint32_t fileType = Q9_FILE_TYPE(format, depth);

    // The write's own reduction to 256 colours diffuses the error; without
    // diffusion the image is reduced here first.
    ImageHandle reduced = 0;
    if (depth == DEPTH_CMAP256 && facts.kind == IMAGE_RGB && ReductionMethod() != 3) {
        reduced = q9_RGBToCMap256(image, ReductionMethod());
        if (!reduced) {
            std::fprintf(stderr, "%s\n", WriteFailure(out, Q9_ERROR_MEMORY).c_str());
            return 1;
        }
        image = reduced;
    }
    struct DestroyReduced {
        ImageHandle image;
        ~DestroyReduced() {
            if (image) q9_DestroyImage(image);
        }
    } destroyReduced{reduced};

    uint32_t page = 65535;
    auto writeAt = [&](const std::string &path) {
        return format == FORMAT_DCX ? q9_WriteEmbeddedImageFile(image, path.c_str(), 0, 0, fileType, &page)
                                    : q9_WriteImageFile(image, path.c_str(), fileType);
    };
    bool streamed = false;
    std::string problem;
    uint32_t code = WriteOutput(out, writeAt, &streamed, &problem);
    if (code != Q9_OK) {
        std::fprintf(stderr, "%s\n", problem.empty() ? WriteFailure(OutputName(out), code).c_str() : problem.c_str());
        return 1;
    }
    // Standard output carries the image itself.
    if (format == FORMAT_DCX && out != "-") std::printf("page=%u\n", page);
    return 0;
}

}  // namespace

int WriteImageAs(ImageHandle image, const std::string &out) {
    ConvertRequest request;
    request.out = out;
    // Standard output has no name to tell the format by: a BMP file goes there.
    if (out == "-") {
        request.hasFormat = true;
        request.format = FORMAT_BMP;
    }
    return Write(image, request);
}

namespace {

// One file: read, the operations in order, the write; messages printed.
int ConvertOne(const ConvertRequest &request) {
    uint32_t readFormat = 0;
    std::string message;
    ImageHandle image = ReadInput(request.read, &readFormat, &message);
    if (!image) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
    std::string failedOption, reason;
    image = ApplyOperations(image, request.operations, &failedOption, &reason);
    if (!image) {
        std::fprintf(stderr, "%s: %s failed: %s\n", request.read.path.c_str(), failedOption.c_str(), reason.c_str());
        return 1;
    }
    int status = Write(image, request);
    q9_DestroyImage(image);
    return status;
}

}  // namespace

int RunConvert(int argc, char **argv) {
    ConvertRequest request;
    int status = ParseConvert(argc, argv, &request);
    if (status >= 0) return status;
    ApplyJpegOptions(request);
    if (!request.batch) return ConvertOne(request);
    return RunBatch(request.many, [&request](const std::string &input, const std::string &out) {
        ConvertRequest one = request;
        one.read.path = input;
        one.out = out;
        return ConvertOne(one);
    });
}

}  // namespace q9cli
