/*
 * Gives the tests their common ground: a fault sweep, temporary folders, whole-file helpers, shell
 * commands, and images in and out of a plain RGB form. An image of any handled kind (ToRgb) and a
 * PNM file (ReadPnm) both come down to RgbPixels, row 0 first and red, green, blue for each pixel,
 * so FirstDifference can compare a decoded image with the output of a peer tool. MakeImage goes
 * the other way and fills an image from a function of x and y, such as PhotoPixel or TextPixel. A
 * reader that fails gives an empty result of width 0, which the caller has to look for.
 */
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/palettes.h"
#include "core/scope_guards.h"
#include "q9test.h"

namespace q9test {

// Run n makes the nth operation of this kind fail, and the sweep stops at the first run in which
// nothing fired, since the code then has fewer than n such operations. With three allocations,
// runs 1 to 3 fire, run 4 completes without a fault, and 3 is returned. When `limit` is reached
// first, there is no such last run without a fault.
int SweepFaults(int kind, const std::function<void()> &run, int limit) {
    int fired = 0;
    for (int n = 1; n <= limit; ++n) {
        LiveCounts before = CurrentCounts();
        q9win_ResetFaults();
        q9win_FailNth(kind, DWORD(n));
        run();
        // Asked before the reset, while the state of this run still stands.
        bool thisRunFired = q9win_FaultFired() != FALSE;
        q9win_ResetFaults();
        LiveCounts after = CurrentCounts();
        // Each run must give back what it took, whether it failed or not; the operation number in
        // the message tells which failure path kept something.
        EXPECT_EQ(Describe(before), Describe(after)) << "fault kind " << kind << ", operation " << n;
        // A fatal failure ends the sweep as well, and that run is not counted.
        if (!thisRunFired || ::testing::Test::HasFatalFailure()) break;
        ++fired;
    }
    return fired;
}

// ---- files ---------------------------------------------------------------------------

TempDir::TempDir() {
    // An unset and an empty TMPDIR both mean /tmp.
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/q9test-XXXXXX";
    // mkdtemp writes the made name over the X's, so it needs a writable buffer that ends in a NUL.
    // When it fails, path_ stays empty.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data())) path_ = buffer.data();
}

TempDir::~TempDir() {
    // An empty path_ means no folder was made, so there is nothing to remove.
    if (!path_.empty()) RunCommand("rm -rf " + ShellQuote(path_));
}

// A file that cannot be opened gives the same empty vector as a file of no bytes.
std::vector<uint8_t> ReadFileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

std::string ReadFileText(const std::string &path) {
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

void WriteFileText(const std::string &path, const std::string &text) {
    WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A corpus folder that is missing fails the test that asked for it, so a
// table over its files can never pass empty.
std::string CorpusDir(const std::string &folder) {
    std::string path = std::string(Q9_CORPUS_DIR) + "/" + folder;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) ADD_FAILURE() << "corpus folder missing: " << path;
    return path;
}

// Bare names, hidden files and subfolders included, sorted because readdir promises no order. A
// folder that does not open gives an empty list.
std::vector<std::string> ListNames(const std::string &directory) {
    std::vector<std::string> names;
    DIR *dir = opendir(directory.c_str());
    if (!dir) return names;
    while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Makes writes past `bytes` fail inside `run`, as on a full disk, by lowering the process's own
// file size limit. The limit holds for each file the process writes meanwhile. False means that
// `run` was not called.
bool WithFileSizeLimit(uint64_t bytes, const std::function<void()> &run) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) {
        ADD_FAILURE() << "getrlimit: " << std::strerror(errno);
        return false;
    }
    struct rlimit small = limit;
    // Only the soft limit goes down; a process without privileges could not raise a lowered hard
    // limit again.
    small.rlim_cur = rlim_t(bytes);
    // By default SIGXFSZ kills the process. Ignored, it lets the write return with EFBIG, which
    // the code under test can report.
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) {
        ADD_FAILURE() << "setrlimit: " << std::strerror(errno);
        signal(SIGXFSZ, previous);
        return false;
    }
    run();
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, previous);
    return true;
}

