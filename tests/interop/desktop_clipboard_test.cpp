// The clipboard shared with the desktop: under a private X server, with
// xclip as the other program, what we copy is what xclip pastes and what
// xclip copies is what we take.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "display/rendering_state.h"
#include "pnm_write.h"
#include "q9test.h"
#include "x_server.h"

using namespace q9test;

namespace {

// Fixture for the tests that need a display. The clipboard and the display palette are
// process-wide and outlive a fixture object, so both are cleared before a test body runs and again
// after it.
class DesktopClipboard : public ::testing::Test {
protected:
    void SetUp() override {
        Q9_START_X_SERVER(server);
        Clear();
    }
    void TearDown() override { Clear(); }
    static void Clear() {
        if (OpenClipboard(0)) {
            EmptyClipboard();
            CloseClipboard();
        }
        // Deleted and then zeroed, so that a second call, such as SetUp after the previous
        // TearDown, does not delete the same handle twice.
        if (q9::renderingState.displayPaletteObject) DeleteObject(q9::renderingState.displayPaletteObject);
        q9::renderingState.displayPaletteObject = 0;
    }
    // xclip on the clipboard selection with the arguments; its exit status.
    static int Xclip(const std::string &arguments, std::string *output = nullptr) {
        // The arguments go to the shell as they are, so callers can add redirections to them and
        // must quote file names themselves.
        return RunCommand("xclip -selection clipboard " + arguments, output);
    }
    // xclip -i of a file as target, waiting until xclip owns the selection.
    static void XclipOffers(const std::string &target, const std::string &file) {
        // xclip -i stays in the background to serve the selection. With its output sent to
        // /dev/null it does not hold open an output it inherited, which a reader waiting for the
        // end would wait on. ASSERT_EQ and FAIL leave only this helper, not the test that called
        // it.
        ASSERT_EQ(Xclip("-t " + ShellQuote(target) + " -i " + ShellQuote(file) + " > /dev/null"), 0);
        std::string targets;
        // Up to 100 tries with 30 ms between them, so about three seconds plus the time xclip
        // itself takes. An early try may find no owner, hence the discarded error text and the
        // check of the exit status before the target list is searched.
        for (int i = 0; i < 100; ++i) {
            if (Xclip("-t TARGETS -o 2>/dev/null", &targets) == 0 && targets.find(target) != std::string::npos) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        FAIL() << "xclip never offered " << target;
    }
    static std::string Reason() {
        // Starts as an empty string, so a call that writes nothing yields "" and not stray bytes.
        char words[512] = "";
        q9_GetErrorReason(words, sizeof words);
        return words;
    }

    // Members are destroyed in reverse order, after TearDown, so the clipboard is emptied while
    // the server object still exists and the folder goes before the server.
    XServer server;
    TempDir dir;
};

// The name labels failures and forms the names of the pasted files, so it must be unique within
// the table.
struct Kind {
    const char *name;
    uint32_t kind;
};

TEST_F(DesktopClipboard, EveryKindCopiedIsWhatXclipPastesAsBmpAndPng) {
    const Kind kinds[] = {{"rgb", IMAGE_RGB},
                          {"cmap256", IMAGE_CMAP256},
                          {"gray", IMAGE_GRAY},
                          {"16colour", IMAGE_16COLOR},
                          {"bilevel", IMAGE_BW}};
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        // Odd widths: rows padded differently in the image and the DIB.
        ImageHolder image(MakeImage(k.kind, 37, 23, [&](uint32_t x, uint32_t y) {
            // Each formula stays inside the range of its kind: one bit, 0 to 15, or 0 to 255. For
            // example pixel (5, 4) is (5 + 12) % 16 = 1 in sixteen colours and (35 + 44) % 256 =
            // 79 in the 256-level kinds.
            switch (k.kind) {
            case IMAGE_RGB: return PhotoPixel(x, y);
            case IMAGE_BW: return TextPixel(x, y) & 1;
            case IMAGE_16COLOR: return (x + 3 * y) % 16;
            default: return (x * 7 + y * 11) % 256;
            }
        }));
        ASSERT_EQ(q9_CopyImageToClipboard(image.get(), 0), 0);
        EXPECT_TRUE(q9win_ClipboardOnDesktop());
        std::string targets;
        // This thread is inside RunCommand while xclip asks for the selection, so the request has
        // to be answered without any help from the test.
        ASSERT_EQ(Xclip("-t TARGETS -o", &targets), 0);
        EXPECT_NE(targets.find("image/bmp"), std::string::npos) << targets;
        EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
        std::string pasted = dir.File(std::string(k.name) + ".bmp");
        ASSERT_EQ(Xclip("-t image/bmp -o > " + ShellQuote(pasted)), 0);
        // Both sides are brought to RGB first, so the comparison is of colours and does not depend
        // on the depth or palette the BMP was stored with.
        RgbPixels want = ToRgb(image.get()), got = ReadRgbFile(pasted);
        EXPECT_EQ(got, want) << FirstDifference(got, want);
        // The PNG, as the peer decodes it.
        std::string png = dir.File(std::string(k.name) + ".png"), ppm = dir.File(std::string(k.name) + ".ppm");
        ASSERT_EQ(Xclip("-t image/png -o > " + ShellQuote(png)), 0);
        ASSERT_EQ(RunCommand("pngtopnm " + ShellQuote(png) + " > " + ShellQuote(ppm)), 0);
        RgbPixels peer = ReadPnm(ppm);
        EXPECT_EQ(peer, want) << FirstDifference(peer, want);
        // Ours: taken back from our own clipboard, not through the display
        // (which refuses a 1-bit DIB, as it always did).
        ImageHolder back(q9_GetImageFromClipboard(0));
        // Only the comparison with our own copy is skipped for a bilevel image; what xclip pasted
        // has already been checked above.
        if (k.kind == IMAGE_BW) {
            EXPECT_FALSE(back.get());
            continue;
        }
        ASSERT_TRUE(back.get());
        EXPECT_EQ(ToRgb(back.get()), want);
    }
}

TEST_F(DesktopClipboard, ImagesXclipCopiesComeBackWithThePeersPixels) {
    RgbPixels photo = MakeRgbPixels(61, 40, PhotoPixel);
    std::string ppm = dir.File("photo.ppm");
    ASSERT_TRUE(WritePpm(ppm, photo));
    ImageHolder image(MakeImage(IMAGE_RGB, 61, 40, PhotoPixel));
    std::string bmp = dir.File("photo.bmp"), jpeg = dir.File("photo.jpg"), png = dir.File("photo.png");
    ASSERT_EQ(RunCommand("pnmtopng " + ShellQuote(ppm) + " > " + ShellQuote(png) + " 2>/dev/null"), 0);
    ASSERT_EQ(q9_WriteImageFile(image.get(), bmp.c_str(), Q9_FILE_TYPE(FORMAT_BMP, DEPTH_ASIS)), 0u);
    ASSERT_EQ(RunCommand("cjpeg -quality 90 " + ShellQuote(ppm) + " > " + ShellQuote(jpeg)), 0);
    // JPEG loses detail, so the original photo cannot be the expected result. The peer's own
    // decoding is, and the match below is exact.
    ASSERT_EQ(RunCommand("djpeg " + ShellQuote(jpeg) + " > " + ShellQuote(dir.File("decoded.ppm"))), 0);
    RgbPixels jpegPixels = ReadPnm(dir.File("decoded.ppm"));

    struct Case {
        const char *target;
        std::string file;
        RgbPixels want;
    } cases[] = {{"image/png", png, photo}, {"image/bmp", bmp, photo}, {"image/jpeg", jpeg, jpegPixels}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        XclipOffers(c.target, c.file);
        // xclip owns the selection now, so the clipboard is not ours, yet its image is still
        // announced as CF_DIB whatever the target was.
        EXPECT_FALSE(q9win_ClipboardOnDesktop());
        EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
        ImageHolder got(q9_GetImageFromClipboard(0));
        ASSERT_TRUE(got.get()) << Reason();
        RgbPixels pixels = ToRgb(got.get());
        EXPECT_EQ(pixels, c.want) << FirstDifference(pixels, c.want);
    }

    // A palette image comes with its palette.
    ImageHolder indexed(MakeImage(IMAGE_CMAP256, 20, 9, [](uint32_t x, uint32_t y) { return (x + y) % 5; },
                                  {{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}, {9, 9, 9, 0}, {200, 100, 50, 0}}));
    std::string gif = dir.File("indexed.gif");
    ASSERT_EQ(q9_WriteImageFile(indexed.get(), gif.c_str(), Q9_FILE_TYPE(FORMAT_GIF, DEPTH_CMAP256)), 0u);
    XclipOffers("image/gif", gif);
    ASSERT_TRUE(OpenClipboard(0));
    HPALETTE palette = HPALETTE(GetClipboardData(CF_PALETTE));
    ASSERT_TRUE(palette);
    PALETTEENTRY third{};
    // With no buffer the call returns the number of entries. A GIF colour table has a power of two
    // entries, so five colours may come back as eight; hence at least 5.
    EXPECT_GE(GetPaletteEntries(palette, 0, 0, nullptr), 5u);
    // Entry 2 was given as {255, 0, 0, 0} with blue first, so it must read back as blue 255 and
    // red 0; swapped channels would show here.
    GetPaletteEntries(palette, 2, 1, &third);
    EXPECT_EQ(third.peRed, 0);
    EXPECT_EQ(third.peBlue, 255);
    EXPECT_TRUE(GetClipboardData(CF_DIB));
    CloseClipboard();
    ImageHolder got(q9_GetImageFromClipboard(0));
    ASSERT_TRUE(got.get()) << Reason();
    EXPECT_EQ(ToRgb(got.get()), ToRgb(indexed.get()));
}

TEST_F(DesktopClipboard, AnotherOwnerTakingTheSelectionIsNoticed) {
    ImageHolder image(MakeImage(IMAGE_RGB, 8, 8, PhotoPixel));
    // Counted after the image is made and before it is copied, so the later comparison covers just
    // what the clipboard itself holds.
    const DWORD blocks = q9win_LiveBlockCount();
    ASSERT_EQ(q9_CopyImageToClipboard(image.get(), 0), 0);
    ASSERT_TRUE(q9win_ClipboardOnDesktop());
    ASSERT_EQ(RunCommand("echo words | xclip -selection clipboard -i > /dev/null"), 0);
    // Losing the selection is reported by the X server as an event, some time after xclip has
    // returned, so the test waits for it before looking at the state.
    EXPECT_TRUE(q9win_WaitClipboardTaken(3000));
    EXPECT_FALSE(q9win_ClipboardOnDesktop());
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
    EXPECT_EQ(q9win_LiveBlockCount(), blocks) << "our copy is freed";
    EXPECT_EQ(q9_GetImageFromClipboard(0), ImageHandle(0));
    EXPECT_NE(Reason().find("holds no image"), std::string::npos) << Reason();
    // Copying again takes it back.
    ASSERT_EQ(q9_CopyImageToClipboard(image.get(), 0), 0);
    EXPECT_TRUE(q9win_ClipboardOnDesktop());
    std::string out;
    ASSERT_EQ(Xclip("-t TARGETS -o", &out), 0);
    EXPECT_NE(out.find("image/bmp"), std::string::npos);
}

TEST_F(DesktopClipboard, MalformedOffersAreRefusedWithAReason) {
    ImageHolder image(MakeImage(IMAGE_RGB, 30, 20, PhotoPixel));
    std::string bmp = dir.File("good.bmp");
    ASSERT_EQ(q9_WriteImageFile(image.get(), bmp.c_str(), Q9_FILE_TYPE(FORMAT_BMP, DEPTH_ASIS)), 0u);
    std::vector<uint8_t> good = ReadFileBytes(bmp);
    // At 24 bits a pixel a row is 90 bytes padded to 92, so losing 200 bytes removes more than two
    // of the 20 rows while the headers stay intact.
    std::vector<uint8_t> truncated(good.begin(), good.end() - 200);
    std::vector<uint8_t> tall = good;  // says it is taller than its rows
    // The height is a little-endian number at offset 22 of a BMP file. Its low bytes become 00 10,
    // so 20 rows turn into 0x1000 = 4096 with no more pixel data behind them.
    tall[22] = 0x00, tall[23] = 0x10;
    std::vector<uint8_t> junk = PatternBytes(500, 3);
    // The signature is right and the data ends inside the screen descriptor, so this offer gets
    // past the signature check and must fail in the reading, with a different reason from the
    // junk.
    std::vector<uint8_t> gifJunk = {'G', 'I', 'F', '8', '9', 'a', 1, 0};
    struct Case {
        const char *name;
        const char *target;
        std::vector<uint8_t> bytes;
        const char *reason;
    } cases[] = {
        {"truncated BMP", "image/bmp", truncated, "truncated"},
        {"BMP taller than its rows", "image/bmp", tall, "truncated"},
        {"BMP offered as PNG", "image/png", good, "does not hold a PNG"},
        {"junk offered as JPEG", "image/jpeg", junk, "does not hold a JPEG"},
        {"a GIF cut after its signature", "image/gif", gifJunk, "cannot be read"},
        {"an empty BMP", "image/bmp", {}, "does not hold a BMP"},
    };
    // Every refused offer has to bring the count back to this value, so a block left behind shows
    // up under the name of the case that left it.
    const DWORD blocks = q9win_LiveBlockCount();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = dir.File("offer");
        WriteFileBytes(file, c.bytes);
        XclipOffers(c.target, file);
        EXPECT_EQ(q9_GetImageFromClipboard(0), ImageHandle(0));
        EXPECT_NE(Reason().find(c.reason), std::string::npos) << Reason();
        EXPECT_EQ(q9win_LiveBlockCount(), blocks);
    }
}

