// q9img print IN... -o OUT.pdf: every input image (every page of a DCX file)
// printed on a page of its own through the library's printing calls.
#include <strings.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "image_facts.h"
#include "names.h"
#include "output_file.h"

namespace q9cli {
namespace {

const char PRINT_HELP[] =
    "usage: q9img print IN... -o OUT.pdf [OPTIONS]\n"
    "\n"
    "Prints each input image on a page of its own (each page of a TIFF or DCX\n"
    "file on a page of its own) and writes the job as one PDF file.  Positions and sizes\n"
    "are in hundredths of an inch from the sheet's top left corner.\n"
    "\n"
    "Options:\n"
    "  -o OUT.pdf                 the file to write (the printer's port); - for\n"
    "                             standard output\n"
    "  --printer \"NAME,DRIVER,PORT\" the printer, as [windows] device= names it in\n"
    "                             the profile; -o, when given, replaces PORT\n"
    "  --printer QUEUE            the CUPS queue QUEUE (default: CUPS's default\n"
    "                             destination); job=ID says the job's id\n"
    "  --jpeg Q                   store true-colour images as JPEG of quality Q\n"
    "                             (1 to 100; default: losslessly)\n"
    "  --title TEXT               the document's title (default: the first\n"
    "                             input's file name)\n"
    "  --pages LIST               print only these pages of the job, counted from\n"
    "                             1 as a print dialog counts them: 2-3, 1,4,6-9\n"
    "  --paper Letter|A4|Legal    the sheet (default Letter)\n"
    "  --dpi N                    the printer's resolution, 72 to 2400 (default 300)\n"
    "  --at L,T                   the image's top left corner\n"
    "  --size W,H                 the image's size; a 0 follows from the other,\n"
    "                             keeping the image's proportions\n"
    "  --jpeg-read KIND           how JPEG files are read: rgb (default: true\n"
    "                             colour, printed as such), palette or gray\n"
    "\n"
    "Without --size the image is made as large as fits inside half-inch margins\n"
    "(from --at to the far margins when --at is given) keeping its proportions,\n"
    "and without --at it is centred there.  Without -o and --printer the job goes\n"
    "to the default printer of the profile ($Q9_PROFILE, default\n"
    "~/.config/q9img/win.ini, [windows] device=NAME,DRIVER,PORT).  The printer\n"
    "here is the PDF driver, whose port is the path of the PDF file, or the CUPS\n"
    "driver, whose port names a CUPS queue; without a profile entry the default\n"
    "printer is CUPS's default destination, when one is set.  OUT is\n"
    "replaced only when the whole job was written, keeping its owner and mode;\n"
    "a FIFO or a device gets the finished file's bytes (a FIFO that nobody\n"
    "reads is refused at once); a link is refused.  A job that prints nothing\n"
    "fails and leaves OUT as it was.\n"
    "pages=N (on standard error when the PDF goes to standard output) says\n"
    "how many pages were printed.\n";

struct PrintRequest {
    std::vector<std::string> inputs;
    std::string out;
    bool hasPrinter = false;
    std::string printer;
    std::string paper;  // "" when not given
    int64_t dpi = 0;    // 0 when not given
    bool hasAt = false;
    uint32_t left = 0, top = 0;
    bool hasSize = false;
    uint32_t width = 0, height = 0;
    int64_t jpegQuality = 0;  // 0: lossless
    std::string pages;        // --pages, "" for every page
    bool hasTitle = false;
    std::string title;
};

// A --printer without commas names a CUPS queue ("default": CUPS's default).
bool NamesQueue(const PrintRequest &request) {
    return request.hasPrinter && request.printer.find(',') == std::string::npos;
}

int Usage(const std::string &problem) {
    std::fprintf(stderr, "q9img print: %s (see q9img print --help)\n", problem.c_str());
    return 1;
}

// "A,B" of two whole numbers of hundredths of an inch.
bool ParsePair(const std::string &text, uint32_t *first, uint32_t *second) {
    size_t comma = text.find(',');
    if (comma == std::string::npos) return false;
    int64_t a, b;
    if (!ParseNumber(text.substr(0, comma), 0, 1000000, &a) || !ParseNumber(text.substr(comma + 1), 0, 1000000, &b))
        return false;
    *first = uint32_t(a);
    *second = uint32_t(b);
    return true;
}

int ParsePrint(int argc, char **argv, PrintRequest *request) {
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(PRINT_HELP, stdout);
            return 0;
        }
        if (option == "--") {
            for (++i; i < argc; ++i) request->inputs.push_back(argv[i]);
            break;
        }
        if (option.size() < 2 || option[0] != '-') {
            request->inputs.push_back(option);
            continue;
        }
        if (option != "-o" && option != "--printer" && option != "--paper" && option != "--dpi" && option != "--at" &&
            option != "--size" && option != "--jpeg" && option != "--title" && option != "--pages")
            return Usage("unknown option " + option);
        if (i + 1 >= argc) return Usage(option + " needs a value");
        std::string value = argv[++i];
        if (option == "-o") {
            if (value.empty()) return Usage("-o needs a file name");
            request->out = value;
        } else if (option == "--printer") {
            request->hasPrinter = true;
            request->printer = value;
        } else if (option == "--paper") {
            if (strcasecmp(value.c_str(), "Letter") && strcasecmp(value.c_str(), "A4") &&
                strcasecmp(value.c_str(), "Legal"))
                return Usage("--paper expects Letter, A4 or Legal");
            request->paper = value;
        } else if (option == "--jpeg") {
            if (!ParseNumber(value, 1, 100, &request->jpegQuality))
                return Usage("--jpeg expects a quality from 1 to 100");
        } else if (option == "--pages") {
            request->pages = value;
        } else if (option == "--title") {
            request->hasTitle = true;
            request->title = value;
        } else if (option == "--dpi") {
            if (!ParseNumber(value, 72, 2400, &request->dpi)) return Usage("--dpi expects a number from 72 to 2400");
        } else if (option == "--at") {
            if (!ParsePair(value, &request->left, &request->top))
                return Usage("--at expects L,T in hundredths of an inch");
            request->hasAt = true;
        } else if (option == "--size") {
            if (!ParsePair(value, &request->width, &request->height))
                return Usage("--size expects W,H in hundredths of an inch");
            if (request->width == 0 && request->height == 0) return Usage("--size 0,0 prints nothing");
            request->hasSize = true;
        }
    }
    if (request->inputs.empty()) return Usage("no image given");
    if (request->out.empty() && !request->hasPrinter && (!request->paper.empty() || request->dpi))
        return Usage("--paper and --dpi choose a printer of -o or --printer; the default printer has its own");
    return -1;
}