// Describes the name itself and not what a link points to. On failure the zeroed mode matches no
// file type.
struct stat LinkStat(const std::string &path) {
    struct stat info = {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

std::vector<uint8_t> PatternBytes(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    // The step of 7 alone would repeat every 256 bytes. The last term adds 1 for every 512 bytes,
    // so swapped or repeated blocks show: byte 0 is `seed`, byte 512 is `seed` + 1.
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(seed + i * 7 + (i >> 9));
    return bytes;
}

std::string PlantFile(const TempDir &dir, const std::string &name, const std::vector<uint8_t> &bytes) {
    WriteFileBytes(dir.File(name), bytes);
    return dir.File(name);
}

std::string PlantLink(const TempDir &dir, const std::string &name, const std::string &file,
                      const std::vector<uint8_t> &bytes, bool symbolic) {
    // The file comes first because a hard link needs an existing target.
    WriteFileBytes(dir.File(file), bytes);
    const std::string from = dir.File(file), to = dir.File(name);
    EXPECT_EQ(symbolic ? symlink(from.c_str(), to.c_str()) : link(from.c_str(), to.c_str()), 0) << to;
    return to;
}

// Gives full paths, where ListNames gives bare names, and regular files only.
std::vector<std::string> ListFiles(const std::string &directory, const std::string &suffix) {
    std::vector<std::string> files;
    DIR *dir = opendir(directory.c_str());
    if (!dir) return files;
    while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        std::string path = directory + "/" + name;
        struct stat info;
        // stat follows links, so a link to a regular file is listed and a dangling one is skipped.
        if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        // The length test keeps the pointer below from starting before the name. Case is ignored:
        // ".tif" also finds "A.TIF".
        if (!suffix.empty() && (name.size() < suffix.size() ||
                                strcasecmp(name.c_str() + name.size() - suffix.size(), suffix.c_str()) != 0))
            continue;
        files.push_back(path);
    }
    closedir(dir);
    std::sort(files.begin(), files.end());
    return files;
}

// ---- peer tools ----------------------------------------------------------------------------

int RunCommand(const std::string &command, std::string *output) {
    // The shell's standard output comes through the pipe; a command that wants its error output
    // caught has to redirect it, as with 2>&1.
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[65536];
    size_t got;
    // Read to the end even when the caller wants no output; otherwise the command could block on a
    // full pipe or die writing to a closed one.
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        if (output) output->append(buffer, got);
    int status = pclose(pipe);
    if (status == -1) return -1;
    // The shell's own exit status, such as 127 for a command it cannot find; an end by signal
    // gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveTool(const std::string &name) {
    return RunCommand("command -v " + ShellQuote(name) + " >/dev/null 2>&1") == 0;
}

// Between single quotes the shell takes every character as it is, except the quote itself. That
// one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// ---- pixels --------------------------------------------------------------------------------

q9::ImageRecord RecordOf(ImageHandle image) {
    // Stays all zero when the handle does not lock, so callers see an image of no size. Otherwise
    // the copy still holds the image's own hBits handle and is of use only while the image lives.
    q9::ImageRecord copy{};
    q9::LockedBlock<q9::ImageRecord> record(image);
    EXPECT_TRUE(record.ok()) << "image handle " << image << " does not lock";
    if (record.ok()) copy = *record;
    return copy;
}

std::vector<uint8_t> PixelBytes(ImageHandle image) {
    q9::ImageRecord record = RecordOf(image);
    q9::LockedBlock<uint8_t> pixels(record.hBits);
    EXPECT_TRUE(pixels.ok());
    if (!pixels.ok()) return {};
    // Whole rows, with whatever padding rowBytes includes. The product is formed in size_t so that
    // it cannot wrap at 32 bits.
    return std::vector<uint8_t>(pixels.get(), pixels.get() + size_t(record.rowBytes) * record.height);
}

// `colour` gives 0xRRGGBB, the form MakeImage takes for an RGB image, so one function can make
// both the image and the pixels expected of it.
RgbPixels MakeRgbPixels(uint32_t width, uint32_t height, const std::function<uint32_t(uint32_t, uint32_t)> &colour) {
    RgbPixels pixels;
    pixels.width = width;
    pixels.height = height;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t c = colour(x, y);
            pixels.rgb.push_back(uint8_t(c >> 16));
            pixels.rgb.push_back(uint8_t(c >> 8));
            pixels.rgb.push_back(uint8_t(c));
        }
    return pixels;
}

