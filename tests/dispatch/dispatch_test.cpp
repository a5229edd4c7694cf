// The read and write calls' dispatch, detection, status mapping and options.
#include <cstring>

#include "core/last_error.h"
#include "dispatch/read_dispatch.h"
#include "fileio/codec_contract.h"
#include "fileio/file_access.h"
#include "q9test.h"

using namespace q9test;

namespace {

// A dot before the last path separator does not count, so "dir.v2/name" has no extension, and a
// longer one is cut to three characters: "jpeg" becomes "JPE".
TEST(ReadDispatch, ExtensionIsThreeUpperCaseCharactersAfterTheLastDot) {
    struct Case {
        const char *path, *extension;
        // clang-format off
    } cases[] = {
        {"photo.jpeg", "JPE"}, {"photo.JPG", "JPG"}, {"a.Gif", "GIF"},      {"dir.v2/name", ""},
        {"x.tiff", "TIF"},     {"noext", ""},        {"c:\\pics.d\\scan.win", "WIN"}, {"a.b.tg", "TG"},
    };
    // clang-format on
    for (const Case &c : cases) EXPECT_EQ(q9::ReadExtension(c.path), c.extension) << c.path;
    EXPECT_EQ(q9::FormatForExtension("WIN"), uint32_t(FORMAT_TGA));
    EXPECT_EQ(q9::FormatForExtension("DIB"), uint32_t(FORMAT_DIB));
    // "JPE" maps to no format, which is why "picture.jpeg" is refused by name in the next test.
    EXPECT_EQ(q9::FormatForExtension("JPE"), 0u);
}

TEST(ReadDispatch, UnknownExtensionsAndFormatCodesLeaveTheLastErrorAlone) {
    // 1234 is planted so that a refusal which stored any code of its own, even 0, would show.
    q9::SetLastErrorCode(1234);
    EXPECT_EQ(q9_ReadImageFile("picture.jpeg"), 0u);
    EXPECT_EQ(q9_ReadImageFile("picture"), 0u);
    EXPECT_EQ(q9_GetErrorInfo(), 1234u);
    // 14 is PNG, beyond the original set; 15 is the first code after it.
    for (uint32_t format : {0u, 7u, 9u, 10u, 13u, 15u, 255u}) {
        EXPECT_EQ(q9_ReadEmbeddedImageFile("x.bmp", 0, 0, format), 0u) << format;
        // The refusal is recorded in codecStatus even though the last error keeps its planted
        // value; the two are separate channels.
        EXPECT_EQ(q9::codecState.codecStatus, uint32_t(q9::CODEC_BAD_FORMAT)) << format;
    }
    EXPECT_EQ(q9_GetErrorInfo(), 1234u);
}

TEST(ReadDispatch, FifFilesAreRecognisedAndGiveErrorNine) {
    TempDir dir;
    std::string path = dir.File("picture.fif");
    WriteFileBytes(path, {'F', 'T', 'C', 0, 0, 0});
    EXPECT_EQ(q9_ReadImageFile(path.c_str()), 0u);
    EXPECT_EQ(q9_GetErrorInfo(), 9u);
    // Without this reset the 9 left by the first read would satisfy the check after the second
    // one.
    q9::SetLastErrorCode(0);
    EXPECT_EQ(q9_ReadEmbeddedImageFile(path.c_str(), 0, 0, FORMAT_DETECT), 0u);
    EXPECT_EQ(q9_GetErrorInfo(), 9u);
}

TEST(ReadDispatch, UndetectableDataIsRefusedAsBadFormat) {
    // The length is passed as 7 because the data starts with a zero byte. Its second and third
    // bytes, 2 and 5, fail the Targa test, and no signature matches either.
    HANDLE file = q9win_CreateMemoryFile("\x00\x02\x05zzzz", 7);
    q9::SetLastErrorCode(77);
    EXPECT_EQ(q9_ReadEmbeddedImageFile(nullptr, file, 0, FORMAT_DETECT), 0u);
    EXPECT_EQ(q9::codecState.codecStatus, uint32_t(q9::CODEC_BAD_FORMAT));
    EXPECT_EQ(q9_GetErrorInfo(), 77u);
    EXPECT_TRUE(CloseHandle(file));  // still the caller's, still open
}

TEST(ReadDispatch, EmbeddedLengthIsSetOnlyDuringTheCall) {
    // Format 0 is refused, so this covers the failing path: the 500 must be gone from the shared
    // codecState even when nothing was read, or it would carry over into a later call.
    EXPECT_EQ(q9_ReadEmbeddedImageFile_X("x.pcx", 0, 0, 500, 0), 0u);
    EXPECT_EQ(q9::codecState.embeddedLength, 0u);
}

TEST(StatusMapping, EveryCodecStatusHasItsPublicCode) {
    // The index is the codec status and the value is the public code. The mapping loses detail:
    // statuses 4 and 5 both become 10, and 6 to 9 share 3 with status 3.
    const uint32_t expected[] = {0, 1, 2, 3, 10, 10, 3, 3, 3, 3, 1, 65535, 65535, 65535, 65535};
    for (uint32_t status = 0; status < sizeof expected / sizeof expected[0]; ++status)
        EXPECT_EQ(q9::PublicErrorFor(status), expected[status]) << status;
    // A status far outside the table must also end as 65535 and not be used as an index.
    EXPECT_EQ(q9::PublicErrorFor(0xFFFFFFFFu), 65535u);
}

// One detection case: the whole contents of a file, then the format and the status expected for
// it. A format of 0 goes with a non-zero status.
struct DetectCase {
    std::vector<uint8_t> head;
    uint32_t format;
    uint32_t status;
};

// The heads hold four bytes or none, so detection has to cope with files shorter than what it asks
// for. PCX needs more than its first byte: 0x0A followed by 5 passes, followed by 7 it does not.
// Targa has no signature and is judged by the second and third bytes, so 0, 2 is accepted and 2, 5
// is not.
TEST(Detection, SignaturesInOrder) {
    const DetectCase cases[] = {
        {{'I', 'I', 0x2A, 0}, FORMAT_TIF, 0},
        {{'M', 'M', 0, 0x2A}, FORMAT_TIF, 0},
        {{'I', 'I', 0x2B, 0}, FORMAT_TIF, 0},  // BigTIFF
        {{'M', 'M', 0, 0x2B}, FORMAT_TIF, 0},
        {{'B', 'M', 0, 0}, FORMAT_BMP, 0},
        {{0x0A, 5, 1, 8}, FORMAT_PCX, 0},
        {{0x0A, 7, 1, 8}, 0, q9::CODEC_UNKNOWN_FORMAT},
        {{'G', 'I', 'F', '8'}, FORMAT_GIF, 0},
        {{0xB1, 0x68, 0xDE, 0x3A}, FORMAT_DCX, 0},
        {{0, 0, 2, 0}, FORMAT_TGA, 0},
        {{0, 1, 9, 0}, FORMAT_TGA, 0},
        {{0, 2, 5, 0}, 0, q9::CODEC_UNKNOWN_FORMAT},
        {{'F', 'T', 'C', 0}, FORMAT_FIF, 0},
        {{}, FORMAT_TGA, 0},  // an empty file reads as zeros: b1 = 0, b2 = 0 look like a Targa header
    };
    for (const DetectCase &c : cases) {
        HANDLE file = q9win_CreateMemoryFile(c.head.data(), DWORD(c.head.size()));
        // Starts at a value no case expects, so a status of 0 afterwards must have been written by
        // the call.
        uint32_t status = 99;
        EXPECT_EQ(q9::DetectImageFormat(nullptr, file, 0, &status), c.format) << int(c.head.size() ? c.head[0] : 0);
        EXPECT_EQ(status, c.status);
        CloseHandle(file);
    }
}

TEST(Detection, ThroughACallersHandleAtAnOffsetLeavesItOpenAndPositioned) {
    std::vector<uint8_t> bytes(2000, 0xEE);
    bytes[1000] = 'B';
    bytes[1001] = 'M';
    HANDLE file = q9win_CreateMemoryFile(bytes.data(), DWORD(bytes.size()));
    uint32_t status = 99;
    EXPECT_EQ(q9::DetectImageFormat(nullptr, file, 1000, &status), uint32_t(FORMAT_BMP));
    EXPECT_EQ(status, 0u);
    // 1000 plus the 128 bytes read for detection: the caller's position is neither restored nor
    // moved back to the offset, so a caller who reads on must seek first.
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 1128u);
    // Positioning past the end is allowed; the missing bytes count as zeros,
    // which pass the (signature-less) Targa test.
    EXPECT_EQ(q9::DetectImageFormat(nullptr, file, 5000, &status), uint32_t(FORMAT_TGA));
    EXPECT_EQ(status, 0u);
    // Makes the next seek fail. That the failure is reported for offset 0 shows that detection
    // positions the file there too and does not rely on where the handle stands.
    q9win_FailNth(Q9WIN_FAULT_SEEK, 1);
    EXPECT_EQ(q9::DetectImageFormat(nullptr, file, 0, &status), 0u);
    EXPECT_EQ(status, uint32_t(q9::CODEC_SEEK_FAILED));
    // A read that fails is no file of zeros, and so no Targa file.
    q9win_FailNth(Q9WIN_FAULT_READ, 1);
    EXPECT_EQ(q9::DetectImageFormat(nullptr, file, 1000, &status), 0u);
    EXPECT_EQ(status, uint32_t(q9::CODEC_SHORT_READ));
    EXPECT_TRUE(CloseHandle(file));
    // With neither a path nor a handle there is nothing to read, which is reported like a path
    // that cannot be opened.
    EXPECT_EQ(q9::DetectImageFormat(nullptr, 0, 0, &status), 0u);
    EXPECT_EQ(status, uint32_t(q9::CODEC_OPEN_FAILED));
    EXPECT_EQ(q9::DetectImageFormat("/nonexistent/file", 0, 0, &status), 0u);
    EXPECT_EQ(status, uint32_t(q9::CODEC_OPEN_FAILED));
}

