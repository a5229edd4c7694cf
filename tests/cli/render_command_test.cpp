// q9img render: what the window of a 4-, 8- or 24-bit screen shows, saved.
#include <set>

#include "core/palettes.h"
#include "q9test.h"

using namespace q9test;

namespace {

// Runs q9img render and compares the saved shot, pixel by pixel or colour by colour, with what the
// inputs should look like. Save writes generated images to files, Render runs the command on them,
// and Region cuts the expected or actual part out of a decoded picture so that FirstDifference can
// compare the two. Where a test reuses one shot path, each result is read into memory before the
// next run replaces it.
struct Result {
    int status;
    std::string err;
};

// The arguments are shell text, so callers quote their paths. The error text goes through a file
// in its own directory and is read before that directory goes out of scope.
Result Render(const std::string &arguments) {
    TempDir scratch;
    std::string errors = scratch.File("stderr");
    Result result;
    result.status = RunCommand(ShellQuote(std::string(Q9_BINARY_DIR) + "/bin/q9img") + " render " + arguments + " 2>" +
                               ShellQuote(errors));
    std::vector<uint8_t> bytes = ReadFileBytes(errors);
    result.err.assign(bytes.begin(), bytes.end());
    return result;
}

// Destroys the image once it is written, so a call can take a fresh MakeImage result directly and
// no caller may use the handle again.
std::string Save(const TempDir &dir, const std::string &name, ImageHandle image, uint32_t depth = DEPTH_ASIS) {
    std::string path = dir.File(name);
    EXPECT_EQ(q9_WriteImageFile(image, path.c_str(), Q9_FILE_TYPE(FORMAT_BMP, depth)), Q9_OK) << name;
    q9_DestroyImage(image);
    return path;
}

// Cuts width x height source pixels from (left, top) and repeats each one zoom times both ways,
// since dividing x and y by zoom gives the same source pixel for a whole block. With left 3 and
// zoom 2, output columns 0 and 1 come from column 3, and 2 and 3 from column 4. The caller keeps
// the rectangle inside p.
RgbPixels Region(const RgbPixels &p, uint32_t left, uint32_t top, uint32_t width, uint32_t height, uint32_t zoom = 1) {
    RgbPixels part{width * zoom, height * zoom, {}};
    for (uint32_t y = 0; y < height * zoom; ++y)
        for (uint32_t x = 0; x < width * zoom; ++x)
            for (int c = 0; c < 3; ++c)
                part.rgb.push_back(p.rgb[(size_t(top + y / zoom) * p.width + left + x / zoom) * 3 + c]);
    return part;
}

std::set<uint32_t> Colours(const RgbPixels &p) {
    std::set<uint32_t> colors;
    for (size_t i = 0; i < p.rgb.size(); i += 3)
        colors.insert(uint32_t(p.rgb[i]) << 16 | uint32_t(p.rgb[i + 1]) << 8 | p.rgb[i + 2]);
    return colors;
}

TEST(RenderCommand, InputsAreDrawnLeftToRightZoomedAndCropped) {
    TempDir dir;
    std::vector<RGBQUAD> palette(256);
    // Blue equals the index, so no two entries share a colour and a wrong index cannot go unseen.
    // Red is i x 7 cut to a byte: entry 40 gets 280 - 256 = 24.
    for (uint32_t i = 0; i < 256; ++i) palette[i] = RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
    std::string photo = Save(dir, "photo.bmp", MakeImage(IMAGE_RGB, 30, 20, PhotoPixel));
    std::string mapped =
        Save(dir, "mapped.bmp",
             MakeImage(
                 IMAGE_CMAP256, 16, 12, [](uint32_t x, uint32_t y) { return (x * 5 + y * 3) % 256; }, palette));
    std::string text = Save(dir, "text.bmp", MakeImage(IMAGE_BW, 40, 30, TextPixel), DEPTH_BW);
    RgbPixels photoColours = ReadRgbFile(photo), mappedColours = ReadRgbFile(mapped), textColours = ReadRgbFile(text);

    std::string shot = dir.File("shot.bmp");
    Result r =
        Render(ShellQuote(photo) + " " + ShellQuote(mapped) + " " + ShellQuote(text) + " -o " + ShellQuote(shot));
    ASSERT_EQ(r.status, 0) << r.err;
    RgbPixels seen = ReadRgbFile(shot);
    // Widths add up, 30 + 16 + 40 = 86, and the tallest input, 30 rows, sets the height.
    ASSERT_EQ(seen.width, 86u);
    ASSERT_EQ(seen.height, 30u);
    EXPECT_EQ(FirstDifference(Region(seen, 0, 0, 30, 20), photoColours), "");
    EXPECT_EQ(FirstDifference(Region(seen, 30, 0, 16, 12), mappedColours), "");
    EXPECT_EQ(FirstDifference(Region(seen, 46, 0, 40, 30), textColours), "");
    EXPECT_EQ(Colours(Region(seen, 0, 20, 46, 10)), (std::set<uint32_t>{0}));  // below the shorter ones: black

    // The crop is left, top, right, bottom with the last two left out, so 3,2,11,8 keeps 8 x 6
    // pixels of each input. Zoom 2 makes that 16 x 12, and two side by side give 32 x 12.
    r = Render(ShellQuote(photo) + " " + ShellQuote(mapped) + " --zoom 2 --crop 3,2,11,8 -o " + ShellQuote(shot));
    ASSERT_EQ(r.status, 0) << r.err;
    seen = ReadRgbFile(shot);
    ASSERT_EQ(seen.width, 32u);
    ASSERT_EQ(seen.height, 12u);
    EXPECT_EQ(FirstDifference(Region(seen, 0, 0, 16, 12), Region(photoColours, 3, 2, 8, 6, 2)), "");
    EXPECT_EQ(FirstDifference(Region(seen, 16, 0, 16, 12), Region(mappedColours, 3, 2, 8, 6, 2)), "");

    // Through a bitmap first: the same picture.
    std::string viaBitmap = dir.File("ddb.bmp");
    r = Render(ShellQuote(photo) + " " + ShellQuote(mapped) + " --zoom 2 --crop 3,2,11,8 --ddb -o " +
               ShellQuote(viaBitmap));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FirstDifference(ReadRgbFile(viaBitmap), seen), "");
}