RgbPixels ToRgb(ImageHandle image) {
    RgbPixels result;
    q9::ImageRecord record = RecordOf(image);
    q9::LockedBlock<uint8_t> pixels(record.hBits);
    EXPECT_TRUE(pixels.ok());
    if (!pixels.ok()) return result;
    result.width = record.width;
    result.height = record.height;
    result.rgb.resize(size_t(record.width) * record.height * 3);
    uint8_t *out = result.rgb.data();
    for (uint32_t y = 0; y < record.height; ++y) {
        const uint8_t *row = pixels.get() + size_t(y) * record.rowBytes;
        for (uint32_t x = 0; x < record.width; ++x, out += 3) {
            if (record.kind == IMAGE_RGB) {
                // RGB rows hold blue first, so the order is turned round here.
                out[0] = row[3 * x + 2];
                out[1] = row[3 * x + 1];
                out[2] = row[3 * x];
                continue;
            }
            // Bilevel rows have the leftmost pixel in the highest bit: x = 10 is in byte 1,
            // shifted down by 5. The other kinds have one index byte a pixel. Both go through the
            // palette, so the result does not depend on which index is black.
            uint32_t index = record.kind == IMAGE_BW ? (row[x >> 3] >> (7 - (x & 7))) & 1 : row[x];
            const RGBQUAD &entry = record.palette[index];
            out[0] = entry.rgbRed;
            out[1] = entry.rgbGreen;
            out[2] = entry.rgbBlue;
        }
    }
    return result;
}

namespace {

// The next header number of a PNM file, skipping white space and comments.
bool NextNumber(const std::vector<uint8_t> &data, size_t &at, uint32_t &value) {
    // Goes round again after a comment, because more white space or another comment may follow it.
    for (;;) {
        while (at < data.size() && isspace(data[at])) ++at;
        if (at < data.size() && data[at] == '#') {
            while (at < data.size() && data[at] != '\n') ++at;
            continue;
        }
        break;
    }
    // `value` is left alone on failure, though `at` may have moved.
    if (at >= data.size() || !isdigit(data[at])) return false;
    uint64_t number = 0;
    while (at < data.size() && isdigit(data[at])) {
        number = number * 10 + (data[at++] - '0');
        // Tested after each digit, so the 64-bit number never comes near wrapping however long the
        // digits run.
        if (number > 0xFFFFFFFFu) return false;
    }
    value = uint32_t(number);
    return true;
}

}  // namespace

// A file that cannot be read fails the test here and gives width 0.
RgbPixels ReadRgbFile(const std::string &path) {
    ImageHolder image(q9_ReadImageFile(path.c_str()));
    EXPECT_TRUE(image) << path << ": error " << q9_GetErrorInfo();
    return image ? ToRgb(image.get()) : RgbPixels{};
}

