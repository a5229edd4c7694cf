// Printing: jobs on a given or the default printer, images placed in
// hundredths of an inch, and the escapes' results passed back.

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "interop/print.h"
#include "pdf_peers.h"
#include "q9test.h"

using namespace q9test;

namespace {

// Points $Q9_PROFILE at a profile whose [windows] device= is `device`.
class DefaultPrinter {
public:
    // The text goes into the profile unchanged, so a test can pass incomplete or overlong values
    // as well as a full "name,driver,port".
    explicit DefaultPrinter(const std::string &device) {
        WriteFileText(dir_.File("win.ini"), "[windows]\ndevice=" + device + "\n");
        // The last argument 1 overwrites an existing value, so when two of these objects are alive
        // the one built later decides the default printer.
        setenv("Q9_PROFILE", dir_.File("win.ini").c_str(), 1);
    }
    // The variable is removed, not set back to an earlier value. With two objects alive, the first
    // to be destroyed leaves no profile for the other.
    ~DefaultPrinter() { unsetenv("Q9_PROFILE"); }

private:
    // The profile lives in a directory of its own, so win.ini does not turn up when a test lists
    // the directory that holds its port file.
    TempDir dir_;
};

// The result is value * dpi / 100, rounded down: 33 at 96 dpi is 3168 / 100, giving 31. The last
// case has a product far beyond 32 bits and a quotient beyond int32_t, and it must stop at
// INT32_MAX instead of wrapping.
TEST(Printing, HundredthsOfAnInchBecomeDevicePixels) {
    struct Case {
        uint32_t value;
        int32_t dpi, pixels;
    } cases[] = {
        {150, 300, 450}, {250, 300, 750}, {1, 300, 3},    {0, 300, 0},     {99, 300, 297},
        {101, 72, 72},   {33, 96, 31},    {50, 600, 300}, {850, 100, 850}, {4294967295u, 2400, INT32_MAX},
    };
    for (const Case &c : cases)
        EXPECT_EQ(q9::HundredthsToDevice(c.value, c.dpi), c.pixels) << c.value << " at " << c.dpi;
}

// The missing side is the given side times the DIB's matching side, divided by the other one,
// rounded down. For a 3 by 7 DIB and a height of 100 the width is 100 * 3 / 7 = 42. With both
// sides 0 there is nothing to scale from, and the call returns false.
TEST(Printing, ASizeOfZeroKeepsTheImagesProportions) {
    struct Case {
        uint32_t width, height;
        int32_t dibWidth, dibHeight;
        bool printable;
        uint32_t wantWidth, wantHeight;
    } cases[] = {
        {400, 0, 200, 100, true, 400, 200}, {0, 300, 200, 100, true, 600, 300},
        {333, 0, 3, 2, true, 333, 222},                                          // integer division
        {0, 100, 3, 7, true, 42, 100},      {100, 50, 200, 100, true, 100, 50},  // both given: as given
        {0, 0, 200, 100, false, 0, 0},
    };
    for (const Case &c : cases) {
        // CompleteSize fills in the missing side through these pointers, so it works on copies and
        // the case keeps its input for the failure messages.
        uint32_t width = c.width, height = c.height;
        EXPECT_EQ(q9::CompleteSize(&width, &height, c.dibWidth, c.dibHeight), c.printable)
            << c.width << "x" << c.height;
        if (!c.printable) continue;
        EXPECT_EQ(width, c.wantWidth) << c.width << "x" << c.height;
        EXPECT_EQ(height, c.wantHeight) << c.width << "x" << c.height;
    }
}

// A comma ends the device name, which may contain blanks. The driver and the port end at a comma
// or a blank, and repeated separators count as one. All three parts must be non-empty, or the
// split returns false.
TEST(Printing, ProfileValueSplitsIntoDeviceDriverAndPort) {
    struct Case {
        const char *value;
        bool complete;
        const char *device, *driver, *port;
    } cases[] = {
        {"Office Printer,PDF,/tmp/x.pdf", true, "Office Printer", "PDF", "/tmp/x.pdf"},
        {"A4 600,pdf,/tmp/x.pdf,more", true, "A4 600", "pdf", "/tmp/x.pdf"},
        {"Name, PDF, /tmp/x.pdf", true, "Name", "PDF", "/tmp/x.pdf"},
        {"Name,PDF /tmp/x.pdf", true, "Name", "PDF", "/tmp/x.pdf"},  // a blank ends the driver too
        {"Name,PDF,/tmp/with blank.pdf", true, "Name", "PDF", "/tmp/with"},
        {"Name,,PDF,,/tmp/x.pdf", true, "Name", "PDF", "/tmp/x.pdf"},
        {"Name,PDF,", false, nullptr, nullptr, nullptr},
        {"Name,PDF", false, nullptr, nullptr, nullptr},
        {"No commas at all", false, nullptr, nullptr, nullptr},
        {",PDF,/tmp/x.pdf", false, nullptr, nullptr, nullptr},
        {"", false, nullptr, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        // The split takes a writable buffer, so each value is copied out of its string literal
        // first. The buffer must stay in scope while the three results are compared.
        char text[80];
        std::snprintf(text, sizeof text, "%s", c.value);
        const char *device = nullptr, *driver = nullptr, *port = nullptr;
        EXPECT_EQ(q9::SplitPrinterProfile(text, &device, &driver, &port), c.complete) << c.value;
        // After a failed split the three pointers have no promised value, so they are not looked
        // at.
        if (!c.complete) continue;
        EXPECT_STREQ(device, c.device) << c.value;
        EXPECT_STREQ(driver, c.driver) << c.value;
        EXPECT_STREQ(port, c.port) << c.value;
    }
}

TEST(Printing, TheDefaultPrinterComesFromTheProfile) {
    TempDir dir;
    std::string port = dir.File("default.pdf");
    {
        // A blank in the device name, and the device name choosing the sheet.
        DefaultPrinter printer("Office A4 150," + std::string("PDF,") + port);
        // A handle of 0 asks for the default printer. The start call then creates the context
        // itself, and the caller must still delete it.
        HDC dc = q9_StartPrintJob(0);
        ASSERT_NE(dc, 0u);
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 150);
        // A4 is 210 mm wide: 210 / 25.4 * 150 is 1240.2, cut to 1240 pixels.
        EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 1240);
        EXPECT_EQ(q9_EndPrinterPage(dc), 1);
        EXPECT_TRUE(DeleteDC(dc));
        std::vector<PdfPageSize> sizes = PdfPageSizes(port);
        ASSERT_EQ(sizes.size(), 1u);
        // The PDF gives the sheet in points, 72 to the inch: 210 / 25.4 * 72 = 595.276.
        EXPECT_NEAR(sizes[0].width, 595.276, 0.01);
    }
    // Nothing to open: the start calls return 0 and leave no context behind.
    const std::string missing[] = {"No commas at all",      "Name,PDF", ",PDF," + port, "", "Name,PCL," + port,
                                   "Name A4 20,PDF," + port};
    for (const std::string &value : missing) {
        DefaultPrinter printer(value);
        EXPECT_EQ(q9_StartPrintJob(0), 0u) << value;
        EXPECT_EQ(q9_StartPrinterPage(0), 0u) << value;
    }
    // A value longer than the 80-character profile buffer is not cut to a
    // shorter port: it names no printer.
    if (std::string value = "Letter,PDF," + dir.File(""); value.size() < 70) {
        // The padding brings the whole value to exactly 79 characters, which with the terminating
        // zero fills the 80-character buffer. The size check above keeps this unsigned subtraction
        // from wrapping round.
        std::string name(79 - value.size(), 'n');
        DefaultPrinter fits(value + name);
        HDC dc = q9_StartPrintJob(0);
        EXPECT_NE(dc, 0u) << "79 characters fit";
        if (dc) DeleteDC(dc);
        // Built second, this profile replaces the one above while both objects are alive. Its
        // value has 84 characters.
        DefaultPrinter longer(value + name + "x.pdf");
        EXPECT_EQ(q9_StartPrintJob(0), 0u);
    }
    // The job on the 79-character port was started but deleted without an end, and it must leave
    // no file. The refused starts must leave none either.
    EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"default.pdf"});
    setenv("Q9_PROFILE", dir.File("no-such.ini").c_str(), 1);
    EXPECT_EQ(q9_StartPrintJob(0), 0u);
    unsetenv("Q9_PROFILE");
}