TEST(FileAccess, AdoptsACallersHandleWithoutOpeningAnything) {
    uint32_t status = 99;
    // The value names no open file, yet it comes back unchanged with status 0: an adopted handle
    // is not checked here.
    EXPECT_EQ(q9::FileOpenRead(nullptr, 0x2000ABCDu, &status), 0x2000ABCDu);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(q9::FileOpenWrite(nullptr, 0, &status), 0u);
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(q9win_OpenFileCount(), 0u);
}

TEST(WriteDispatch, RefusalsBeforeAnyFileIsTouched) {
    TempDir dir;
    std::string path = dir.File("out.bmp");
    // A valid image, so that in the cases using it the file type alone can cause the refusal.
    ImageHolder cmap(MakeImage(IMAGE_CMAP256, 4, 4, [](uint32_t x, uint32_t) { return x; }));
    struct Case {
        ImageHandle image;
        uint32_t fileType;
        uint32_t result;
    } cases[] = {
        {0, Q9_FILE_TYPE(FORMAT_BMP, DEPTH_CMAP256), 6},        // no image
        {0x1234u, Q9_FILE_TYPE(FORMAT_BMP, DEPTH_CMAP256), 6},  // forged image
        {cmap.get(), Q9_FILE_TYPE(FORMAT_BMP, 0), 3},           // not a depth code
        {cmap.get(), Q9_FILE_TYPE(FORMAT_BMP, 40), 3},         {cmap.get(), Q9_FILE_TYPE(7, 0), 3},
        {cmap.get(), Q9_FILE_TYPE(12, DEPTH_CMAP256), 3},  // FIF has no writer
        {cmap.get(), Q9_FILE_TYPE(9, DEPTH_CMAP256), 3},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(q9_WriteImageFile(c.image, path.c_str(), c.fileType), c.result) << std::hex << c.fileType;
        // The file must not exist after any refusal, which shows that image and type are checked
        // before the output is created.
        EXPECT_NE(access(path.c_str(), F_OK), 0);
    }
    // A planted page number; both refused calls below must leave the caller's variable as it was.
    uint32_t page = 12345;
    EXPECT_EQ(q9_WriteEmbeddedImageFile(cmap.get(), path.c_str(), 0, 0, Q9_FILE_TYPE(FORMAT_BMP, DEPTH_ASIS), &page),
              3u);
    // Image and depth are both bilevel here, so a mismatch between them cannot explain the 3.
    ImageHolder bilevel(MakeImage(IMAGE_BW, 8, 2, [](uint32_t x, uint32_t) { return x & 1; }));
    EXPECT_EQ(q9_WriteEmbeddedImageFile(bilevel.get(), path.c_str(), 0, 0, Q9_FILE_TYPE(FORMAT_FAX, DEPTH_BW), &page),
              3u);
    EXPECT_EQ(page, 12345u);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_EQ(q9::codecState.stagingRecord.hBits, 0u);  // cleared after every write
}

