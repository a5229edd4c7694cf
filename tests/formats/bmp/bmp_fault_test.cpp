// Fault sweeps: failing the 1st, 2nd, ... allocation, lock, open, seek, read
// and write of a BMP read or write gives its documented status and leaves
// nothing behind; a caller's handle stays open and usable.
#include <set>

#include "bmp_files.h"
#include "dispatch/read_dispatch.h"
#include "formats/bmp/bmp.h"

namespace {

using q9test::ImageHolder;

const char *KindName(int kind) {
    static const char *const names[] = {"alloc", "lock", "open", "read", "write", "seek"};
    return names[kind];
}

// The statuses a failure of each kind may give.
std::set<uint32_t> StatusesFor(int kind) {
    switch (kind) {
    case Q9WIN_FAULT_ALLOC: return {q9::CODEC_NO_MEMORY};
    case Q9WIN_FAULT_LOCK: return {q9::CODEC_LOCK_FAILED};
    case Q9WIN_FAULT_OPEN: return {q9::CODEC_OPEN_FAILED};
    case Q9WIN_FAULT_SEEK: return {q9::CODEC_SEEK_FAILED};
    // The file header gives a short read, the info header looks malformed,
    // a failed read of the palette or the pixels is reported as such.
    case Q9WIN_FAULT_READ: return {q9::CODEC_SHORT_READ, q9::CODEC_BAD_FORMAT};
    case Q9WIN_FAULT_WRITE: return {q9::CODEC_SHORT_WRITE};
    default: return {};
    }
}

const int ALL_KINDS[] = {Q9WIN_FAULT_ALLOC, Q9WIN_FAULT_LOCK, Q9WIN_FAULT_OPEN,
                         Q9WIN_FAULT_SEEK,  Q9WIN_FAULT_READ, Q9WIN_FAULT_WRITE};

bool HandleIsOpen(HANDLE handle) { return GetFileSize(handle, nullptr) != 0xFFFFFFFFu; }

struct Sample {
    const char *name;
    uint32_t kind;
    uint32_t depth;
};
// One image per bit count of the file: 1, 4, 8 and 24.
const Sample SAMPLES[] = {
    {"1-bit", IMAGE_BW, DEPTH_BW},
    {"4-bit", IMAGE_16COLOR, DEPTH_CMAP16},
    {"8-bit", IMAGE_CMAP256, DEPTH_CMAP256},
    {"24-bit", IMAGE_RGB, DEPTH_RGB24},
};

ImageHandle SampleImage(uint32_t kind) {
    return q9test::MakeImage(kind, 13, 5, [kind](uint32_t x, uint32_t y) {
        switch (kind) {
        case IMAGE_BW: return uint32_t(q9test::TextPixel(x * 9, y * 11));
        case IMAGE_16COLOR: return (x + 3 * y) % 16;
        case IMAGE_RGB: return q9test::PhotoPixel(x * 17, y * 23);
        default: return (x * 19 + y * 7) % 256;
        }
    });
}

// Sweeps every fault kind over one read through the codec.  handle 0 reads
// through the path.
void SweepRead(const std::string &path, HANDLE handle, const q9test::RgbPixels &want) {
    for (int kind : ALL_KINDS) {
        SCOPED_TRACE(KindName(kind));
        const std::set<uint32_t> allowed = StatusesFor(kind);
        int fired = q9test::SweepFaults(kind, [&] {
            uint32_t status = 0;
            q9::ImageRecord &staging = q9::codecState.stagingRecord;
            q9::ReadBmp(handle ? nullptr : path.c_str(), handle, 0, &staging, q9::codecState.stagingPalette, &status);
            const bool firedHere = q9win_FaultFired() != FALSE;
            q9win_FailNth(kind, 0);  // disarmed: checking the result must not trip it
            if (handle) {
                EXPECT_TRUE(HandleIsOpen(handle)) << "the caller's handle was closed";
            }
            if (firedHere) {
                EXPECT_TRUE(allowed.count(status)) << "status " << status;
                EXPECT_EQ(staging.hBits, HGLOBAL(0));
                return;
            }
            ASSERT_EQ(status, uint32_t(q9::CODEC_OK));
            ImageHolder image(q9::AdoptStagingRecord());
            EXPECT_EQ(q9test::FirstDifference(q9test::ToRgb(image.get()), want), "");
        });
        // Reading through a caller's handle opens nothing; everything else is used.
        if (kind == Q9WIN_FAULT_WRITE || (kind == Q9WIN_FAULT_OPEN && handle)) {
            EXPECT_EQ(fired, 0);
        } else {
            EXPECT_GT(fired, 0);
        }
    }
}

void SweepWrite(const ImageHolder &image, uint32_t depth, const std::string &path, HANDLE handle) {
    const q9test::RgbPixels want = q9test::ToRgb(image.get());
    const q9::ImageRecord record = q9test::RecordOf(image.get());  // outside the sweep: locking counts
    for (int kind : ALL_KINDS) {
        SCOPED_TRACE(KindName(kind));
        const std::set<uint32_t> allowed = StatusesFor(kind);
        int fired = q9test::SweepFaults(kind, [&] {
            q9::ImageRecord staging = record;
            q9::codecState.writeDepth = depth;
            uint32_t status = q9::WriteBmp(handle ? nullptr : path.c_str(), handle, 0, &staging, staging.palette);
            const bool firedHere = q9win_FaultFired() != FALSE;
            q9win_FailNth(kind, 0);
            if (handle) {
                EXPECT_TRUE(HandleIsOpen(handle)) << "the caller's handle was closed";
            }
            if (firedHere) {
                EXPECT_TRUE(allowed.count(status)) << "status " << status;
                return;
            }
            ASSERT_EQ(status, uint32_t(q9::CODEC_OK));
            bmptest::ReadResult back = bmptest::ReadThroughCodec(path, handle);
            ImageHolder read(back.image);
            ASSERT_EQ(back.status, uint32_t(q9::CODEC_OK));
            EXPECT_EQ(q9test::FirstDifference(q9test::ToRgb(read.get()), want), "");
        });
        // 24-bit rows go out straight from the pixel block: no block is allocated.
        if (kind == Q9WIN_FAULT_READ || (kind == Q9WIN_FAULT_OPEN && handle) ||
            (kind == Q9WIN_FAULT_ALLOC && depth == DEPTH_RGB24)) {
            EXPECT_EQ(fired, 0);
        } else {
            EXPECT_GT(fired, 0);
        }
    }
}

TEST(BmpFaults, ReadsOfEveryBitCountThroughAPathAndAHandleFailCleanly) {
    q9test::TempDir dir;
    for (const Sample &sample : SAMPLES) {
        SCOPED_TRACE(sample.name);
        ImageHolder image(SampleImage(sample.kind));
        const std::string path = dir.File(std::string(sample.name) + ".bmp");
        ASSERT_EQ(q9_WriteImageFile(image.get(), path.c_str(), (FORMAT_BMP << 8) | sample.depth), 0u);
        const q9test::RgbPixels want = q9test::ToRgb(image.get());
        SweepRead(path, 0, want);
        HANDLE handle =
            CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        SweepRead(path, handle, want);
        // Still usable: back to the start, the signature is there.
        char signature[2] = {};
        DWORD got = 0;
        EXPECT_EQ(SetFilePointer(handle, 0, nullptr, FILE_BEGIN), 0u);
        EXPECT_TRUE(ReadFile(handle, signature, 2, &got, nullptr) && got == 2 && signature[0] == 'B');
        CloseHandle(handle);
    }
}

TEST(BmpFaults, RunLengthAndBitFieldReadsFailCleanly) {
    for (const char *name : {"g/pal8rle.bmp", "g/pal4rle.bmp", "g/rgb16-565.bmp", "g/rgb32bf.bmp", "q/rgba32abf.bmp",
                             "q/rgba16-4444.bmp"}) {
        SCOPED_TRACE(name);
        const std::string path = q9test::CorpusDir("bmp/") + name;
        bmptest::ReadResult reference = bmptest::ReadThroughCodec(path);
        ImageHolder image(reference.image);
        ASSERT_TRUE(image);
        SweepRead(path, 0, q9test::ToRgb(image.get()));
    }
}

TEST(BmpFaults, WritesOfEveryBitCountThroughAPathAndAHandleFailCleanly) {
    q9test::TempDir dir;
    for (const Sample &sample : SAMPLES) {
        SCOPED_TRACE(sample.name);
        ImageHolder image(SampleImage(sample.kind));
        SweepWrite(image, sample.depth, dir.File(std::string(sample.name) + ".bmp"), 0);
        HANDLE memory = q9win_CreateMemoryFile(nullptr, 0);
        ASSERT_NE(memory, HANDLE(0));
        SweepWrite(image, sample.depth, "", memory);
        const void *data = nullptr;
        DWORD size = 0;
        EXPECT_TRUE(q9win_GetMemoryFileData(memory, &data, &size));
        EXPECT_GT(size, 54u);
        CloseHandle(memory);
    }
}

}  // namespace
