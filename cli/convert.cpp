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

namespace q9cli {
namespace {

// Ends with the "Operations:" heading because PrintConvertHelp adds the list from the table of
// operations; a new operation needs no change here.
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
    "  --page N           read page N of a TIFF or DCX file (the first is 0);\n"
    "                     without it a file of several pages gives its first,\n"
    "                     and a line on standard error says so\n"
    "  --jpeg-read KIND   how JPEG files are read: rgb (default), palette (the\n"
    "                     library's 256 colours) or gray\n"
    "\n"
    "Writing (the format comes from OUT's extension unless --format is given):\n"
    "  --format NAME      tga, tif, pcx, gif, bmp, dib, dcx, jpg, fax, png, or a format code\n"
    "  --depth NAME       gray4, gray8, gray8-packbits, cmap256, cmap16, rgb16, rgb24,\n"
    "                     bw, bw-g3, bw-g4, asis, or a depth code; without it the\n"
    "                     image keeps its own kind where the format can hold it, else\n"
    "                     the nearest depth the format takes (fax: always bw)\n"
    "  --quality Q        JPEG quality, 2 (smallest) to 100 (best); default 71\n"
    "  --append           add the image as a new last page of OUT, a TIFF or DCX\n"
    "                     file (made when there is none), and print page=N\n"
    "  --level N          PNG deflate level, 1 (fastest) to 9 (smallest); default 2\n"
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
    "at OUT is written as it is, once the image is whole; a FIFO that nobody\n"
    "reads is refused at once.  Writing a .dcx file\n"
    "appends a page and prints page=N, its index; a failed append leaves the\n"
    "file as it was.\n"
    "\n"
    "Operations:\n";

void PrintConvertHelp() {
    std::fputs(CONVERT_HELP_HEAD, stdout);
    for (const Operation &operation : Operations()) {
        // Option and argument name are joined first so that both are padded together to 18
        // columns; a longer pair is printed whole and pushes its help text to the right.
        std::string left =
            std::string(operation.option) + (operation.argument ? std::string(" ") + operation.argument : "");
        std::printf("  %-18s %s\n", left.c_str(), operation.help);
    }
}

// All that one command line asks for. With -d, read.path and out stay empty here: RunConvert fills
// them in a copy of the request for each file. The has... flags tell an option that was given from
// one left at its default, since 0 is a valid page and offset.
struct ConvertRequest {
    ReadRequest read;
    std::string out;
    bool hasFormat = false;
    uint32_t format = 0;
    bool hasDepth = false;
    uint32_t depth = 0;
    int32_t quality = 0;  // 0: keep
    bool append = false;  // a page added to OUT
    std::vector<RequestedOperation> operations;
    bool hasFormatOption = true;  // false for the commands that write by the name alone
    bool batch = false;           // -d: every positional is an input
    BatchRequest many;
};

// Returns the exit status 1, so that the parser can report a problem and leave in one statement.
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
        // Everything after "--" is a file name, even when it starts with a dash.
        if (option == "--") {
            for (++i; i < argc; ++i) positional.push_back(argv[i]);
            break;
        }
        // A lone "-" is a file name (standard input or output), and an empty argument counts as
        // one too; neither is looked up as an option.
        if (option.size() < 2 || option[0] != '-') {
            positional.push_back(option);
            continue;
        }
        if (option == "--detect") {
            request->read.detect = true;
            continue;
        }
        if (option == "--append") {
            request->append = true;
            continue;
        }
        if (option == "--quiet") {
            request->many.quiet = true;
            continue;
        }
        // Operations are looked up before the options that take a value, so an operation with the
        // same name as one of those would win.
        const Operation *operation = FindOperation(option);
        bool wantsValue = operation ? operation->argument != nullptr
                                    : (option == "--format" || option == "--depth" || option == "--page" ||
                                       option == "--offset" || option == "--quality" || option == "--level" ||
                                       option == "--dither" || option == "-d" || option == "-j");
        if (!operation && !wantsValue) return Usage("unknown option " + option);
        std::string value;
        // An optional argument is tried with the operation's own parser, so such an operation must
        // have one. A following word that neither parses nor starts like a number is left for the
        // next turn of the loop, as a file name or an option. The operation is then parsed below
        // with an empty value.
        if (operation && operation->argumentOptional) {
            // The next word is the value only when it reads as one.
            OperationArgument probe;
            std::string ignored;
            // A negative number reads as one too, not as an option.
            const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
            // "-5" may be a value, while "--page" or a lone "-" may not, because the character
            // after the dash must be a digit.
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
            // A required value is taken as it stands, even if it looks like an option: "--format
            // --depth" fails with --depth as an unknown format.
            if (i + 1 >= argc) return Usage(option + " needs a value");
            value = argv[++i];
        }
        int64_t number = 0;
        if (operation) {
            // Kept in command-line order, which is the order ApplyOperations receives; the same
            // operation may be given more than once.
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
            // Pages count from 0, so the highest index is one less than the most pages a file may
            // have.
            if (!ParseNumber(value, 0, Q9_MOST_TIFF_PAGES - 1, &number))
                return Usage("--page expects a page number from 0 to " + std::to_string(Q9_MOST_TIFF_PAGES - 1));
            request->read.hasPage = true;
            request->read.page = uint32_t(number);
        } else if (option == "--offset") {
            // number is 64 bits wide, so the whole range up to 4294967295 is checked before it is
            // narrowed to 32 bits.
            if (!ParseNumber(value, 0, UINT32_MAX, &number)) return Usage("--offset expects a byte offset");
            request->read.hasOffset = true;
            request->read.offset = uint32_t(number);
        } else if (option == "--quality") {
            // The limits keep 101 minus the quality within 1 to 99: quality 100 gives 1 and
            // quality 2 gives 99. The result is never 0, which tells ApplyJpegRead to leave the
            // level alone.
            if (!ParseNumber(value, 2, 100, &number)) return Usage("--quality expects a number from 2 to 100");
            request->quality = int32_t(number);
        } else if (option == "--level") {
            if (!ParseNumber(value, 1, 9, &number)) return Usage("--level expects a number from 1 to 9");
            // Takes effect at once as library state, not through the request. With -d the parsing
            // is over before the workers are forked, so they inherit it.
            q9_SetPNGOptions(int32_t(number));
        } else if (option == "--dither") {
            // Also set at once for the whole process. Write asks for the method again, and reduces
            // the image itself whenever it is not 3.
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
            // At least 1, so that 0 can go on meaning "not given": RunBatch then starts one worker
            // a core, and the check below knows that -j was absent.
            if (!ParseNumber(value, 1, 1024, &number)) return Usage("-j expects a number of workers from 1 to 1024");
            request->many.jobs = unsigned(number);
        }
    }
    // The mode is decided only after the whole line is read, so -d may stand before, between or
    // after the inputs.
    if (request->batch) {
        if (positional.empty()) return Usage("-d expects at least one input file");
        request->many.inputs = positional;
        // The format's name becomes the extension of every output. Without --format the extension
        // stays empty, each output keeps its input's own, and Write finds the format from that,
        // file by file.
        if (request->hasFormat) request->many.extension = FormatName(request->format);
        return -1;
    }
    // Reached only without -d, where these two would have no effect; they are refused rather than
    // ignored.
    if (request->many.jobs || request->many.quiet) return Usage("-j and --quiet go with -d");
    if (positional.size() != 2) return Usage("expects an input and an output file");
    request->read.path = positional[0];
    request->out = positional[1];
    return -1;
}

