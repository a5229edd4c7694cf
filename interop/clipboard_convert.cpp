// The conversions the stand-in's desktop clipboard asks of the library: a
// packed DIB to a PNG file for other programs, and an image file another
// program copied (PNG, BMP, JPEG, TIFF, GIF bytes) to a packed DIB the
// clipboard reads.
//
// The PNG is made on the clipboard's serving thread, while the caller may be
// using the library: it goes straight to libspng with libspng's own memory,
// from the DIB's bytes alone, touching nothing the library shares.  The DIB's
// rows already are PNG rows for 1, 4 and 8 bits (the first pixel in the high
// bits); 24-bit rows swap blue and red.
//
// For reading, the bytes go through a file of our own in a private folder,
// so every reader takes them the way it takes any file;  The bytes go through a file of our own in
// a private folder, so every reader takes them the way it takes any file;
// the public error code is left as it was (the clipboard calls do not set
// it) and JPEG is read in true colour whatever the read options say.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/last_error.h"
#include "core/scope_guards.h"
#include "core/swap_red_blue.h"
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
    uint32_t width = uint32_t(header->biWidth),
             height = uint32_t(header->biHeight < 0 ? -header->biHeight : header->biHeight);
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
        for (uint32_t x = 0; x < width; ++x) outRows[y * outRow + x] = (inRows[y * inRow + x / 8] >> (7 - x % 8)) & 1;
    return wide;
}

uint32_t Le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct PngOut {
    std::vector<uint8_t> bytes;
};

int Collect(spng_ctx *, void *user, void *data, size_t length) {
    auto *out = static_cast<PngOut *>(user);
    const uint8_t *from = static_cast<const uint8_t *>(data);
    out->bytes.insert(out->bytes.end(), from, from + length);
    return 0;
}

BOOL DibToPng(const void *dibBytes, size_t size, void **png, size_t *pngSize) {
    const uint8_t *dib = static_cast<const uint8_t *>(dibBytes);
    if (size < 40) return FALSE;
    uint32_t headerSize = Le32(dib);
    int32_t width = int32_t(Le32(dib + 4)), height = int32_t(Le32(dib + 8));
    uint16_t bits = uint16_t(dib[14] | dib[15] << 8);
    uint32_t compression = Le32(dib + 16), used = Le32(dib + 32);
    if (headerSize < 40 || headerSize > size || width <= 0 || height == 0 || compression != 0) return FALSE;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return FALSE;
    const bool topDown = height < 0;
    const uint32_t rows = uint32_t(topDown ? -int64_t(height) : height);
    const uint32_t entries = bits == 24 ? 0 : used ? used : 1u << bits;
    if (entries > (1u << (bits == 24 ? 0 : bits))) return FALSE;
    const uint64_t stride = ((uint64_t(width) * bits + 31) / 32) * 4;
    const uint64_t tableEnd = uint64_t(headerSize) + 4ull * entries;
    if (tableEnd + stride * rows > size) return FALSE;

    spng_ctx *context = spng_ctx_new(SPNG_CTX_ENCODER);
    if (!context) return FALSE;
    PngOut out;
    spng_set_png_stream(context, Collect, &out);
    spng_ihdr ihdr{};
    ihdr.width = uint32_t(width);
    ihdr.height = rows;
    ihdr.bit_depth = uint8_t(bits == 24 ? 8 : bits);
    ihdr.color_type = bits == 24 ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_INDEXED;
    int error = spng_set_ihdr(context, &ihdr);
    if (!error && bits != 24) {
        spng_plte plte{};
        plte.n_entries = entries;
        for (uint32_t i = 0; i < entries; ++i) {
            const uint8_t *quad = dib + headerSize + 4 * i;
            plte.entries[i].red = quad[2], plte.entries[i].green = quad[1], plte.entries[i].blue = quad[0];
        }
        error = spng_set_plte(context, &plte);
    }
    if (!error)
        error = spng_encode_image(context, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    const size_t rowBytes = bits == 24 ? size_t(width) * 3 : (size_t(width) * bits + 7) / 8;
    std::vector<uint8_t> row(rowBytes);
    for (uint32_t y = 0; !error && y < rows; ++y) {
        const uint8_t *from = dib + tableEnd + stride * (topDown ? y : rows - 1 - y);
        if (bits == 24) {
            SwapRedBlue(from, row.data(), width);
        } else {
            std::memcpy(row.data(), from, rowBytes);
        }
        error = spng_encode_row(context, row.data(), rowBytes);
        if (error == SPNG_EOI) error = 0;
    }
    spng_ctx_free(context);
    if (error || out.bytes.empty()) return FALSE;
    void *copy = std::malloc(out.bytes.size());
    if (!copy) return FALSE;
    std::memcpy(copy, out.bytes.data(), out.bytes.size());
    *png = copy;
    *pngSize = out.bytes.size();
    return TRUE;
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
    converters.dibToPng = DibToPng;
    converters.fileToDib = FileToDib;
    q9win_SetClipboardConverters(&converters);
}

}  // namespace q9