TEST(WriteDispatch, AFailedWriteLeavesTheLastErrorAndTheImageAlone) {
    ImageHolder image(MakeImage(IMAGE_CMAP256, 3, 3, [](uint32_t x, uint32_t y) { return x + y; }));
    std::vector<uint8_t> before = PixelBytes(image.get());
    q9::SetLastErrorCode(42);
    EXPECT_NE(q9_WriteImageFile(image.get(), "/nonexistent/dir/out.bmp", Q9_FILE_TYPE(7, DEPTH_CMAP256)), 0u);
    // The write call hands its error back as the return value. Unlike the FIF read above, this
    // failure does not replace the last error.
    EXPECT_EQ(q9_GetErrorInfo(), 42u);
    EXPECT_EQ(PixelBytes(image.get()), before);
}

TEST(CodecOptions, JpegOptionsAreCheckedAndStoredInArgumentOrder) {
    int32_t o[8];
    auto read = [&] { q9_GetJPEGOptions(&o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7]); };
    read();
    EXPECT_EQ(o[0], 30);
    EXPECT_EQ(o[1], 2);
    EXPECT_EQ(o[2], 42);
    EXPECT_EQ(o[3], 21);
    EXPECT_EQ(o[4], 61);
    // A 0 for options 2 to 5 keeps the current value, so option 2 still reads 2. The three 7s are
    // accepted but not kept: they read back as 0.
    EXPECT_EQ(q9_SetJPEGOptions(50, 0, 0, 0, 0, 7, 7, 7), 0);
    read();
    EXPECT_EQ(o[0], 50);
    EXPECT_EQ(o[1], 2);
    EXPECT_EQ(o[5] | o[6] | o[7], 0);
    // The return value names the option refused, here the second.
    EXPECT_EQ(q9_SetJPEGOptions(60, 5, 0, 0, 0, 0, 0, 0), 2);
    read();
    EXPECT_EQ(o[0], 60);                                          // stored before the refusal
    EXPECT_EQ(q9_SetJPEGOptions(50, 2, 42, 21, 63, 0, 0, 0), 4);  // option 5 refused with 4, not 5
    // The first option has no "keep" value: 0 is refused there.
    EXPECT_EQ(q9_SetJPEGOptions(0, 0, 0, 0, 0, 0, 0, 0), 1);
    // This call and the next walk the limits: 44 is refused for option 3 where 43 passes, and 20
    // is refused for option 4 where 21 passes.
    EXPECT_EQ(q9_SetJPEGOptions(99, 3, 44, 0, 0, 0, 0, 0), 3);
    EXPECT_EQ(q9_SetJPEGOptions(99, 3, 43, 20, 0, 0, 0, 0), 4);
    // The options outlive the test, so the values read at the top are put back.
    EXPECT_EQ(q9_SetJPEGOptions(30, 2, 42, 21, 61, 0, 0, 0), 0);
}

