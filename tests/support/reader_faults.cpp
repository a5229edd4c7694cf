/*
 * Checks how an image reader behaves when system operations fail. One read without faults gives
 * the reference image; then, for each fault kind in the status table, SweepFaults repeats the read
 * with successive operations failing. A run must either fail with an allowed status and leave no
 * pixels, or succeed with an image identical to the reference.
 */
#include "reader_faults.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/scope_guards.h"
#include "fileio/codec_contract.h"
#include "q9test.h"

namespace q9test {
namespace {

// What a read produced: the record fields a reader fills, its palette and its rows.
struct ReadImage {
    uint32_t width = 0, height = 0, rowBytes = 0, kind = 0, colorCount = 0, paletteState = 0;
    std::vector<RGBQUAD> palette;
    std::vector<uint8_t> rows;
};

// Copies everything out, so the result stays usable after the pixel block is freed.
ReadImage Capture(const q9::ImageRecord &staging, const RGBQUAD *palette, HGLOBAL pixels) {
    ReadImage image;
    image.width = staging.width;
    image.height = staging.height;
    image.rowBytes = staging.rowBytes;
    image.kind = staging.kind;
    image.colorCount = staging.colorCount;
    image.paletteState = staging.paletteState;
    // Palette entries are compared only for an image with its own palette. The count is capped at
    // 256, the size of the arrays the callers pass.
    if (staging.paletteState == q9::PALETTE_OWN)
        image.palette.assign(palette, palette + (staging.colorCount > 256 ? 256 : staging.colorCount));
    q9::LockedBlock<uint8_t> bytes(pixels);
    EXPECT_TRUE(bytes.ok()) << "the pixel block cannot be locked";
    if (bytes.ok()) image.rows.assign(bytes.get(), bytes.get() + size_t(staging.rowBytes) * staging.height);
    return image;
}

// The record is compared first because the palette and row lengths follow from its fields, and the
// loops below index both images by the wanted lengths.
std::string Difference(const ReadImage &got, const ReadImage &want) {
    if (got.width != want.width || got.height != want.height || got.rowBytes != want.rowBytes ||
        got.kind != want.kind || got.colorCount != want.colorCount || got.paletteState != want.paletteState)
        return "the record differs";
    for (size_t i = 0; i < want.palette.size(); ++i)
        if (std::memcmp(&got.palette[i], &want.palette[i], sizeof(RGBQUAD)) != 0)
            return "palette entry " + std::to_string(i) + " differs";
    // The row is the byte index divided by the row size: with 100 bytes a row, byte 250 is in row
    // 2.
    for (size_t i = 0; i < want.rows.size(); ++i)
        if (got.rows[i] != want.rows[i])
            return "pixel byte " + std::to_string(i) + " (row " + std::to_string(i / want.rowBytes) + ") differs";
    return "";
}

const char *KindName(int kind) {
    // Indexed by fault kind, so the order must follow the values of the Q9WIN_FAULT constants.
    static const char *const names[] = {"alloc", "lock", "open", "read", "write", "seek"};
    return kind >= 0 && kind < Q9WIN_FAULT_KINDS ? names[kind] : "?";
}

}  // namespace

// Only the statuses for a failed read vary by caller. Write faults have no entry and so are not
// swept.
FaultStatuses CommonReadStatuses(std::set<uint32_t> readStatuses) {
    return {{Q9WIN_FAULT_ALLOC, {q9::CODEC_NO_MEMORY}},
            {Q9WIN_FAULT_LOCK, {q9::CODEC_LOCK_FAILED}},
            {Q9WIN_FAULT_OPEN, {q9::CODEC_OPEN_FAILED}},
            {Q9WIN_FAULT_SEEK, {q9::CODEC_SEEK_FAILED}},
            {Q9WIN_FAULT_READ, std::move(readStatuses)}};
}

void SweepReaderFaults(const ReaderCall &read, const FaultStatuses &statuses) {
    ReadImage want;
    {
        q9::ImageRecord staging{};
        RGBQUAD palette[256] = {};
        uint32_t status = 99;
        q9::OwnedBlock pixels(read(&staging, palette, &status));
        // A failed assertion returns from the whole function, as a sweep means nothing without a
        // reference image.
        ASSERT_EQ(status, uint32_t(q9::CODEC_OK)) << "the read fails without a fault";
        ASSERT_TRUE(pixels);
        want = Capture(staging, palette, pixels.get());
    }
    for (const auto &[kind, allowed] : statuses) {
        SCOPED_TRACE(KindName(kind));
        // Plain variables stand in for the structured bindings, which a lambda cannot portably
        // capture before C++20.
        const int faultKind = kind;
        const std::set<uint32_t> &allowedStatuses = allowed;
        int fired = SweepFaults(faultKind, [&] {
            q9::ImageRecord staging{};
            RGBQUAD palette[256] = {};
            uint32_t status = 99;
            HGLOBAL pixels = read(&staging, palette, &status);
            // Noted before the fault is disarmed, so the disarming cannot affect the answer.
            const bool firedHere = q9win_FaultFired() != FALSE;
            q9win_FailNth(faultKind, 0);  // checking the result must not trip it
            // Takes ownership before any check, so a block returned together with a failure status
            // is still freed.
            q9::OwnedBlock owned(pixels);
            if (status != q9::CODEC_OK) {
                EXPECT_TRUE(firedHere) << "status " << status << " without a fault";
                EXPECT_TRUE(allowedStatuses.count(status)) << "status " << status;
                EXPECT_EQ(pixels, HGLOBAL(0)) << "a failed read returned pixels";
                EXPECT_EQ(staging.hBits, HGLOBAL(0)) << "a failed read left pixels in the staging record";
                return;
            }
            // Inside the lambda a failed assertion ends only this run, and the sweep goes on.
            ASSERT_NE(pixels, HGLOBAL(0));
            EXPECT_EQ(staging.hBits, pixels);
            // Reached by the final run, in which no fault fires, and by a read that succeeds
            // despite one; both must match the reference exactly.
            EXPECT_EQ(Difference(Capture(staging, palette, pixels), want), "")
                << (firedHere ? "a read that survived its fault" : "a read without a fault");
        });
        // A table entry for an operation the reader never performs fails here, so the table must
        // list only kinds it uses.
        EXPECT_GT(fired, 0) << "no operation of this kind failed";
    }
}

}  // namespace q9test