TEST_F(DesktopClipboard, ALargeImageCrossesInPiecesBothWays) {
    // 48 megapixels out: more than one request holds.
    const uint32_t width = 8000, height = 6000;
    ImageHolder image(MakeImage(IMAGE_RGB, width, height, [](uint32_t x, uint32_t y) { return (x * 13) ^ (y * 7); }));
    // The transfer counters keep running for the whole process, so only differences between two
    // readings mean anything.
    DWORD before[4], after[4];
    q9win_ClipboardTransfers(before);
    ASSERT_EQ(q9_CopyImageToClipboard(image.get(), 0), 0);
    std::string pasted = dir.File("large.bmp");
    // At three bytes a pixel this is 144,000,000 bytes of pixels, which the owner hands over in
    // pieces by the INCR protocol.
    ASSERT_EQ(Xclip("-t image/bmp -o > " + ShellQuote(pasted)), 0);
    q9win_ClipboardTransfers(after);
    EXPECT_EQ(after[1], before[1] + 1) << "served by INCR";
    {
        ImageHolder got(q9_ReadImageFile(pasted.c_str()));
        ASSERT_TRUE(got.get());
        // Compared inside EXPECT_TRUE, so a mismatch does not print the pixel data.
        EXPECT_TRUE(PixelBytes(got.get()) == PixelBytes(image.get()));
    }
    std::remove(pasted.c_str());

    // 12 megapixels in, from xclip.
    ImageHolder photo(MakeImage(IMAGE_RGB, 4000, 3000, PhotoPixel));
    std::string file = dir.File("photo.bmp");
    ASSERT_EQ(q9_WriteImageFile(photo.get(), file.c_str(), Q9_FILE_TYPE(FORMAT_BMP, DEPTH_ASIS)), 0u);
    XclipOffers("image/bmp", file);
    // Read again here, so that the transfers of the first half are not counted in the second.
    q9win_ClipboardTransfers(before);
    ImageHolder got(q9_GetImageFromClipboard(0));
    q9win_ClipboardTransfers(after);
    ASSERT_TRUE(got.get()) << Reason();
    EXPECT_EQ(after[3], before[3] + 1) << "received by INCR " << after[2] << " " << before[2];
    EXPECT_EQ(q9_GetImageWidth(got.get()), 4000u);
    EXPECT_EQ(q9_GetImageHeight(got.get()), 3000u);
    EXPECT_TRUE(PixelBytes(got.get()) == PixelBytes(photo.get()));
}