// The bounds are the sheet less half an inch on each side, in device pixels. Letter at 300 dpi is
// 2550 by 3300 with a margin of 150, giving 150, 150, 2400, 3150. At 72 dpi the margin is 36.
TEST(Printing, StartSendsHalfInchBoundsAndStartsADocument) {
    struct Case {
        const char *device;
        RECT bounds;
    } cases[] = {
        {"Letter", {150, 150, 2400, 3150}}, {"A4 600", {300, 300, 4660, 6715}}, {"Legal 72", {36, 36, 576, 972}}};
    TempDir dir;
    for (const Case &c : cases) {
        for (auto start : {q9_StartPrintJob, q9_StartPrinterPage}) {
            HDC dc = CreateDCA("PDF", c.device, dir.File("job.pdf").c_str(), nullptr);
            ASSERT_NE(dc, 0u);
            EXPECT_EQ(start(dc), dc) << c.device;
            // The start call leaves the bounds in the state shared through Printing(), so they are
            // read right after it.
            RECT bounds = q9::Printing().pageBounds;
            EXPECT_EQ(bounds.left, c.bounds.left) << c.device;
            EXPECT_EQ(bounds.top, c.bounds.top) << c.device;
            EXPECT_EQ(bounds.right, c.bounds.right) << c.device;
            EXPECT_EQ(bounds.bottom, c.bounds.bottom) << c.device;
            // A document is under way: starting again fails, and the context stays the caller's.
            EXPECT_EQ(Escape(dc, STARTDOC, 0, nullptr, nullptr), SP_ERROR);
            // A failed start on a context passed in returns 0 but does not delete that context.
            // The next two checks use it again and then delete it.
            EXPECT_EQ(start(dc), 0u);
            EXPECT_EQ(GetDeviceCaps(dc, TECHNOLOGY), DT_RASPRINTER);
            EXPECT_TRUE(DeleteDC(dc));
        }
    }
}