TEST(RenderCommand, PaletteScreensShowWhatTheyCan) {
    TempDir dir;
    std::string photo = Save(dir, "photo.bmp", MakeImage(IMAGE_RGB, 64, 40, PhotoPixel));
    std::vector<RGBQUAD> palette(256);
    // Entry 0 is pure red (blue 0, green 0, red 255) and the only one with red at 255; the overlay
    // check at the end depends on that.
    for (uint32_t i = 0; i < 256; ++i) palette[i] = RGBQUAD{uint8_t(i * 3), uint8_t(i), uint8_t(255 - i), 0};
    std::string mapped =
        Save(dir, "mapped.bmp",
             MakeImage(
                 IMAGE_CMAP256, 32, 20, [](uint32_t x, uint32_t y) { return (x + y * 32) % 200; }, palette));
    std::string shot = dir.File("shot.bmp");

    // A 4-bit screen: only the 16 standard colours.
    Result r = Render(ShellQuote(photo) + " --screen 4 -o " + ShellQuote(shot));
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<uint32_t> standard = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
                                   0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    std::set<uint32_t> shown = Colours(ReadRgbFile(shot));
    for (uint32_t colour : shown) EXPECT_TRUE(standard.count(colour)) << std::hex << colour;
    // Without this an almost blank shot would pass, as black is a standard colour too.
    EXPECT_GT(shown.size(), 4u);

    // An 8-bit screen in share mode 3: the default palette's colours.
    r = Render(ShellQuote(photo) + " --screen 8 --share-mode 3 --method256 3 -o " + ShellQuote(shot));
    ASSERT_EQ(r.status, 0) << r.err;
    RGBQUAD defaults[256] = {};
    q9::FillDefaultPalette(defaults);
    std::set<uint32_t> allowed;
    for (const RGBQUAD &e : defaults) allowed.insert(uint32_t(e.rgbRed) << 16 | uint32_t(e.rgbGreen) << 8 | e.rgbBlue);
    for (uint32_t colour : Colours(ReadRgbFile(shot))) EXPECT_TRUE(allowed.count(colour)) << std::hex << colour;

    // Share mode 1: the image drawn last has the free entries and shows its own
    // colours; the one before changed colour when it took them.
    r = Render(ShellQuote(photo) + " " + ShellQuote(mapped) + " --screen 8 -o " + ShellQuote(shot));
    ASSERT_EQ(r.status, 0) << r.err;
    RgbPixels seen = ReadRgbFile(shot);
    // The mapped image starts at column 64, after the photo. It uses 200 palette entries, and the
    // match is exact only if each shows its own colour.
    EXPECT_EQ(FirstDifference(Region(seen, 64, 0, 32, 20), ReadRgbFile(mapped)), "");
    r = Render(ShellQuote(photo) + " --screen 8 -o " + ShellQuote(shot));
    ASSERT_EQ(r.status, 0) << r.err;
    // shot now holds the photo drawn alone, while seen keeps the pair: the photo must differ
    // between them.
    EXPECT_NE(FirstDifference(Region(seen, 0, 0, 64, 40), ReadRgbFile(shot)), "");

    // The overlay leaves the window black where the colour is (entry 0, red).
    r = Render(ShellQuote(mapped) + " --overlay FF0000 -o " + ShellQuote(shot));
    ASSERT_EQ(r.status, 0) << r.err;
    RgbPixels overlaid = ReadRgbFile(shot), colors = ReadRgbFile(mapped);
    int clear = 0;
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 32; ++x) {
            size_t i = (size_t(y) * 32 + x) * 3;
            bool red = colors.rgb[i] == 255 && colors.rgb[i + 1] == 0 && colors.rgb[i + 2] == 0;
            clear += red;
            for (int c = 0; c < 3; ++c) ASSERT_EQ(overlaid.rgb[i + c], red ? 0 : colors.rgb[i + c]) << x << "," << y;
        }
    // The loop proves nothing about the overlay unless some pixel was red. Indexes run modulo 200
    // over 640 pixels, so entry 0 occurs at 0, 200, 400 and 600.
    EXPECT_GT(clear, 0);
}

