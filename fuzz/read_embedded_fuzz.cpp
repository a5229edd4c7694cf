// Feeds arbitrary bytes to every reader through the embedded read on a
// memory file: with format detection and with each format code in turn; and
// to the page reads, the page count and the header inspection.
// Whatever the bytes, a read must return an image or 0 cleanly and leave no
// block allocated and no file open.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "q9img.h"
#include "q9win.h"

namespace {

// Detection first, then every code the embedded read knows, and a few it
// refuses (JPEG, GD1 and unassigned codes) to keep those ways out covered.
const uint32_t FORMAT_CODES[] = {FORMAT_DETECT, FORMAT_TGA, FORMAT_TIF, FORMAT_PCX, FORMAT_GIF, FORMAT_BMP, FORMAT_DIB,
                                 FORMAT_DCX,    FORMAT_FAX, FORMAT_FIF, FORMAT_JPG, FORMAT_GD1, FORMAT_PNG, 7};

void Require(bool holds, const char *what, uint32_t format) {
    if (holds) return;
    std::fprintf(stderr, "read with format code %u: %s\n", format, what);
    std::abort();
}

// offset is the image's place in the file (the page number for DCX); with
// withLength the read names the embedded image's length.
void ReadOnce(const uint8_t *data, size_t size, uint32_t format, uint32_t offset = 0, bool withLength = false) {
    DWORD blocks = q9win_LiveBlockCount();
    DWORD files = q9win_OpenFileCount();
    HANDLE file = q9win_CreateMemoryFile(data, DWORD(size));
    Require(file != 0, "no memory file", format);
    ImageHandle image = withLength ? q9_ReadEmbeddedImageFile_X("", file, offset, uint32_t(size) - offset, format)
                                   : q9_ReadEmbeddedImageFile("", file, offset, format);
    if (image) {
        // Touch what a caller would look at first.
        Require(q9_GetImageBitsPerPixel(image) != 0, "an image without bits per pixel", format);
        q9_GetImageWidth(image);
        q9_GetImageHeight(image);
        ImageHandle copy = q9_CopyImage(image);
        if (copy) q9_DestroyImage(copy);
        q9_DestroyImage(image);
    }
    Require(CloseHandle(file) != 0, "the caller's file was closed by the read", format);
    Require(q9win_LiveBlockCount() == blocks, "a block was left allocated", format);
    Require(q9win_OpenFileCount() == files, "a file was left open", format);
}

// A later page of a TIFF file, the pages counted and the headers inspected:
// none may decode pixels it has not read, loop or leave anything behind.
void PagesOnce(const uint8_t *data, size_t size, uint32_t format, uint32_t page) {
    DWORD blocks = q9win_LiveBlockCount();
    DWORD files = q9win_OpenFileCount();
    HANDLE file = q9win_CreateMemoryFile(data, DWORD(size));
    Require(file != 0, "no memory file", format);
    ImageHandle image = q9_ReadEmbeddedImagePage("", file, 0, page, format);
    if (image) {
        Require(q9_GetImageBitsPerPixel(image) != 0, "a page without bits per pixel", format);
        q9_DestroyImage(image);
    }
    const uint32_t pages = q9_GetImagePageCount(nullptr, file, 0, format);
    Q9ImageInfo info;
    if (q9_InspectImageFile(nullptr, file, 0, format, page, &info) == Q9_OK)
        Require(info.page == page && page < info.pageCount && info.pageCount == pages, "pages that do not agree",
                format);
    Q9ImageInfo all[4];
    const uint32_t described = q9_InspectImageFilePages(nullptr, file, 0, format, all, 4);
    if (described) {
        Require(described == pages, "one pass over the pages counts other pages", format);
        for (uint32_t i = 0; i < described && i < 4; ++i)
            Require(all[i].page == i && all[i].pageCount == pages, "pages described out of order", format);
    }
    Require(CloseHandle(file) != 0, "the caller's file was closed", format);
    Require(q9win_LiveBlockCount() == blocks, "a block was left allocated", format);
    Require(q9win_OpenFileCount() == files, "a file was left open", format);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // A huge declared size must fail as an allocation, not exhaust the machine.
    q9win_SetMaxBlockSize(size_t(256) << 20);
    q9win_SetMessageBoxEcho(FALSE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (size_t(64) << 20)) return 0;
    for (uint32_t format : FORMAT_CODES) ReadOnce(data, size, format);
    // The PCX reader looks for its palette at the end of the embedded length.
    ReadOnce(data, size, FORMAT_PCX, 0, true);
    if (size > 0) {
        // An image further into the file: the first byte says how far, and
        // every position inside the format then counts from there.
        uint32_t offset = data[0] % 16 + 1;
        if (offset < size) {
            ReadOnce(data, size, FORMAT_DETECT, offset);
            ReadOnce(data, size, FORMAT_PCX, offset, true);
        }
        // A later page of a DCX file.
        ReadOnce(data, size, FORMAT_DCX, data[size - 1] % 4 + 1);
        for (uint32_t format : {uint32_t(FORMAT_DETECT), uint32_t(FORMAT_TIF)})
            for (uint32_t page : {0u, data[size - 1] % 4 + 1u}) PagesOnce(data, size, format, page);
    }
    q9win_ClearMessageBoxes();
    return 0;
}