// The option-one value the library keeps is a compression level: 101 minus
// the quality.  How JPEG files are read is every command's --jpeg-read.
void ApplyJpegOptions(const ConvertRequest &request) { ApplyJpegRead(request.quality ? 101 - request.quality : 0); }

// Settles the format, then the depth, and refuses what cannot be written before OUT is touched.
// After that it either appends a page or writes the file through WriteOutput. The image stays the
// caller's, on success and on failure; only a reduced copy made here is destroyed here. Returns 0,
// or 1 with the message printed.
int Write(ImageHandle image, const ConvertRequest &request) {
    const std::string &out = request.out;
    uint32_t format = request.format;
    if (!request.hasFormat) {
        format = FormatForPath(out);
        if (format == 0) {
            std::string extension = ExtensionOf(out);
            // The strings made inside this call live until it returns, so the pointers from
            // c_str() hold long enough to be printed.
            std::fprintf(stderr, "%s: %s (%s)\n", OutputName(out).c_str(),
                         out == "-"          ? "no name to tell the format by"
                         : extension.empty() ? "no extension to tell the format by"
                                             : ("unknown extension '." + extension + "'").c_str(),
                         request.hasFormatOption ? "use --format"
                                                 : "the name's extension gives the format: .bmp, .png, .tif...");
            return 1;
        }
    }
    // Checked after both ways of choosing the format, so these are refused whether they come from
    // --format or from OUT's extension.
    if (format == FORMAT_FIF || format == FORMAT_GD1) {
        std::fprintf(stderr, "%s: %s files can be read but not written (error 3)\n", out.c_str(),
                     FormatName(format).c_str());
        return 1;
    }
    const uint32_t kind = q9_GetImageKind(image);
    if (kind == 0) {
        std::fprintf(stderr, "%s\n", WriteFailure(out, Q9_ERROR_NO_HANDLE).c_str());
        return 1;
    }
    if (request.append && format != FORMAT_TIF && format != FORMAT_DCX) {
        std::fprintf(stderr, "%s: --append adds pages to TIFF and DCX files only (error 3)\n", out.c_str());
        return 1;
    }
    // The append call below is given OUT directly as a path and does not go through WriteOutput,
    // so "-" has to be stopped here.
    if (request.append && out == "-") {
        std::fprintf(stderr, "q9img convert: --append adds a page to a file, not to standard output\n");
        return 1;
    }
    std::vector<uint32_t> held;
    // Only a depth the user asked for is checked; held then receives the depths the format does
    // take, for the message. Without --depth, DefaultDepth chooses from the format and the image's
    // kind.
    if (request.hasDepth && !FormatHoldsDepth(format, request.depth, &held)) {
        std::string names;
        for (uint32_t code : held) names += (names.empty() ? "" : ", ") + DepthName(code);
        std::fprintf(stderr, "%s: a %s file cannot hold depth %s; it holds %s (error 3)\n", OutputName(out).c_str(),
                     FormatName(format).c_str(), DepthName(request.depth).c_str(), names.c_str());
        return 1;
    }
    uint32_t depth = request.hasDepth ? request.depth : DefaultDepth(format, kind);
    // The library takes format and depth together as one file type code.
    uint32_t fileType = Q9_FILE_TYPE(format, depth);

    // The write's own reduction to 256 colours diffuses the error; without
    // diffusion the image is reduced here first.
    ImageHandle reduced = 0;
    if (depth == DEPTH_CMAP256 && kind == IMAGE_RGB && ReductionMethod() != 3) {
        reduced = q9_RGBToCMap256(image, ReductionMethod());
        if (!reduced) {
            std::fprintf(stderr, "%s\n", WriteFailure(out, Q9_ERROR_MEMORY).c_str());
            return 1;
        }
        // Only the local handle changes: the rest of the function writes the reduced copy, while
        // the caller still holds and destroys the original.
        image = reduced;
    }
    // Destroys the reduced copy on every return from here on, failed writes included; when no
    // reduction was made the handle is 0 and nothing happens.
    struct DestroyReduced {
        ImageHandle image;
        ~DestroyReduced() {
            if (image) q9_DestroyImage(image);
        }
    } destroyReduced{reduced};

    // Filled in by the append and DCX calls, and printed only after one of them has succeeded.
    uint32_t page = 65535;
    // Adding a page needs the existing file, so OUT itself is passed to the library instead of a
    // path chosen by WriteOutput.
    if (request.append) {
        uint32_t code = q9_AppendImageFile(image, out.c_str(), fileType, &page);
        if (code != Q9_OK) {
            std::fprintf(stderr, "%s\n", WriteFailure(out, code).c_str());
            return 1;
        }
        std::printf("page=%u\n", page);
        return 0;
    }
    // Writes to the path it is handed, which need not be OUT, as WriteOutput makes the file under
    // another name first. DCX has a call of its own because that one also reports the page index.
    auto writeAt = [&](const std::string &path) {
        return format == FORMAT_DCX ? q9_WriteEmbeddedImageFile(image, path.c_str(), 0, 0, fileType, &page)
                                    : q9_WriteImageFile(image, path.c_str(), fileType);
    };
    bool streamed = false;
    std::string problem;
    uint32_t code = WriteOutput(out, writeAt, &streamed, &problem);
    if (code != Q9_OK) {
        // WriteOutput's own explanation goes first when it gives one; otherwise the message is
        // made from the error code.
        std::fprintf(stderr, "%s\n", problem.empty() ? WriteFailure(OutputName(out), code).c_str() : problem.c_str());
        return 1;
    }
    // Standard output carries the image itself.
    if (format == FORMAT_DCX && out != "-") std::printf("page=%u\n", page);
    return 0;
}

}  // namespace

