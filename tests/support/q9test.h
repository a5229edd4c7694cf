// Shared test support: leak checks, fault sweeps, peer tools, pixel comparison.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/image_record.h"
#include "q9img.h"
#include "q9win.h"

namespace q9test {

// ---- what every test must leave behind -----------------------------------
// The leak check compares the stand-in's live blocks, open files and GDI
// objects at the end of every test with their number at its start.  A test
// that means to leave objects to the library (a lazily built map) says how many.
void ExpectKept(int blocks, int files = 0, int gdiObjects = 0);

struct LiveCounts {
    uint32_t blocks, files, gdiObjects;
    bool operator==(const LiveCounts &o) const {
        return blocks == o.blocks && files == o.files && gdiObjects == o.gdiObjects;
    }
};
LiveCounts CurrentCounts();
std::string Describe(const LiveCounts &counts);

// ---- fault sweeps ------------------------------------------------------------
// Runs `run` with the 1st, 2nd, ... operation of `kind` failing, until a run in
// which the armed fault did not fire (the operation needs fewer than n of
// them).  `run` performs the operation, checks its result (q9win_FaultFired()
// tells whether this run's fault fired) and cleans up what a successful run
// returned.  After every run the live counts must be back where they started.
// Returns the number of runs in which the fault fired.
int SweepFaults(int kind, const std::function<void()> &run, int limit = 100000);

// ---- files and directories ------------------------------------------------------
// A fresh directory under the system's temporary directory, removed with its
// contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string File(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::vector<uint8_t> ReadFileBytes(const std::string &path);
void WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes);
std::string ReadFileText(const std::string &path);
void WriteFileText(const std::string &path, const std::string &text);
std::string CorpusDir(const std::string &folder);  // tests/corpus/<folder>
std::vector<std::string> ListFiles(const std::string &directory, const std::string &suffix = "");
// Every name in a directory, whatever it names (links, FIFOs, hidden files), sorted.
std::vector<std::string> ListNames(const std::string &directory);
// Runs `run` with the files this process writes limited to `bytes` (a write
// past it fails as on a full disk, SIGXFSZ ignored); false, with the test
// failed and `run` not run, when the limit cannot be set.
bool WithFileSizeLimit(uint64_t bytes, const std::function<void()> &run);
// What is at path itself, a link not followed (the test fails when nothing is).
struct stat LinkStat(const std::string &path);
// `size` bytes that vary with the position and the seed, for files a write must not touch.
std::vector<uint8_t> PatternBytes(size_t size, uint8_t seed);

// What a test of a write plants at the target, each returning the target's
// path: a file `name` holding bytes; or a hard or symbolic link `name` to a
// file `file` holding bytes.
std::string PlantFile(const TempDir &dir, const std::string &name, const std::vector<uint8_t> &bytes);
std::string PlantLink(const TempDir &dir, const std::string &name, const std::string &file,
                      const std::vector<uint8_t> &bytes, bool symbolic);

// ---- peer tools --------------------------------------------------------------------
// Runs a shell command; returns its exit status (-1 when it could not run) and
// what it wrote to standard output.
int RunCommand(const std::string &command, std::string *output = nullptr);
bool HaveTool(const std::string &name);
std::string ShellQuote(const std::string &text);

// ---- pixels ---------------------------------------------------------------------------
// An image as 8-bit red, green, blue triples, rows top-down, no padding.
struct RgbPixels {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
    bool operator==(const RgbPixels &o) const { return width == o.width && height == o.height && rgb == o.rgb; }
};

// Pixels of `width` x `height` whose pixel (x, y) is colour(x, y), 0xRRGGBB.
RgbPixels MakeRgbPixels(uint32_t width, uint32_t height, const std::function<uint32_t(uint32_t x, uint32_t y)> &colour);

// Expands any image through its palette; fails the test for an unlockable image.
RgbPixels ToRgb(ImageHandle image);
// The image our reader makes of the file at path, as RGB; width 0 (and the
// test failed) when it cannot be read.
RgbPixels ReadRgbFile(const std::string &path);
// Reads a PNM file (P1-P6, any maxval up to 255); width 0 when it cannot.
RgbPixels ReadPnm(const std::string &path);
// Where two images first differ, for failure messages ("" when equal).
std::string FirstDifference(const RgbPixels &a, const RgbPixels &b);

// A copy of an image's record (fails the test for an unlockable image).
q9::ImageRecord RecordOf(ImageHandle image);
// The raw pixel buffer of an image, height x rowBytes bytes.
std::vector<uint8_t> PixelBytes(ImageHandle image);

// A new image of the kind whose pixel (x, y) gets value(x, y): an index for
// palette kinds, 0/1 for bilevel, 0xRRGGBB for RGB.  Palette kinds get the
// palette given (or a grey ramp / the standard palette / black and white).
ImageHandle MakeImage(uint32_t kind, uint32_t width, uint32_t height,
                      const std::function<uint32_t(uint32_t x, uint32_t y)> &value,
                      const std::vector<RGBQUAD> &palette = {});

// Deterministic photo-like and text-like test content.
uint32_t PhotoPixel(uint32_t x, uint32_t y);  // 0xRRGGBB
uint32_t TextPixel(uint32_t x, uint32_t y);   // 1 where ink

// Ink on white: black where ink(x, y) & 1, in an image of `kind` (bilevel, or
// a palette kind given two entries) whose palette holds black first or white first.
ImageHandle MakeInkImage(uint32_t kind, uint32_t width, uint32_t height, bool blackFirst,
                         uint32_t (*ink)(uint32_t x, uint32_t y) = TextPixel);

// Destroys an image when the holder goes: the library's own image guard.
using ImageHolder = q9::OwnedImage;

}  // namespace q9test