TEST(Printing, PageAndJobEndsPassTheEscapesResultsBack) {
    TempDir dir;
    HDC dc = CreateDCA("PDF", "Letter", dir.File("job.pdf").c_str(), nullptr);
    ASSERT_NE(dc, 0u);
    // No document started: every end fails as the escape did.
    EXPECT_EQ(q9_NewPrinterPage(dc), SP_ERROR);
    EXPECT_EQ(q9_EndPrinterPage(dc), SP_ERROR);
    EXPECT_EQ(q9_EndPrintJob(dc), SP_ERROR);
    ASSERT_EQ(q9_StartPrintJob(dc), dc);
    EXPECT_EQ(q9_NewPrinterPage(dc), 1);
    EXPECT_EQ(q9_NewPrinterPage(dc), 1);
    // The two page ends above already closed both pages, so ending the job must not add a third.
    EXPECT_EQ(q9_EndPrintJob(dc), 1);
    EXPECT_EQ(PdfPageSizes(dir.File("job.pdf")).size(), 2u);
    // The same context can carry another job once the first has ended. The new document replaces
    // the file at the port, which goes from two pages to one.
    ASSERT_EQ(q9_StartPrintJob(dc), dc);
    // This call ends the page and the document together, so the file is complete without a
    // q9_EndPrintJob.
    EXPECT_EQ(q9_EndPrinterPage(dc), 1);
    EXPECT_EQ(PdfPageSizes(dir.File("job.pdf")).size(), 1u);
    EXPECT_TRUE(DeleteDC(dc));
    // A context that is no printer knows no escape: 0 comes back.
    HDC screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    EXPECT_EQ(q9_StartPrintJob(screen), 0u);
    EXPECT_EQ(q9_NewPrinterPage(screen), 0);
    EXPECT_EQ(q9_EndPrinterPage(screen), 0);
    EXPECT_EQ(q9_EndPrintJob(screen), 0);
    DeleteDC(screen);
    // An end whose file cannot be written: the page ended, the document failed.
    dc = CreateDCA("PDF", "Letter", dir.File("missing/job.pdf").c_str(), nullptr);
    ASSERT_EQ(q9_StartPrintJob(dc), dc);
    EXPECT_EQ(q9_EndPrinterPage(dc), SP_ERROR);
    EXPECT_EQ(q9_EndPrintJob(dc), SP_ERROR);  // the job is over
    DeleteDC(dc);
}