TEST(CodecOptions, TiffOptionsAnswerThePreviousSetting) {
    EXPECT_EQ(q9_SetTIFFOptions(2, 0), 2);  // set at start-up; 0 only asks
    EXPECT_EQ(q9_SetTIFFOptions(2, 1), 2);
    EXPECT_EQ(q9_SetTIFFOptions(2, 0), 1);
    // 9 is not kept as given: the next query answers 2, which is also the start-up setting.
    EXPECT_EQ(q9_SetTIFFOptions(2, 9), 1);
    EXPECT_EQ(q9_SetTIFFOptions(2, 0), 2);
    // For option 3 a 0 is a setting and not a query: this call answers the old 1, the next answers
    // the 0 just stored and puts 1 back.
    EXPECT_EQ(q9_SetTIFFOptions(3, 0), 1);
    EXPECT_EQ(q9_SetTIFFOptions(3, 1), 0);
    EXPECT_EQ(q9_SetTIFFOptions(7, 1), 0);
}

TEST(InertEntryPoints, ScannerMemoryAndPathCallsDoNothing) {
    q9::SetLastErrorCode(55);
    EXPECT_EQ(q9_InitQ9(12345), 1);
    EXPECT_EQ(q9_ReleaseQ9(), 0);
    EXPECT_EQ(q9_ReadMemoryImageFile(1, 2, 3), 0u);
    EXPECT_EQ(q9_WriteMemoryImageFile(1, 2, 3), 0u);
    EXPECT_EQ(q9_SetFTTPath("anything"), 0);
    // The second round repeats the calls after q9_TerminateTwain, whose effect must be nothing as
    // well.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(q9_InitTwain(1, 2, 3, 4, 5, 6, 7, 8, 9, 10), 0);
        EXPECT_EQ(q9_ProcessTwainMessage(1, 2), 0);
        EXPECT_EQ(q9_SelectTwainSource(), 0);
        EXPECT_EQ(q9_TwainSourceAvailable(), 0);
        EXPECT_EQ(q9_AcquireTwainImage(), 0);
        q9_TerminateTwain();
    }
    EXPECT_EQ(q9_GetErrorInfo(), 55u);
}

}  // namespace