// Uses an otherwise default request, so the depth follows from the format and the image's kind.
// Clearing hasFormatOption changes the hint for an unknown extension, since commands such as paste
// have no --format to suggest.
int WriteImageAs(ImageHandle image, const std::string &out) {
    ConvertRequest request;
    request.out = out;
    request.hasFormatOption = false;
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
    // A file of several pages gave its first: say so, and how to have another.
    if (!request.read.hasPage && !request.read.hasOffset && !request.read.detect) {
        // The count is 1 for a file whose pages cannot be counted, so the notice appears only when
        // there really are further pages.
        const uint32_t pages = PageCountOf(request.read.path);
        if (pages > 1)
            std::fprintf(stderr, "%s: page 0 of %u pages converted (--page N for another)\n", request.read.path.c_str(),
                         pages);
    }
    std::string failedOption, reason;
    // The handle is replaced by the one returned, so only that one is destroyed below; on failure
    // it is 0 and nothing is left to destroy here.
    image = ApplyOperations(image, request.operations, &failedOption, &reason);
    if (!image) {
        std::fprintf(stderr, "%s: %s failed: %s\n", request.read.path.c_str(), failedOption.c_str(), reason.c_str());
        return 1;
    }
    // The status is kept until the image has been destroyed, so a failed write frees it too.
    int status = Write(image, request);
    q9_DestroyImage(image);
    return status;
}

}  // namespace

// Parsing returns -1 to go on; 0 (help shown) or 1 (bad usage) ends the command. The JPEG settings
// are process-wide and so must be applied before RunBatch forks, for the workers to inherit them.
int RunConvert(int argc, char **argv) {
    ConvertRequest request;
    int status = ParseConvert(argc, argv, &request);
    if (status >= 0) return status;
    ApplyJpegOptions(request);
    if (!request.batch) return ConvertOne(request);
    return RunBatch(request.many, [&request](const std::string &input, const std::string &out) {
        // Each file gets its own copy of the request, with the same options and operations and
        // only the two paths changed, so nothing carries over from one file to the next.
        ConvertRequest one = request;
        one.read.path = input;
        one.out = out;
        return ConvertOne(one);
    });
}

}  // namespace q9cli