// An image of flat blocks: block (x / 10, y / 10) of a 10-pixel grid.
uint32_t Blocks(uint32_t x, uint32_t y) { return (x / 10 + 2 * (y / 10)) % 4; }
// RGBQUAD stores blue, green, red, so the first entry is red 0xC0, green 0x40, blue 0x20. The
// position in the table is the block number that Blocks returns.
const std::vector<RGBQUAD> BLOCK_COLOURS = {
    {0x20, 0x40, 0xC0, 0}, {0x10, 0xD0, 0x30, 0}, {0xF0, 0x60, 0x00, 0}, {0x80, 0x10, 0x90, 0}};

// Builds the same block pattern for each kind; the caller owns the handle. Black and white keeps
// the lowest bit of the block number, which leaves vertical stripes since the row adds an even
// number. Grey uses 0, 70, 140 and 210, the palette kinds use the number as index, and RGB packs
// the colour as 0xRRGGBB.
ImageHandle BlockImage(uint32_t kind, uint32_t width, uint32_t height) {
    auto value = [kind](uint32_t x, uint32_t y) -> uint32_t {
        uint32_t block = Blocks(x, y);
        if (kind == IMAGE_BW) return block % 2;
        if (kind == IMAGE_RGB) {
            const RGBQUAD &c = BLOCK_COLOURS[block];
            return uint32_t(c.rgbRed) << 16 | uint32_t(c.rgbGreen) << 8 | c.rgbBlue;
        }
        if (kind == IMAGE_GRAY) return block * 70;
        return block;
    };
    std::vector<RGBQUAD> palette;
    if (kind == IMAGE_CMAP256 || kind == IMAGE_16COLOR) palette = BLOCK_COLOURS;
    return MakeImage(kind, width, height, value, palette);
}

TEST(Printing, PrintImagePlacesEveryKindAtItsOwnDepth) {
    // 300 dpi, rendered at 96 dpi so that every image pixel becomes a whole
    // number of rendered pixels (poppler blends neighbours otherwise).
    struct Case {
        uint32_t kind;
        // What the PDF must report for the image. Black and white keeps one bit per pixel, while
        // the 16-colour kind is expected at 8 bits like the 256-colour one.
        const char *color;
        int bits;
    } kinds[] = {{IMAGE_BW, "index", 1},
                 {IMAGE_GRAY, "index", 8},
                 {IMAGE_CMAP256, "index", 8},
                 {IMAGE_16COLOR, "index", 8},
                 {IMAGE_RGB, "rgb", 8}};
    TempDir dir;
    std::string port = dir.File("job.pdf");
    HDC dc = CreateDCA("PDF", "Letter", port.c_str(), nullptr);
    ASSERT_EQ(q9_StartPrintJob(dc), dc);
    std::vector<std::vector<PlacedPixels>> expected;
    for (const Case &c : kinds) {
        ImageHolder image(BlockImage(c.kind, 40, 20));
        ASSERT_TRUE(image);
        // Left 150 and width 250 at 300 dpi: x 450 over 750 pixels; the
        // height follows the proportions: 125 hundredths, 375 pixels.
        EXPECT_EQ(q9_PrintImage(image.get(), nullptr, dc, 150, 200, 250, 0), 0);
        // A rectangle of the image, its size from the height alone.
        RECT part = {10, 0, 30, 20};
        EXPECT_EQ(q9_PrintImage(image.get(), &part, dc, 300, 500, 0, 125), 0);
        // Both sizes 0 print nothing.
        EXPECT_EQ(q9_PrintImage(image.get(), nullptr, dc, 0, 0, 0, 0), 2);
        EXPECT_EQ(q9_NewPrinterPage(dc), 1);
        RgbPixels pixels = ToRgb(image.get());
        ImageHolder cropped(q9_Crop(image.get(), &part));
        // Places in rendered pixels at 96 dpi: 150 hundredths are 144 and 250 are 240, so 40 image
        // pixels take 6 rendered ones each. The part covers 120 pixels for 20, again 6 each.
        expected.push_back({{144, 192, 240, 120, pixels}, {288, 480, 120, 120, ToRgb(cropped.get())}});
    }
    EXPECT_EQ(q9_EndPrintJob(dc), 1);
    DeleteDC(dc);

    ASSERT_TRUE(PdfChecks(port));
    ASSERT_EQ(PdfPageSizes(port).size(), std::size(kinds));
    std::vector<PdfImage> images = PdfImages(port);
    ASSERT_EQ(images.size(), 2 * std::size(kinds));
    for (size_t i = 0; i < images.size(); ++i) {
        // Each page holds two images, the whole one first and the part second. Image 5 is thus the
        // part on page 3, of kinds[2], and 20 pixels wide.
        const Case &c = kinds[i / 2];
        EXPECT_EQ(images[i].page, int(i / 2 + 1));
        EXPECT_EQ(images[i].width, i % 2 ? 20 : 40) << c.kind;
        EXPECT_EQ(images[i].height, 20) << c.kind;
        EXPECT_EQ(images[i].color, c.color) << c.kind;
        EXPECT_EQ(images[i].bitsPerComponent, c.bits) << c.kind;
    }
    for (size_t page = 0; page < std::size(kinds); ++page) {
        RgbPixels rendered = RenderPdfPage(port, int(page + 1), 96);
        EXPECT_TRUE(PageShows(rendered, expected[page])) << "kind " << kinds[page].kind;
        // Catches anything drawn outside the two places, such as output from the call with both
        // sizes 0.
        EXPECT_TRUE(WhiteElsewhere(rendered, expected[page])) << "kind " << kinds[page].kind;
    }
}