namespace {

// A reader's result that cannot be adopted (no record for it) is freed, not leaked.
TEST(ReadDispatch, APixelBlockThatCannotBeAdoptedIsFreed) {
    ImageHolder image(MakeImage(IMAGE_GRAY, 5, 3, [](uint32_t x, uint32_t y) { return x + y; }));
    TempDir dir;
    std::string path = dir.File("grey.bmp");
    ASSERT_EQ(q9_WriteImageFile(image.get(), path.c_str(), Q9_FILE_TYPE(FORMAT_BMP, DEPTH_CMAP256)), 0u);
    int failures = SweepFaults(Q9WIN_FAULT_ALLOC, [&] {
        ImageHandle read = q9_ReadImageFile(path.c_str());
        // The handle is null exactly when the injected failure struck, so no failed allocation may
        // be passed over and no read may fail without one.
        EXPECT_EQ(read == 0, q9win_FaultFired() != FALSE);
        if (read) q9_DestroyImage(read);
    });
    // Guards against an empty sweep: the read has to go through at least two allocations that can
    // fail.
    EXPECT_GE(failures, 2);
    // For failed locks the outcome is left open; the loop only destroys an image if one came back.
    SweepFaults(Q9WIN_FAULT_LOCK, [&] {
        ImageHandle read = q9_ReadImageFile(path.c_str());
        if (read) q9_DestroyImage(read);
    });
}

}  // namespace
