// Every export that takes an image, given something that is not one (a freed
// or forged handle, a block of a few bytes, a packed DIB) or an image whose
// record does not describe its pixel block, answers its documented failure,
// reads and writes nothing outside the blocks it was given and changes none
// of them.  The sanitizers watch every call.
#include <sys/stat.h>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/scope_guards.h"
#include "q9test.h"

using namespace q9test;

namespace {

// The answers are widened to int64_t so that handles, sizes and signed error codes fit one table
// and can be compared with failure in one way.
struct Export {
    const char *name;
    std::function<int64_t(ImageHandle)> call;
    int64_t failure;  // the documented answer for an image that cannot be used
};

// Runs a drawing call on the screen's context, given back afterwards.
int64_t WithScreen(const std::function<int64_t(HDC)> &draw) {
    // The answer is kept until the context has been given back, so each drawing export borrows and
    // returns its own.
    HDC screen = GetDC(0);
    int64_t result = draw(screen);
    ReleaseDC(0, screen);
    return result;
}

// Every export that takes an image, except q9_DestroyImage (below).
std::vector<Export> ImageExports(const TempDir &dir, HANDLE memoryFile) {
    // Paths of files that must never come into being; ExpectEveryExportRefuses looks for them
    // afterwards. The lambdas capture the strings, the rectangle and the file handle by value,
    // because they run after this function has returned and its locals are gone.
    const std::string bmp = dir.File("never.bmp"), dcx = dir.File("never.dcx");
    const RECT rect{0, 0, 2, 2};
    return {
        {"q9_CopyImage", [](ImageHandle i) { return int64_t(q9_CopyImage(i)); }, 0},
        {"q9_GetImageWidth", [](ImageHandle i) { return int64_t(q9_GetImageWidth(i)); }, 0},
        {"q9_GetImageHeight", [](ImageHandle i) { return int64_t(q9_GetImageHeight(i)); }, 0},
        {"q9_GetImageBitsPerPixel", [](ImageHandle i) { return int64_t(q9_GetImageBitsPerPixel(i)); }, 0},
        {"q9_SetImageXResolution", [](ImageHandle i) { return int64_t(q9_SetImageXResolution(i, 77)); }, 0},
        {"q9_SetImageYResolution", [](ImageHandle i) { return int64_t(q9_SetImageYResolution(i, 77)); }, 0},
        {"q9_GetImageTransparencyColor",
         [](ImageHandle i) {
             // A mark to recognise a store by. If the export overwrites it, the lambda answers -1,
             // which differs from the expected 1, so a store counts as a wrong answer in the
             // common check.
             uint32_t colour = 0xABCDEF;
             int64_t result = q9_GetImageTransparencyColor(i, &colour);
             return colour == 0xABCDEF ? result : -1;  // nothing is stored for a bad image
         },
         1},
        {"q9_WriteImageFile",
         [bmp](ImageHandle i) {
             return int64_t(q9_WriteImageFile(i, bmp.c_str(), Q9_FILE_TYPE(FORMAT_BMP, DEPTH_ASIS)));
         },
         Q9_ERROR_NO_HANDLE},
        {"q9_WriteImageFile as DCX",
         [dcx](ImageHandle i) {
             return int64_t(q9_WriteImageFile(i, dcx.c_str(), Q9_FILE_TYPE(FORMAT_DCX, DEPTH_BW)));
         },
         Q9_ERROR_NO_HANDLE},
        {"q9_WriteEmbeddedImageFile",
         [memoryFile](ImageHandle i) {
             // The page number is a mark of the same sort: a refused write must leave it at 12345.
             // The memory file itself is checked for size 0 after the last export.
             uint32_t page = 12345;
             int64_t result =
                 q9_WriteEmbeddedImageFile(i, nullptr, memoryFile, 0, Q9_FILE_TYPE(FORMAT_TIF, DEPTH_RGB24), &page);
             return page == 12345 ? result : -1;
         },
         Q9_ERROR_NO_HANDLE},
        {"q9_ConvertToRGB", [](ImageHandle i) { return int64_t(q9_ConvertToRGB(i)); }, 0},
        {"q9_ConvertToGray", [](ImageHandle i) { return int64_t(q9_ConvertToGray(i)); }, 0},
        {"q9_GrayToCMap", [](ImageHandle i) { return int64_t(q9_GrayToCMap(i)); }, 0},
        {"q9_RGBToCMap256 diffused", [](ImageHandle i) { return int64_t(q9_RGBToCMap256(i, 3)); }, 0},
        {"q9_RGBToCMap256", [](ImageHandle i) { return int64_t(q9_RGBToCMap256(i, 1)); }, 0},
        {"q9_ConvertTo16Color", [](ImageHandle i) { return int64_t(q9_ConvertTo16Color(i, 0)); }, 0},
        {"q9_ConvertToBW", [](ImageHandle i) { return int64_t(q9_ConvertToBW(i, 0)); }, 0},
        {"q9_Crop", [](ImageHandle i) { return int64_t(q9_Crop(i, nullptr)); }, 0},
        {"q9_Crop of a rectangle", [rect](ImageHandle i) { return int64_t(q9_Crop(i, &rect)); }, 0},
        {"q9_FlipLeftRight", [](ImageHandle i) { return int64_t(q9_FlipLeftRight(i, nullptr)); }, 0},
        {"q9_FlipTopBottom", [](ImageHandle i) { return int64_t(q9_FlipTopBottom(i, nullptr)); }, 0},
        {"q9_Rotate", [](ImageHandle i) { return int64_t(q9_Rotate(i, nullptr)); }, 0},
        {"q9_Negative", [](ImageHandle i) { return int64_t(q9_Negative(i)); }, 0},
        {"q9_SetHue", [](ImageHandle i) { return int64_t(q9_SetHue(i, 40)); }, 0},
        {"q9_SetSaturation", [](ImageHandle i) { return int64_t(q9_SetSaturation(i, 40)); }, 0},
        {"q9_SetBrightness", [](ImageHandle i) { return int64_t(q9_SetBrightness(i, 40)); }, 0},
        {"q9_SetHSB", [](ImageHandle i) { return int64_t(q9_SetHSB(i, 40, 40, 40)); }, 0},
        {"q9_SetContrast", [](ImageHandle i) { return int64_t(q9_SetContrast(i, 40)); }, 1},
        {"q9_ScaleImage up", [](ImageHandle i) { return int64_t(q9_ScaleImage(i, nullptr, 40, 40)); }, 0},
        {"q9_ScaleImage down", [](ImageHandle i) { return int64_t(q9_ScaleImage(i, nullptr, 1, 1)); }, 0},
        {"q9_ScaleImageFast", [](ImageHandle i) { return int64_t(q9_ScaleImageFast(i, nullptr, 40, 40)); }, 0},
        {"q9_DisplayImage",
         [](ImageHandle i) {
             return WithScreen([i](HDC dc) { return int64_t(q9_DisplayImage(i, nullptr, dc, 0, 0)); });
         },
         1},
        {"q9_DisplayOverlayImage",
         [](ImageHandle i) {
             // The colour is passed by address and the inner lambda refers to i and white; both
             // outlive the call, as WithScreen runs the lambda before it returns.
             const uint32_t white = 0xFFFFFF;
             return WithScreen([&](HDC dc) { return int64_t(q9_DisplayOverlayImage(i, nullptr, dc, 0, 0, &white)); });
         },
         1},
        {"q9_RenderImageToDDB",
         [](ImageHandle i) { return WithScreen([i](HDC dc) { return int64_t(q9_RenderImageToDDB(i, nullptr, dc)); }); },
         0},
        {"q9_CopyImageToDIB", [](ImageHandle i) { return int64_t(q9_CopyImageToDIB(i, nullptr)); }, 0},
        {"q9_ConvertImageToDIB", [](ImageHandle i) { return int64_t(q9_ConvertImageToDIB(i, nullptr)); }, 0},
        {"q9_ConvertImageToDIB of a rectangle",
         [rect](ImageHandle i) { return int64_t(q9_ConvertImageToDIB(i, &rect)); }, 0},
        {"q9_CreateMultiImagePalette", [](ImageHandle i) { return int64_t(q9_CreateMultiImagePalette(&i, 1, 4)); }, 0},
        {"q9_ReplaceImagePalette",
         [](ImageHandle i) {
             HPALETTE palette = q9_CreateMultiImagePalette(nullptr, 0, 0);  // none: the image is judged first
             return int64_t(q9_ReplaceImagePalette(i, palette, 0));
         },
         1},
        {"q9_CopyImageToClipboard", [](ImageHandle i) { return int64_t(q9_CopyImageToClipboard(i, 0)); }, 1},
    };
}

// Copies the block over its full GlobalSize, not just the part a test filled in, so a stray write
// near the end shows too. A block that cannot be locked gives an empty list, which differs from a
// non-empty copy taken earlier.
std::vector<uint8_t> BlockBytes(HGLOBAL block) {
    q9::LockedBlock<uint8_t> bytes(block);
    if (!bytes.ok()) return {};
    return std::vector<uint8_t>(bytes.get(), bytes.get() + GlobalSize(block));
}

bool Exists(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Runs every export on the handle and checks its answer and that nothing was
// written: no file, nothing in the memory file, no byte of the given blocks.
void ExpectEveryExportRefuses(ImageHandle handle, const std::vector<HGLOBAL> &blocks) {
    TempDir dir;
    HANDLE memoryFile = q9win_CreateMemoryFile(nullptr, 0);
    // A fatal failure here leaves only this helper; the test that called it goes on with its next
    // statement.
    ASSERT_NE(memoryFile, HANDLE(0));
    std::vector<std::vector<uint8_t>> before;
    // The copies are taken once, before the first export. Comparing with them after each call
    // below lets the message name the export that changed a block, where a single check at the end
    // could not.
    for (HGLOBAL block : blocks) before.push_back(BlockBytes(block));
    for (const Export &e : ImageExports(dir, memoryFile)) {
        EXPECT_EQ(e.call(handle), e.failure) << e.name;
        for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(BlockBytes(blocks[i]), before[i]) << e.name;
    }
    EXPECT_FALSE(Exists(dir.File("never.bmp")));
    EXPECT_FALSE(Exists(dir.File("never.dcx")));
    // Starts at 1 so that the 0 expected below must come from the call and cannot be left over.
    DWORD size = 1;
    EXPECT_TRUE(q9win_GetMemoryFileData(memoryFile, nullptr, &size));
    EXPECT_EQ(size, 0u);
    CloseHandle(memoryFile);
}

// A packed DIB as the clipboard holds one: header, palette and rows in one block.
HGLOBAL PackedDib(const RGBQUAD secondEntry) {
    // The block comes to 40 + 1024 + 256 = 1320 bytes. At 8 bits a pixel a row is 16 bytes,
    // already a multiple of four as a DIB requires, so the rows need no padding.
    const uint32_t width = 16, height = 16, header = 40, palette = 256 * 4;
    // GHND clears the block, so the header fields not set below stay 0, as do the upper bytes of
    // the two 16-bit fields written as single bytes at 12 and 14.
    HGLOBAL dib = GlobalAlloc(GHND, header + palette + width * height);
    q9::LockedBlock<uint8_t> bytes(dib);
    uint8_t *p = bytes.get();
    // Copies the four bytes instead of storing through a cast pointer, which keeps the write free
    // of alignment and aliasing rules.
    auto put32 = [](uint8_t *at, uint32_t v) { std::memcpy(at, &v, 4); };
    put32(p, header);
    put32(p + 4, width);
    put32(p + 8, height);
    p[12] = 1;
    p[14] = 8;
    put32(p + 20, width * height);  // biSizeImage: where a record keeps its pixel handle
    put32(p + 24, 2835);
    put32(p + 28, 2835);
    for (uint32_t i = 0; i < 256; ++i) {
        RGBQUAD entry{uint8_t(i), uint8_t(i), uint8_t(i), 0};
        std::memcpy(p + header + 4 * i, &entry, 4);
    }
    // The second palette entry lies where a record keeps its kind and bits.
    std::memcpy(p + header + 4, &secondEntry, 4);
    // The 256 pixels take each value from 0 to 255 once, so the block has few equal bytes and an
    // overwritten one is likely to show.
    for (uint32_t i = 0; i < width * height; ++i) p[header + palette + i] = uint8_t(i);
    return dib;
}

TEST(BadImages, HandlesThatAreNoImagesAreRefusedByEveryExport) {
    // The handle value is kept after the image is gone. It was valid a moment ago, so it has the
    // form of a real one, unlike the forged value in the table.
    ImageHandle freed = MakeImage(IMAGE_RGB, 5, 5, PhotoPixel);
    ASSERT_EQ(q9_DestroyImage(freed), 1);
    HANDLE file = q9win_CreateMemoryFile("BM", 2);  // a live handle of another service
    // Too small for an image record: an export that read the record's fields before checking the
    // block's size would run past its end.
    HGLOBAL small = GlobalAlloc(GHND, 8);
    {
        // The inner scope ends the lock before the exports see the block. The bytes run from 0x11
        // to 0x88, none of them 0, so clearing one would be noticed.
        q9::LockedBlock<uint8_t> bytes(small);
        for (int i = 0; i < 8; ++i) bytes.get()[i] = uint8_t(0x11 * (i + 1));
    }
    HGLOBAL greyDib = PackedDib(RGBQUAD{1, 1, 1, 0});
    HGLOBAL lookalikeDib = PackedDib(RGBQUAD{IMAGE_CMAP256, 8, 0, 0});  // kind and bits of a 256-colour image
    HGLOBAL pixels = GlobalAlloc(GHND, 64);                             // a bare pixel block
    struct Case {
        const char *name;
        ImageHandle handle;
        // Empty for the null, freed, forged and all-ones handles, which have no block to compare,
        // and for the file handle, which is not a global block.
        std::vector<HGLOBAL> blocks;  // blocks that must stay as they are
    } cases[] = {
        {"null", 0, {}},
        {"freed", freed, {}},
        {"forged", 0x1003ABCDu, {}},
        {"all ones", 0xFFFFFFFFu, {}},
        {"a file handle", file, {}},
        {"8-byte block", small, {small}},
        {"packed DIB", greyDib, {greyDib}},
        {"packed DIB shaped like a record", lookalikeDib, {lookalikeDib}},
        {"a pixel block", pixels, {pixels}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ExpectEveryExportRefuses(c.handle, c.blocks);
        EXPECT_EQ(q9_DestroyImage(c.handle), 0);
        // GlobalSize is 0 for a block that no longer exists. The blocks must survive
        // q9_DestroyImage, since they are freed once by hand after the loop.
        for (HGLOBAL block : c.blocks) EXPECT_NE(GlobalSize(block), 0u) << "freed by q9_DestroyImage";
    }
    CloseHandle(file);
    for (HGLOBAL block : {small, greyDib, lookalikeDib, pixels}) GlobalFree(block);
}

TEST(BadImages, RecordsThatDoNotDescribeTheirPixelsAreRefusedAndStillFreed) {
    // One way to make a record disagree with its pixel block. The damage is applied to a valid
    // image, so the other fields stay right and the refusal must come from the damaged one.
    struct Damage {
        const char *name;
        uint32_t kind;
        std::function<void(q9::ImageRecord &)> damage;
        bool freeable;  // whether q9_DestroyImage still takes it as an image record
    };
    // The images are 9x6. An RGB row needs 27 bytes, so the third case leaves it 26. The huge
    // height times a row of even two bytes passes 32 bits, so a size computed in 32 bits could
    // wrap and seem to fit. The first eight cases leave kind, bits and colour count consistent,
    // and q9_DestroyImage still takes them; the last three break one of these and it does not.
    const Damage damages[] = {
        {"rowBytes 0", IMAGE_RGB, [](q9::ImageRecord &r) { r.rowBytes = 0; }, true},
        {"bilevel rowBytes 0", IMAGE_BW, [](q9::ImageRecord &r) { r.rowBytes = 0; }, true},
        {"rows shorter than the width", IMAGE_RGB, [](q9::ImageRecord &r) { r.rowBytes = r.width * 3 - 1; }, true},
        {"rows longer than the block holds", IMAGE_GRAY, [](q9::ImageRecord &r) { r.rowBytes *= 64; }, true},
        {"more rows than the block holds", IMAGE_CMAP256, [](q9::ImageRecord &r) { r.height += 2; }, true},
        {"a huge height", IMAGE_BW, [](q9::ImageRecord &r) { r.height = 0xFFFFFFFFu; }, true},
        {"a width past the rows", IMAGE_16COLOR, [](q9::ImageRecord &r) { r.width = r.rowBytes + 1; }, true},
        {"no pixel block", IMAGE_GRAY, [](q9::ImageRecord &r) { r.hBits = 0; }, true},
        {"an unused kind", IMAGE_CMAP256, [](q9::ImageRecord &r) { r.kind = 2; }, false},
        {"bits not the kind's", IMAGE_RGB, [](q9::ImageRecord &r) { r.bitsPerPixel = 8; }, false},
        {"more than 256 colours", IMAGE_GRAY, [](q9::ImageRecord &r) { r.colorCount = 257; }, false},
    };
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.name);
        // A plain handle rather than an ImageHolder, because the test destroys the image itself
        // and checks the answers on the way.
        ImageHandle image = MakeImage(d.kind, 9, 6, [&](uint32_t x, uint32_t y) {
            return d.kind == IMAGE_RGB ? PhotoPixel(x, y) : d.kind == IMAGE_BW ? (x ^ y) & 1 : (x + 5 * y) & 15;
        });
        ASSERT_NE(image, 0u);
        q9::ImageRecord original;
        HGLOBAL pixelBlock;
        {
            q9::LockedBlock<q9::ImageRecord> record(image);
            original = *record;
            // Read before the damage is done: the case without a pixel block clears hBits, and
            // after that the block could no longer be found.
            pixelBlock = record->hBits;
            d.damage(*record);
        }
        const std::vector<uint8_t> pixels = BlockBytes(pixelBlock);
        // The image's own block is in the list, so the record must keep its damaged bytes too: a
        // setter may not store a resolution in it, nor may an export repair it.
        ExpectEveryExportRefuses(image, {image, pixelBlock});
        EXPECT_EQ(BlockBytes(pixelBlock), pixels);
        if (d.freeable) {
            EXPECT_EQ(q9_DestroyImage(image), 1);
            // Destroying a record whose hBits is 0 cannot reach the pixels, so they are freed
            // here. In the other cases the size is 0, as the block went with the image.
            if (GlobalSize(pixelBlock) != 0) GlobalFree(pixelBlock);  // the record had lost its pixel block
        } else {
            // Refused, and the record must still be there: writing the original back makes it an
            // image again, so that the last call can free both the record and its pixels.
            EXPECT_EQ(q9_DestroyImage(image), 0);
            {
                q9::LockedBlock<q9::ImageRecord> record(image);
                *record = original;
            }
            EXPECT_EQ(q9_DestroyImage(image), 1);
        }
    }
}

TEST(BadImages, EmptyImagesAreImages) {
    // An image 0 pixels wide has rows of 0 bytes, and is still an image.
    ImageHolder empty(q9::AllocateImage(0, 3, IMAGE_GRAY));
    ASSERT_TRUE(empty);
    EXPECT_EQ(RecordOf(empty.get()).rowBytes, 0u);
    // Bad images answer 0 here, so the height of 3 shows that the record was accepted.
    EXPECT_EQ(q9_GetImageHeight(empty.get()), 3u);
    // The setter answers the previous value. The first 0 could as well be a refusal, but the 5
    // from the next call proves that the value was stored.
    EXPECT_EQ(q9_SetImageXResolution(empty.get(), 5), 0);
    EXPECT_EQ(q9_SetImageXResolution(empty.get(), -1), 5);
    // The copy has no pixel bytes to carry over, and that must not be taken for a failed
    // allocation or lock.
    ImageHolder copy(q9_CopyImage(empty.get()));
    EXPECT_TRUE(copy);
}

}  // namespace