TEST(Printing, AnImageWithoutADIBIsNotPrinted) {
    TempDir dir;
    HDC dc = CreateDCA("PDF", "Letter", dir.File("job.pdf").c_str(), nullptr);
    ASSERT_EQ(q9_StartPrintJob(dc), dc);
    EXPECT_EQ(q9_PrintImage(0, nullptr, dc, 100, 100, 100, 100), 1);
    ImageHolder image(BlockImage(IMAGE_RGB, 20, 20));
    RECT outside = {30, 30, 40, 40};
    // The rectangle lies wholly outside the 20 by 20 image, so no part is left to print. Result 1
    // means no DIB, unlike 2 for a missing size.
    EXPECT_EQ(q9_PrintImage(image.get(), &outside, dc, 100, 100, 100, 100), 1);
    // The refused images do not spoil the job: it still ends well, with one empty page.
    EXPECT_EQ(q9_EndPrinterPage(dc), 1);
    DeleteDC(dc);
    EXPECT_EQ(PdfPageSizes(dir.File("job.pdf")).size(), 1u);
    EXPECT_TRUE(PdfImages(dir.File("job.pdf")).empty());
}

// A two-page job on the default printer; the first failing call's result,
// or 1 when the whole job went through.
int PrintTwoPages(ImageHandle first, ImageHandle second) {
    HDC dc = q9_StartPrintJob(0);
    if (!dc) return 0;
    int result = 1;
    // A failed q9_PrintImage can return 1, which here would read as a whole job, so failed steps
    // get codes of their own.
    if (q9_PrintImage(first, nullptr, dc, 50, 50, 300, 0) != 0)
        result = -101;
    else if (q9_NewPrinterPage(dc) != 1)
        result = -102;
    else if (q9_PrintImage(second, nullptr, dc, 100, 100, 0, 400) != 0)
        result = -103;
    else
        result = q9_EndPrinterPage(dc);
    // Reached after success and failure alike. When a step failed, the document was never ended,
    // and deleting the context must drop it without touching the port file.
    DeleteDC(dc);
    return result;
}