// Takes P1 to P6 with at most 8 bits a sample. The size is set only at the very end, so a file
// that is refused or cut short gives width 0 and no partial picture.
RgbPixels ReadPnm(const std::string &path) {
    RgbPixels result;
    std::vector<uint8_t> data = ReadFileBytes(path);
    if (data.size() < 3 || data[0] != 'P' || data[1] < '1' || data[1] > '6') return result;
    int type = data[1] - '0';
    size_t at = 2;
    uint32_t width, height, maxValue = 1;
    if (!NextNumber(data, at, width) || !NextNumber(data, at, height)) return result;
    // The bitmap types P1 and P4 have no maximum in their header.
    if (type != 1 && type != 4 && (!NextNumber(data, at, maxValue) || maxValue == 0 || maxValue > 255)) return result;
    ++at;  // the single white-space byte before raster data
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    // Spreads 0..maxValue over 0..255, rounding down: with a maximum of 7, a sample of 3 gives 765
    // / 7 = 109.
    auto scale = [&](uint32_t v) { return uint8_t(v * 255 / maxValue); };
    size_t pixels = size_t(width) * height;
    if (type == 4) {
        // Each packed row starts on a new byte, so a width of 10 takes 2 bytes.
        size_t rowBytes = (width + 7) / 8;
        if (data.size() < at + rowBytes * height) return result;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                bool ink = (data[at + y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
                std::memset(&rgb[(size_t(y) * width + x) * 3], ink ? 0 : 255, 3);
            }
    } else if (type == 5 || type == 6) {
        // A gray sample is repeated for red, green and blue.
        size_t channels = type == 6 ? 3 : 1;
        if (data.size() < at + pixels * channels) return result;
        for (size_t i = 0; i < pixels; ++i)
            for (size_t c = 0; c < 3; ++c) rgb[i * 3 + c] = scale(data[at + i * channels + (channels == 3 ? c : 0)]);
    } else {
        // Takes back the step over the white-space byte; the plain types skip white space
        // themselves.
        --at;
        size_t channels = type == 3 ? 3 : 1;
        for (size_t i = 0; i < pixels; ++i) {
            uint32_t v[3];
            for (size_t c = 0; c < channels; ++c) {
                // The digits of P1 may stand without space between them, so "101" is three pixels,
                // where NextNumber would read one number.
                if (type == 1) {
                    while (at < data.size() && data[at] != '0' && data[at] != '1') ++at;
                    if (at >= data.size()) return result;
                    v[c] = data[at++] == '1' ? 0 : 255;
                } else if (!NextNumber(data, at, v[c])) {
                    return result;
                }
            }
            for (size_t c = 0; c < 3; ++c) {
                uint32_t value = v[channels == 3 ? c : 0];
                // P1 samples are already 0 or 255. With its maxValue of 1, scaling would make
                // 65025 of 255, which is 1 as a byte.
                rgb[i * 3 + c] = type == 1 ? uint8_t(value) : scale(value);
            }
        }
    }
    result.width = width;
    result.height = height;
    result.rgb = std::move(rgb);
    return result;
}

// Names the first pixel that differs, in row order, or gives "" when the two are equal. Equal
// sizes are settled first, because the loop indexes both buffers by the length of the first.
std::string FirstDifference(const RgbPixels &a, const RgbPixels &b) {
    if (a.width != b.width || a.height != b.height)
        return "sizes differ: " + std::to_string(a.width) + "x" + std::to_string(a.height) + " and " +
               std::to_string(b.width) + "x" + std::to_string(b.height);
    for (size_t i = 0; i + 2 < a.rgb.size(); i += 3) {
        if (a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2]) {
            // In a picture 5 wide, index 7 is pixel (2, 1).
            size_t pixel = i / 3;
            char text[160];
            std::snprintf(text, sizeof text, "pixel (%zu, %zu): %d,%d,%d against %d,%d,%d", pixel % a.width,
                          pixel / a.width, a.rgb[i], a.rgb[i + 1], a.rgb[i + 2], b.rgb[i], b.rgb[i + 1], b.rgb[i + 2]);
            return text;
        }
    }
    return "";
}