// The profile's way of naming a printer: the device name up to the first
// comma, then the driver and the port, each ended by a comma or a blank.
bool SplitPrinter(const std::string &text, std::string *device, std::string *driver, std::string *port) {
    size_t comma = text.find(',');
    if (comma == std::string::npos || comma == 0) return false;
    *device = text.substr(0, comma);
    std::string *parts[2] = {driver, port};
    size_t at = comma + 1;
    for (std::string *part : parts) {
        at = text.find_first_not_of(", ", at);
        if (at == std::string::npos) return false;
        size_t end = text.find_first_of(", ", at);
        if (end == std::string::npos) end = text.size();
        *part = text.substr(at, end - at);
        at = end;
    }
    return true;
}

// Where the job goes: -o, else the port of --printer; *useDefault when
// neither names one and the job goes to the profile's printer.  False (and
// the message) for a --printer that is not NAME,DRIVER,PORT.
bool ChoosePort(const PrintRequest &request, std::string *port, bool *useDefault, std::string *message) {
    *useDefault = false;
    *port = request.out;
    if (NamesQueue(request)) {
        if (!request.out.empty()) {
            *message = "--printer QUEUE sends the job to a CUPS queue, not to -o";
            return false;
        }
        *port = request.printer;
        return true;
    }
    if (request.hasPrinter) {
        std::string device, driver, givenPort;
        if (!SplitPrinter(request.printer, &device, &driver, &givenPort)) {
            *message = "--printer expects \"NAME,DRIVER,PORT\"";
            return false;
        }
        if (port->empty()) *port = givenPort;
    }
    *useDefault = port->empty();
    return true;
}