// Without a display that answers, the clipboard is the process's own, as it
// always was.
TEST(DesktopClipboardAbsent, AnUnreachableDisplayLeavesTheClipboardOurs) {
    // Set before the first clipboard call of this test, which has no fixture and so starts no
    // server of its own.
    setenv("DISPLAY", ":9876", 1);
    ImageHolder image(MakeImage(IMAGE_CMAP256, 5, 5, [](uint32_t x, uint32_t) { return x; }));
    ASSERT_EQ(q9_CopyImageToClipboard(image.get(), 0), 0);
    EXPECT_FALSE(q9win_ClipboardOnDesktop());
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_PALETTE));
    ImageHolder back(q9_GetImageFromClipboard(0));
    ASSERT_TRUE(back.get());
    EXPECT_EQ(ToRgb(back.get()), ToRgb(image.get()));
    // No TearDown runs for this test, and Clear is a protected member of the fixture, so the same
    // cleaning is done by hand here and below.
    ASSERT_TRUE(OpenClipboard(0));
    EmptyClipboard();
    CloseClipboard();
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
    EXPECT_EQ(q9_GetImageFromClipboard(0), ImageHandle(0));
    if (q9::renderingState.displayPaletteObject) DeleteObject(q9::renderingState.displayPaletteObject);
    q9::renderingState.displayPaletteObject = 0;
    // The environment belongs to the whole process; a test run later must not inherit the
    // unreachable display.
    unsetenv("DISPLAY");
}

}  // namespace
