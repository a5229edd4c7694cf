// The printer's sheet and resolution, from its device name, and what
// GetDeviceCaps reports for it.
#include <strings.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "printer_internal.h"

namespace q9win {
namespace {

// Sizes are in points, 72 to the inch, with the sheet upright.
struct Paper {
    const char *name;
    double widthPoints, heightPoints;
};

// A4 is 210 x 297 mm.
const Paper PAPERS[] = {
    {"Letter", 612, 792},
    {"A4", 210 / 25.4 * 72, 297 / 25.4 * 72},
    {"Legal", 612, 1008},
};

// Device pixels of a length in points, never past the sheet's edge.
int32_t Pixels(double points, int dpi) { return int32_t(std::floor(points * dpi / 72 + 1e-9)); }

}  // namespace

// Splits the device name at spaces and tabs and takes a paper and a resolution in either order, so
// "A4 300" and "300 a4" agree. A null or empty name gives Letter at the default resolution. After
// a false return the setup may be partly filled.
bool ParsePrinterDevice(const char *device, PrinterSetup *setup) {
    *setup = PrinterSetup{};
    const Paper *paper = &PAPERS[0];
    bool paperChosen = false, dpiChosen = false;
    std::string text = device ? device : "";
    size_t at = 0;
    while (at < text.size()) {
        size_t start = text.find_first_not_of(" \t", at);
        if (start == std::string::npos) break;
        size_t end = text.find_first_of(" \t", start);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(start, end - start);
        at = end;
        if (word.find_first_not_of("0123456789") == std::string::npos) {
            if (dpiChosen) return false;
            dpiChosen = true;
            // Five digits always fit a long, so strtol cannot overflow; leading zeros count, so
            // "000300" is refused.
            if (word.size() > 5) return false;
            long dpi = std::strtol(word.c_str(), nullptr, 10);
            if (dpi < PRINTER_DPI_MIN || dpi > PRINTER_DPI_MAX) return false;
            setup->dpi = int(dpi);
            continue;
        }
        // A word that matches no paper is skipped, while a second paper name fails even if it
        // repeats the first.
        for (const Paper &known : PAPERS) {
            if (strcasecmp(word.c_str(), known.name) != 0) continue;
            if (paperChosen) return false;
            paperChosen = true;
            paper = &known;
        }
    }
    setup->paperName = paper->name;
    setup->widthPoints = paper->widthPoints;
    setup->heightPoints = paper->heightPoints;
    // Worked out after the loop because the resolution may follow the paper name. A4 at 300 dpi is
    // 2480.3 by 3507.9 pixels, cut to 2480 by 3507.
    setup->widthPixels = Pixels(paper->widthPoints, setup->dpi);
    setup->heightPixels = Pixels(paper->heightPoints, setup->dpi);
    return true;
}

int PrinterDeviceCaps(const PrinterSetup &setup, int index) {
    switch (index) {
    case TECHNOLOGY: return DT_RASPRINTER;
    // Whole millimetres, rounded to nearest: Letter's 215.9 becomes 216.
    case HORZSIZE: return int(std::lround(setup.widthPoints / 72 * 25.4));
    case VERTSIZE: return int(std::lround(setup.heightPoints / 72 * 25.4));
    // The whole sheet is printable: no unprintable margin, no offset.
    case HORZRES:
    case PHYSICALWIDTH: return setup.widthPixels;
    case VERTRES:
    case PHYSICALHEIGHT: return setup.heightPixels;
    case PHYSICALOFFSETX:
    case PHYSICALOFFSETY: return 0;
    case LOGPIXELSX:
    case LOGPIXELSY: return setup.dpi;
    case BITSPIXEL: return 24;
    case PLANES: return 1;
    // GetDeviceCaps gives -1 for devices deeper than 8 bits per pixel.
    case NUMCOLORS: return -1;
    case RASTERCAPS: return RC_STRETCHDIB;
    // An index not listed reads as 0, as PrinterCaps also answers when the context has no job.
    default: return 0;
    }
}

}  // namespace q9win