// The printer context of --printer (or the PDF driver) with `port`, 0 (and
// a message) when it cannot be made.
HDC OpenPrinter(const PrintRequest &request, const std::string &port, std::string *message) {
    std::string device = "q9img", driver = "PDF", ignoredPort;
    if (NamesQueue(request))
        device = request.printer, driver = "CUPS";
    else if (request.hasPrinter)
        SplitPrinter(request.printer, &device, &driver, &ignoredPort);
    if (!request.paper.empty()) device += " " + request.paper;
    if (request.dpi) device += " " + std::to_string(request.dpi);
    HDC dc = CreateDCA(driver.c_str(), device.c_str(), port.c_str(), nullptr);
    if (!dc) {
        char reason[512] = "";
        q9win_GetPrinterFailure(reason, sizeof reason);
        if (strcasecmp(driver.c_str(), "PDF") != 0 && strcasecmp(driver.c_str(), "CUPS") != 0)
            *message = "no printer driver " + driver + " (the printers here are the PDF and CUPS drivers)";
        else if (*reason)
            *message = "printer \"" + device + "\" cannot be opened: " + reason;
        else
            *message = "printer \"" + device +
                       "\" cannot be opened: its name may choose one sheet (Letter, A4, Legal) "
                       "and one resolution (72 to 2400 dpi)";
    }
    return dc;
}

// One thing to print: a file, or one page of a TIFF or DCX file.
struct PrintItem {
    std::string path;
    bool hasPage = false;
    uint32_t page = 0;
};

std::vector<PrintItem> ItemsOf(const std::vector<std::string> &inputs) {
    std::vector<PrintItem> items;
    for (const std::string &path : inputs) {
        // Every page of a DCX file, and of a TIFF file of more than one.
        const uint32_t format = FormatForPath(path);
        uint32_t pages = 0;
        if (path != "-" && (format == FORMAT_DCX || format == FORMAT_TIF))
            pages = q9_GetImagePageCount(path.c_str(), 0, 0, format);
        if (format == FORMAT_TIF && pages == 1) pages = 0;
        if (pages == 0) {
            items.push_back({path, false, 0});  // a plain read says what is wrong, if anything
            continue;
        }
        for (uint32_t page = 0; page < pages; ++page) items.push_back({path, true, page});
    }
    return items;
}

// Keeps the pages --pages names ("2-3", "1,4,6-9", counted from 1); false
// (and the message) for a list that is not one or names no page the job has.
bool ChoosePages(const std::string &list, std::vector<PrintItem> *items, std::string *message) {
    if (list.empty()) return true;
    std::vector<bool> wanted(items->size(), false);
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string part = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t dash = part.find('-');
        int64_t first = 0, last = 0;
        bool good = dash == std::string::npos
                        ? ParseNumber(part, 1, 1000000, &first) && (last = first, true)
                        : ParseNumber(part.substr(0, dash), 1, 1000000, &first) &&
                              ParseNumber(part.substr(dash + 1), 1, 1000000, &last) && first <= last;
        if (!good) {
            *message = "--pages expects pages counted from 1, as 2-3 or 1,4,6-9, not '" + list + "'";
            return false;
        }
        for (int64_t page = first; page <= last && page <= int64_t(items->size()); ++page) wanted[page - 1] = true;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    std::vector<PrintItem> kept;
    for (size_t i = 0; i < items->size(); ++i)
        if (wanted[i]) kept.push_back((*items)[i]);
    if (kept.empty()) {
        *message = "--pages " + list + " names no page of the job, which has " + std::to_string(items->size());
        return false;
    }
    *items = kept;
    return true;
}