// The same job by a caller that looks only at the job's end.
int PrintTwoPagesCarelessly(ImageHandle first, ImageHandle second) {
    HDC dc = q9_StartPrintJob(0);
    if (!dc) return 0;
    q9_PrintImage(first, nullptr, dc, 50, 50, 300, 0);
    q9_NewPrinterPage(dc);
    q9_PrintImage(second, nullptr, dc, 100, 100, 0, 400);
    int result = q9_EndPrintJob(dc);
    DeleteDC(dc);
    return result;
}

// What the end of a failed job says, from the library or the printer.
std::string JobFailure() {
    char reason[512] = "";
    if (q9_GetErrorReason(reason, sizeof reason) == 0) q9win_GetPrinterFailure(reason, sizeof reason);
    return reason;
}

TEST(Printing, AJobUnderFaultsPrintsWholeOrLeavesTheEarlierFile) {
    TempDir dir;
    std::string port = dir.File("out.pdf");
    DefaultPrinter printer("Faulty Letter 100,PDF," + port);
    ImageHolder first(BlockImage(IMAGE_BW, 64, 40));
    ImageHolder second(BlockImage(IMAGE_RGB, 30, 30));
    const std::string earlier = "the earlier file\n";
    for (int kind : {Q9WIN_FAULT_ALLOC, Q9WIN_FAULT_LOCK, Q9WIN_FAULT_OPEN, Q9WIN_FAULT_WRITE, Q9WIN_FAULT_GDI}) {
        int fired = SweepFaults(kind, [&] {
            WriteFileText(port, earlier);
            int result = PrintTwoPages(first.get(), second.get());
            if (!q9win_FaultFired()) {
                EXPECT_EQ(result, 1);
            } else {
                // Every failure is one of the documented results.
                EXPECT_TRUE(result == 1 || result == 0 || result == -101 || result == -103 || result == SP_ERROR)
                    << result;
            }
            if (result == 1) {
                EXPECT_TRUE(PdfChecks(port));
                EXPECT_EQ(PdfPageSizes(port).size(), 2u);
                EXPECT_EQ(PdfImages(port).size(), 2u) << "an image is missing from a job reported done";
            } else {
                EXPECT_EQ(ReadFileText(port), earlier);
            }
            EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"out.pdf"});
        });
        EXPECT_GT(fired, 0) << "fault kind " << kind;
    }
}

// A port that is a FIFO nobody reads: under every fault the job fails at
// once (nothing waits for a reader), with a reason, and leaves nothing behind.
TEST(Printing, AJobToAFifoNobodyReadsFailsAtOnceUnderFaults) {
    TempDir dir, temporary;
    std::string port = dir.File("pipe.pdf");
    ASSERT_EQ(mkfifo(port.c_str(), 0600), 0);
    DefaultPrinter printer("Faulty Letter 100,PDF," + port);
    // A device's output waits in the temporary folder: it must be left empty too.
    const char *previousTemporary = std::getenv("TMPDIR");
    std::string keptTemporary = previousTemporary ? previousTemporary : "";
    setenv("TMPDIR", temporary.path().c_str(), 1);
    ImageHolder first(BlockImage(IMAGE_BW, 64, 40));
    ImageHolder second(BlockImage(IMAGE_RGB, 30, 30));
    for (int kind : {Q9WIN_FAULT_ALLOC, Q9WIN_FAULT_LOCK, Q9WIN_FAULT_OPEN, Q9WIN_FAULT_WRITE, Q9WIN_FAULT_GDI}) {
        int fired = SweepFaults(kind, [&] {
            int result = PrintTwoPagesCarelessly(first.get(), second.get());
            EXPECT_NE(result, 1);
            if (!q9win_FaultFired()) {
                EXPECT_EQ(result, SP_ERROR);
                EXPECT_EQ(JobFailure(), port + ": a FIFO that nobody reads");
            }
            EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"pipe.pdf"});
            EXPECT_TRUE(ListNames(temporary.path()).empty());
        });
        EXPECT_GT(fired, 0) << "fault kind " << kind;
    }
    if (previousTemporary)
        setenv("TMPDIR", keptTemporary.c_str(), 1);
    else
        unsetenv("TMPDIR");
    struct stat info;
    ASSERT_EQ(lstat(port.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// A caller that ignores q9_PrintImage's result still learns at the job's end
// that an image was lost, and why; and nothing passes for the job's output.
TEST(Printing, AJobThatLostAnImageFailsAtItsEndWithTheReason) {
    TempDir dir;
    std::string port = dir.File("out.pdf");
    DefaultPrinter printer("Faulty Letter 100,PDF," + port);
    ImageHolder first(BlockImage(IMAGE_BW, 64, 40));
    ImageHolder second(BlockImage(IMAGE_RGB, 30, 30));
    const std::string earlier = "the earlier file\n";
    for (int kind : {Q9WIN_FAULT_ALLOC, Q9WIN_FAULT_LOCK, Q9WIN_FAULT_OPEN, Q9WIN_FAULT_WRITE, Q9WIN_FAULT_GDI}) {
        int fired = SweepFaults(kind, [&] {
            WriteFileText(port, earlier);
            int result = PrintTwoPagesCarelessly(first.get(), second.get());
            if (result == 1) {
                EXPECT_TRUE(PdfChecks(port));
                EXPECT_EQ(PdfImages(port).size(), 2u) << "an image is missing from a job reported done";
            } else {
                EXPECT_TRUE(result == 0 || result == SP_ERROR || result == SP_OUTOFMEMORY) << result;
                EXPECT_EQ(ReadFileText(port), earlier);
                if (result != 0) {
                    EXPECT_NE(JobFailure(), "") << "no reason for a failed end";
                }
            }
            EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"out.pdf"});
        });
        EXPECT_GT(fired, 0) << "fault kind " << kind;
    }
}