TEST(RenderCommand, TheWindowAndItsShotObeyThePixelLimit) {
    TempDir dir;
    const std::string small = Save(dir, "small.bmp", MakeImage(IMAGE_RGB, 64, 48, PhotoPixel));
    const std::string shot = dir.File("shot.bmp");
    const std::string limitWords = " one image may have; Q9_MAX_PIXELS or --max-pixels raise the limit\n";
    // small has 64 x 48 = 3072 pixels. Zoom 400 gives 25600 x 19200 = 491520000, over 268435456.
    // Two side by side make 6144: refused at 6143 and accepted at 6144, so the limit itself is
    // allowed. With 3072 the input just fits, and zoom 2 asks for 128 x 96 = 12288.
    const struct {
        std::string before, arguments, message;  // an empty message: the shot is made
    } cases[] = {
        // Inside every side the screen allows, past the limit on images.
        {"", ShellQuote(small) + " --zoom 400",
         "q9img render: over the limits: with " + small +
             " the window is at least 25600x19200 pixels, more than the 268435456" + limitWords},
        // Two inputs each inside the limit, side by side past it; by the option and by the environment.
        {"", ShellQuote(small) + " " + ShellQuote(small) + " --max-pixels 6143",
         "q9img render: over the limits: with " + small + " the window is at least 128x48 pixels, more than the 6143" +
             limitWords},
        {"Q9_MAX_PIXELS=3072", ShellQuote(small) + " --zoom 2",
         "q9img render: over the limits: with " + small + " the window is at least 128x96 pixels, more than the 3072" +
             limitWords},
        {"", ShellQuote(small) + " " + ShellQuote(small) + " --max-pixels 6144", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before + " " + c.arguments);
        // Each case starts without a shot, so one left by an earlier case cannot count as this
        // one's.
        std::remove(shot.c_str());
        TempDir scratch;
        const std::string errors = scratch.File("stderr");
        // The command is built here and not by Render because an environment setting must stand
        // before the program's name.
        const int status =
            RunCommand(c.before + " " + ShellQuote(std::string(Q9_BINARY_DIR) + "/bin/q9img") + " render " +
                       c.arguments + " -o " + ShellQuote(shot) + " 2>" + ShellQuote(errors));
        const std::vector<uint8_t> printed = ReadFileBytes(errors);
        // All of the error output is compared, so a successful run must print nothing there.
        EXPECT_EQ(std::string(printed.begin(), printed.end()), c.message);
        EXPECT_EQ(status, c.message.empty() ? 0 : 1);
        if (c.message.empty()) {
            const RgbPixels seen = ReadRgbFile(shot);
            EXPECT_EQ(seen.width, 128u);
            EXPECT_EQ(seen.height, 48u);
        } else {
            EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"small.bmp"}) << "no shot is made";
        }
    }
}