struct Placement {
    uint32_t left, top, width, height;
};

// Where an image of width x height pixels goes on a sheet of sheetWidth x
// sheetHeight hundredths of an inch.
bool Place(const PrintRequest &request, uint32_t width, uint32_t height, uint32_t sheetWidth, uint32_t sheetHeight,
           Placement *placement, std::string *message) {
    const uint32_t margin = 50;
    uint32_t left = request.hasAt ? request.left : margin;
    uint32_t top = request.hasAt ? request.top : margin;
    uint64_t finalWidth = request.width, finalHeight = request.height;
    if (!request.hasSize) {
        if (sheetWidth <= left + margin || sheetHeight <= top + margin) {
            *message = "--at leaves no room inside the half-inch margins (give --size)";
            return false;
        }
        uint64_t boxWidth = sheetWidth - margin - left, boxHeight = sheetHeight - margin - top;
        // As large as fits: the side that runs out first sets the size, and
        // the library's proportion rule gives the other.
        if (boxWidth * height <= boxHeight * width)
            finalWidth = boxWidth, finalHeight = 0;
        else
            finalWidth = 0, finalHeight = boxHeight;
    }
    placement->width = uint32_t(finalWidth);
    placement->height = uint32_t(finalHeight);
    if (finalHeight == 0) finalHeight = finalWidth * height / width;
    if (finalWidth == 0) finalWidth = finalHeight * width / height;
    if (!request.hasAt) {
        // Centred between the margins, or at them when it is larger.
        uint64_t boxWidth = sheetWidth > 2 * margin ? sheetWidth - 2 * margin : 0;
        uint64_t boxHeight = sheetHeight > 2 * margin ? sheetHeight - 2 * margin : 0;
        if (finalWidth < boxWidth) left = margin + uint32_t((boxWidth - finalWidth) / 2);
        if (finalHeight < boxHeight) top = margin + uint32_t((boxHeight - finalHeight) / 2);
    }
    placement->left = left;
    placement->top = top;
    return true;
}

// Prints every item, a page each; false (with the message) at the first
// that fails.
bool PrintItems(const PrintRequest &request, const std::vector<PrintItem> &items, HDC dc, std::string *message) {
    int32_t dpiX = GetDeviceCaps(dc, LOGPIXELSX), dpiY = GetDeviceCaps(dc, LOGPIXELSY);
    if (dpiX <= 0 || dpiY <= 0) {
        *message = "the printer reports no resolution";
        return false;
    }
    uint32_t sheetWidth = uint32_t(int64_t(GetDeviceCaps(dc, HORZRES)) * 100 / dpiX);
    uint32_t sheetHeight = uint32_t(int64_t(GetDeviceCaps(dc, VERTRES)) * 100 / dpiY);
    for (size_t i = 0; i < items.size(); ++i) {
        const PrintItem &item = items[i];
        ReadRequest read;
        read.path = item.path;
        read.hasPage = item.hasPage;
        read.page = item.page;
        uint32_t format = 0;
        ImageHandle image = ReadInput(read, &format, message);
        if (!image) return false;
        std::string name = item.path + (item.hasPage ? " page " + std::to_string(item.page) : "");
        ImageFacts facts;
        Placement placement{};
        bool placed = ReadImageFacts(image, &facts) && facts.width && facts.height &&
                      Place(request, facts.width, facts.height, sheetWidth, sheetHeight, &placement, message);
        int32_t printed =
            placed ? q9_PrintImage(image, nullptr, dc, placement.left, placement.top, placement.width, placement.height)
                   : -1;
        q9_DestroyImage(image);
        if (!placed) {
            if (message->empty()) *message = name + ": the image cannot be read back";
            return false;
        }
        if (printed != 0) {
            *message = name + (printed == 1 ? ": could not be printed (no memory for its DIB, or the printer "
                                              "could not take it)"
                                            : ": smaller than a printer pixel at this size");
            return false;
        }
        int32_t ended = i + 1 < items.size() ? q9_NewPrinterPage(dc) : q9_EndPrinterPage(dc);
        if (ended != 1) {
            // The library's reason for a job it dropped, else the printer's.
            char reason[512] = "";
            if (q9_GetErrorReason(reason, sizeof reason) == 0) q9win_GetPrinterFailure(reason, sizeof reason);
            *message = std::string("the printer failed (escape result ") + std::to_string(ended) + ")" +
                       (*reason ? std::string(": ") + reason : std::string());
            return false;
        }
    }
    return true;
}

