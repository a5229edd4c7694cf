// The conversions the stand-in's desktop clipboard asks of the library: an
// image file another program copied (PNG, BMP, JPEG, TIFF, GIF bytes) to a
// packed DIB the clipboard reads.  The bytes go through a file of our own in
// a private folder, so every reader takes them the way it takes any file;
// the public error code is left as it was (the clipboard calls do not set
// it) and JPEG is read in true colour whatever the read options say.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/last_error.h"
#include "core/scope_guards.h"
#include "interop/clipboard.h"
#include "q9img.h"

namespace q9 {
namespace {

bool WriteAll(int fd, const uint8_t *bytes, size_t size) {
    while (size > 0) {
        ssize_t wrote = write(fd, bytes, size);
        if (wrote <= 0) return false;
        bytes += wrote, size -= size_t(wrote);
    }
    return true;
}

// A DIB of 1 bit per pixel as one of 8 with the same two colours: the
// clipboard takes 4, 8 and 24 bits.
HGLOBAL WidenBilevelDib(HGLOBAL dib) {
    LockedBlock<uint8_t> in(dib);
    if (!in.ok()) return 0;
    const BITMAPINFOHEADER *header = reinterpret_cast<const BITMAPINFOHEADER *>(in.get());
    uint32_t width = uint32_t(header->biWidth), height = uint32_t(header->biHeight < 0 ? -header->biHeight : header->biHeight);
    size_t inRow = ((size_t(width) + 31) / 32) * 4, outRow = ((size_t(width) + 3) / 4) * 4;
    size_t table = 2 * sizeof(RGBQUAD);
    HGLOBAL wide = GlobalAlloc(GHND, sizeof(BITMAPINFOHEADER) + table + outRow * height);
    LockedBlock<uint8_t> out(wide);
    if (!out.ok()) {
        if (wide) GlobalFree(wide);
        return 0;
    }
    std::memcpy(out.get(), in.get(), sizeof(BITMAPINFOHEADER));
    auto *outHeader = reinterpret_cast<BITMAPINFOHEADER *>(out.get());
    outHeader->biSize = sizeof(BITMAPINFOHEADER);
    outHeader->biBitCount = 8;
    outHeader->biClrUsed = 2;
    outHeader->biSizeImage = uint32_t(outRow * height);
    const uint8_t *inRows = in.get() + header->biSize + table;
    std::memcpy(out.get() + sizeof(BITMAPINFOHEADER), in.get() + header->biSize, table);
    uint8_t *outRows = out.get() + sizeof(BITMAPINFOHEADER) + table;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            outRows[y * outRow + x] = (inRows[y * inRow + x / 8] >> (7 - x % 8)) & 1;
    return wide;
}

HGLOBAL FileToDib(const void *bytes, size_t size, const char *extension, char *reason, DWORD reasonSize) {
    auto say = [&](const char *words) {
        if (reason && reasonSize) std::snprintf(reason, reasonSize, "%s", words);
    };
    const char *base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/q9clip.XXXXXX";
    if (!mkdtemp(&folder[0])) return say("no room for a private folder to read it in"), HGLOBAL(0);
    std::string path = folder + "/copied." + extension;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool written = fd >= 0 && WriteAll(fd, static_cast<const uint8_t *>(bytes), size);
    if (fd >= 0) close(fd);
    HGLOBAL dib = 0;
    if (!written) {
        say("it cannot be written to a private file to read it");
    } else {
        uint32_t savedError = q9_GetErrorInfo();
        int32_t o[8];
        q9_GetJPEGOptions(&o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7]);
        q9_SetJPEGOptions(o[0], 0, 41, 21, 0, 0, 0, 0);  // true colour
        ImageHandle image = q9_ReadImageFile(path.c_str());
        q9_SetJPEGOptions(o[0], o[1], o[2], o[3], o[4], 0, 0, 0);
        SetLastErrorCode(savedError);
        if (!image) {
            say(*FailureReason() ? FailureReason() : "the reader refused it");
        } else {
            dib = q9_CopyImageToDIB(image, nullptr);
            q9_DestroyImage(image);
            if (!dib) say("no memory for its bitmap");
        }
        if (dib) {
            LockedBlock<BITMAPINFOHEADER> header(dib);
            bool bilevel = header.ok() && header->biBitCount == 1;
            header.Unlock();
            if (bilevel) {
                HGLOBAL wide = WidenBilevelDib(dib);
                GlobalFree(dib);
                dib = wide;
                if (!dib) say("no memory for its bitmap");
            }
        }
    }
    unlink(path.c_str());
    rmdir(folder.c_str());
    return dib;
}

}  // namespace

void RegisterClipboardConverters() {
    Q9WIN_CLIPBOARD_CONVERTERS converters{};
    converters.fileToDib = FileToDib;
    q9win_SetClipboardConverters(&converters);
}

}  // namespace q9