// A job that printed nothing fails at its end and leaves the earlier file:
// no image at all, or one smaller than a printer pixel (which q9_PrintImage
// reports as printing nothing).
TEST(Printing, AJobThatPrintedNothingFailsAndLeavesTheEarlierFile) {
    TempDir dir;
    std::string port = dir.File("out.pdf");
    const std::string earlier = "the earlier file\n";
    WriteFileText(port, earlier);
    HDC dc = CreateDCA("PDF", "Letter 72", port.c_str(), nullptr);
    ASSERT_NE(dc, 0u);
    ImageHolder image(BlockImage(IMAGE_RGB, 30, 30));
    for (bool tiny : {false, true}) {
        SCOPED_TRACE(tiny ? "an image smaller than a pixel" : "no image");
        ASSERT_EQ(q9_StartPrintJob(dc), dc);
        // One hundredth of an inch at 72 dpi is less than a pixel.
        if (tiny) {
            EXPECT_EQ(q9_PrintImage(image.get(), nullptr, dc, 100, 100, 1, 0), 2);
        }
        EXPECT_EQ(q9_EndPrintJob(dc), SP_ERROR);
        EXPECT_EQ(JobFailure(), port + ": nothing was printed; it is left as it was");
        EXPECT_EQ(ReadFileText(port), earlier);
    }
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"out.pdf"});
}

TEST(Printing, AFullDiskFailsTheEndAndKeepsTheEarlierFile) {
    TempDir dir;
    std::string port = dir.File("out.pdf");
    DefaultPrinter printer("Letter,PDF," + port);
    const std::string earlier = "the earlier file\n";
    WriteFileText(port, earlier);
    ImageHolder noise(MakeImage(IMAGE_RGB, 96, 96, [](uint32_t x, uint32_t y) {
        return PhotoPixel(x * 37, y * 53) ^ (x * y * 2654435761u & 0xFFFFFF);
    }));
    int result = 0;
    // The image that cannot be kept is reported at once, and again at the
    // job's end to a caller that did not look.
    ASSERT_TRUE(WithFileSizeLimit(8192, [&] { result = PrintTwoPages(noise.get(), noise.get()); }));
    EXPECT_EQ(result, -101);
    EXPECT_EQ(ReadFileText(port), earlier);
    EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"out.pdf"});
    ASSERT_TRUE(WithFileSizeLimit(8192, [&] { result = PrintTwoPagesCarelessly(noise.get(), noise.get()); }));
    EXPECT_EQ(result, SP_ERROR);
    EXPECT_NE(JobFailure(), "");
    EXPECT_EQ(ReadFileText(port), earlier);
    EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"out.pdf"});
}

}  // namespace