TEST(RenderCommand, BadArgumentsAndInputsFailWithAMessage) {
    TempDir dir;
    std::string photo = Save(dir, "photo.bmp", MakeImage(IMAGE_RGB, 8, 8, PhotoPixel));
    std::string shot = dir.File("shot.bmp");
    // Zoom 5000 is within the option's range but makes the 8-pixel photo 40000 wide, and the crop
    // from 20,20 starts beyond the photo's edge.
    const struct {
        std::string arguments;
        std::string fragment;
    } cases[] = {
        {ShellQuote(photo), "expects -o SHOT"},
        {"-o " + ShellQuote(shot), "expects at least one input"},
        {ShellQuote(photo) + " --screen 16 -o " + ShellQuote(shot), "--screen expects 4, 8 or 24"},
        {ShellQuote(photo) + " --zoom 0 -o " + ShellQuote(shot), "--zoom expects a whole number from 1 to 32767"},
        {ShellQuote(photo) + " --method256 2 -o " + ShellQuote(shot), "--method256 expects 1, 3 or 5"},
        {ShellQuote(photo) + " --crop 1,2,3 -o " + ShellQuote(shot), "--crop expects L,T,R,B"},
        {ShellQuote(photo) + " --overlay red -o " + ShellQuote(shot), "--overlay expects RRGGBB"},
        {ShellQuote(photo) + " --crop 20,20,30,30 -o " + ShellQuote(shot), "nothing to draw"},
        {ShellQuote(photo) + " --zoom 5000 -o " + ShellQuote(shot), "larger than the screen allows"},
        {ShellQuote(dir.File("missing.bmp")) + " -o " + ShellQuote(shot), "missing.bmp"},
        {ShellQuote(photo) + " --frob 1 -o " + ShellQuote(shot), "unknown option --frob"},
    };
    for (const auto &c : cases) {
        Result r = Render(c.arguments);
        EXPECT_EQ(r.status, 1) << c.arguments;
        EXPECT_NE(r.err.find(c.fragment), std::string::npos) << c.arguments << " printed: " << r.err;
    }
    // --help succeeds although it names neither an input nor an output.
    Result help = Render("--help");
    EXPECT_EQ(help.status, 0);
    std::vector<uint8_t> none = ReadFileBytes(shot);
    EXPECT_TRUE(none.empty());  // no shot after any failure
}

}  // namespace