// The whole job on a printer context (0: the profile's default printer);
// false (and the message) when it did not print.  `out` names the port in
// messages.
bool PrintJob(const PrintRequest &request, const std::vector<PrintItem> &items, HDC dc, const std::string &out,
              std::string *message) {
    HDC job = q9_StartPrintJob(dc);
    if (!job) {
        *message = dc ? "the printer would not start a document"
                      : "no default printer: -o OUT.pdf, --printer, or [windows] device=NAME,PDF,PORT in the "
                        "profile ($Q9_PROFILE)";
        return false;
    }
    // The job's settings: its title and how true-colour images are stored.
    std::string title = request.title;
    if (!request.hasTitle && !items.empty()) {
        size_t slash = items[0].path.find_last_of('/');
        title = slash == std::string::npos ? items[0].path : items[0].path.substr(slash + 1);
    }
    q9win_SetPrinterSetting(job, "title", title.c_str());
    q9win_SetPrinterSetting(job, "jpeg-quality", std::to_string(request.jpegQuality).c_str());
    bool printed = PrintItems(request, items, job, message);
    // A job that stopped part way is dropped whole: the file it would have
    // replaced stays as it was.
    if (!printed) {
        Escape(job, ABORTDOC, 0, nullptr, nullptr);
        *message += "; nothing was printed; " + out + " left as it was";
    }
    if (!dc) DeleteDC(job);  // the default printer's context is ours
    return printed;
}

}  // namespace

int RunPrint(int argc, char **argv) {
    PrintRequest request;
    int status = ParsePrint(argc, argv, &request);
    if (status >= 0) return status;

    std::string port, message;
    bool useDefault;
    if (!ChoosePort(request, &port, &useDefault, &message)) return Usage(message);
    std::vector<PrintItem> items = ItemsOf(request.inputs);
    if (!ChoosePages(request.pages, &items, &message)) return Usage(message);
    bool printed;
    bool streamed = false;
    if (useDefault) {
        printed = PrintJob(request, items, 0, "the default printer's port", &message);
    } else if (NamesQueue(request)) {
        HDC dc = OpenPrinter(request, port == "default" ? "" : port, &message);
        printed = dc && PrintJob(request, items, dc, "the queue", &message);
        if (dc) DeleteDC(dc);
    } else {
        // OUT is put in place as convert puts its output: "-", a FIFO or a
        // device gets the finished file's bytes, anything else the printer's
        // own whole-or-nothing replacement.
        std::string problem;
        uint32_t code = WriteOutput(
            port,
            [&](const std::string &path) -> uint32_t {
                HDC dc = OpenPrinter(request, path, &message);
                if (!dc) return Q9_ERROR_OPEN;
                bool done = PrintJob(request, items, dc, OutputName(port), &message);
                DeleteDC(dc);
                return done ? Q9_OK : Q9_ERROR_OTHER;
            },
            &streamed, &problem);
        printed = code == Q9_OK;
        if (!printed && message.empty()) message = problem;
    }
    if (!printed) {
        std::fprintf(stderr, "q9img print: %s\n", message.c_str());
        return 1;
    }
    // Standard output may be the PDF itself.
    std::fprintf(streamed && port == "-" ? stderr : stdout, "pages=%zu\n", items.size());
    if (DWORD job = q9win_GetPrinterJobId()) std::printf("job=%lu\n", (unsigned long)job);
    return 0;
}

}  // namespace q9cli