// Calls `value` once for each pixel, row by row. It gives 0xRRGGBB for an RGB image, the low bit
// for a bilevel one and a palette index for the rest. Returns 0 when the image cannot be
// allocated.
ImageHandle MakeImage(uint32_t kind, uint32_t width, uint32_t height,
                      const std::function<uint32_t(uint32_t, uint32_t)> &value, const std::vector<RGBQUAD> &palette) {
    ImageHandle image = q9::AllocateImage(width, height, kind);
    if (!image) return 0;
    q9::LockedBlock<q9::ImageRecord> record(image);
    q9::LockedBlock<uint8_t> pixels(record->hBits);
    // The caller's colours win over the defaults of the kind. Gray, 256-colour and bilevel
    // defaults leave colorCount as AllocateImage set it.
    if (!palette.empty()) {
        std::copy(palette.begin(), palette.end(), record->palette);
        record->colorCount = uint32_t(palette.size());
    } else if (kind == IMAGE_GRAY) {
        q9::FillGrayRamp(record->palette, 256);
    } else if (kind == IMAGE_16COLOR) {
        q9::FillStandard16Palette(record->palette);
        record->colorCount = 16;
    } else if (kind == IMAGE_CMAP256) {
        q9::FillDefaultPalette(record->palette);
    } else if (kind == IMAGE_BW) {
        record->palette[0] = RGBQUAD{0, 0, 0, 0};
        // By default a 1 is white, the opposite of the ink that TextPixel returns; MakeInkImage
        // passes its own palette for that reason.
        record->palette[1] = RGBQUAD{255, 255, 255, 0};
    }
    record->paletteState = kind == IMAGE_RGB ? q9::PALETTE_EMPTY : q9::PALETTE_OWN;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t *row = pixels.get() + size_t(y) * record->rowBytes;
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t v = value(x, y);
            if (kind == IMAGE_RGB) {
                // Blue first, the order ToRgb undoes.
                row[3 * x] = uint8_t(v);
                row[3 * x + 1] = uint8_t(v >> 8);
                row[3 * x + 2] = uint8_t(v >> 16);
            } else if (kind == IMAGE_BW) {
                // Sets or clears the bit, so the result does not rest on what the block held
                // before. For x = 10 the mask is 0x20 in byte 1.
                if (v & 1)
                    row[x >> 3] |= uint8_t(0x80 >> (x & 7));
                else
                    row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
            } else {
                row[x] = uint8_t(v);
            }
        }
    }
    return image;
}

// Depends on x and y alone, so each call gives the same picture. Masking to 8 bits makes the
// edges: in row 0, red is 255 at x = 97 and wraps to 1 at x = 98.
uint32_t PhotoPixel(uint32_t x, uint32_t y) {
    // Smooth gradients with a few edges: something like a photograph.
    uint32_t red = (x * 255 / 97 + y / 3) & 0xFF;
    uint32_t green = ((x ^ y) * 7 + (x * y) / 13) & 0xFF;
    // The second term adds 64 on alternate squares of 16 by 16 pixels.
    uint32_t blue = ((x + 2 * y) * 3 / 2 + ((x / 16 + y / 16) & 1) * 64) & 0xFF;
    return (red << 16) | (green << 8) | blue;
}

// Gives 1 for ink. The page is divided into cells 14 wide and 24 high, of which the upper 16 rows
// can hold ink.
uint32_t TextPixel(uint32_t x, uint32_t y) {
    // Lines of glyph-like strokes on white, with margins.
    uint32_t line = y % 24, column = x % 14;
    if (y < 8 || x < 8 || line > 15) return 0;
    // Mixed from the cell's column and row only, so all pixels of a cell agree on one glyph.
    uint32_t glyph = (x / 14 * 2654435761u + y / 24 * 40503u) >> 7;
    if (((glyph >> 3) & 7) == 0) return 0;  // a space between words
    // A stem two pixels wide, starting at column 2 to 5 of the cell.
    bool stem = column == 2 + (glyph & 3) || column == 3 + (glyph & 3);
    // A bar one pixel high, on one of the rows 2 to 11.
    bool bar = (line == 2 + (glyph >> 2) % 10) && column < 10;
    return (stem && line > 1) || bar ? 1 : 0;
}

// The same picture with either palette order: `ink` gives 1 for black, and the index is turned
// over when black is entry 0. A reader that ignores the palette shows up as an inverted image.
ImageHandle MakeInkImage(uint32_t kind, uint32_t width, uint32_t height, bool blackFirst,
                         uint32_t (*ink)(uint32_t x, uint32_t y)) {
    const RGBQUAD black{0, 0, 0, 0}, white{255, 255, 255, 0};
    std::vector<RGBQUAD> palette = blackFirst ? std::vector<RGBQUAD>{black, white} : std::vector<RGBQUAD>{white, black};
    return MakeImage(
        kind, width, height,
        [=](uint32_t x, uint32_t y) {
            uint32_t bit = ink(x, y) & 1;
            return blackFirst ? 1 - bit : bit;
        },
        palette);
}

}  // namespace q9test
