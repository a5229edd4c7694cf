// The extension under the q9img package: images behind the library's public
// calls, their pixels lent to NumPy through the buffer protocol.
//
// Threads.  The library keeps process-wide state (the staging record every
// read and write goes through, the last error and its reason, the JPEG and
// TIFF options, the display settings and palette, the quantizer's tree, the
// error rows) and the stand-in's handle tables (memory blocks, files) are
// plain tables too, so no two calls into either may run at once.  Every call
// here therefore holds one process-wide mutex for as long as it is in the
// library, and lets go of the interpreter's lock meanwhile: other Python
// threads run on (NumPy work on arrays already lent, file reading, anything
// that is not this library) while one thread decodes, encodes or converts.
// The mutex is taken only with the interpreter's lock released, and a thread
// holding the mutex never waits for the interpreter's lock, so neither can
// wait on the other.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "q9img.h"
#include "q9win.h"

namespace py = pybind11;

namespace {

std::mutex &LibraryMutex() {
    static std::mutex mutex;
    return mutex;
}

// The scope of one stretch of library calls: the interpreter's lock given up
// first, the library's mutex taken second, and let go of in the other order.
class LibraryCall {
public:
    LibraryCall() : hold_(LibraryMutex()) {}

private:
    py::gil_scoped_release released_;
    std::lock_guard<std::mutex> hold_;
};

// The image record as an application sees it when it locks an image handle:
// these fields in this order.  Only hBits and rowBytes are read here; every
// other fact comes from the exported getters.
struct ImageRecordView {
    uint32_t flags;
    char name[16];
    HGLOBAL hBits;
    uint32_t width;
    uint32_t height;
    uint32_t rowBytes;
    int32_t xResolution;
    int32_t yResolution;
    uint8_t kind;
    uint8_t bitsPerPixel;
    uint8_t transparentIndex;
    uint32_t colorCount;
    int32_t rect[4];
    uint32_t paletteState;
    RGBQUAD palette[256];
};

// A failure seen inside the library's mutex, raised once outside it.
struct Failure {
    bool failed = false;
    uint32_t code = 0;
    std::string reason;
};

// Why the last read, write or DIB call failed, in the library's words.
std::string LastReason() {
    uint32_t length = q9_GetErrorReason(nullptr, 0);
    if (length == 0) return std::string();
    std::string text(length + 1, '\0');
    q9_GetErrorReason(&text[0], length + 1);
    text.resize(length);
    return text;
}

void Fail(Failure *failure, uint32_t code, std::string reason) {
    failure->failed = true;
    failure->code = code;
    failure->reason = std::move(reason);
}

[[noreturn]] void Raise(const Failure &failure) {
    py::object error = py::module_::import("q9img._errors").attr("Error");
    py::object instance = error(failure.code, failure.reason);
    PyErr_SetObject(error.ptr(), instance.ptr());
    throw py::error_already_set();
}

void RaiseIf(const Failure &failure) {
    if (failure.failed) Raise(failure);
}

// What a lent buffer holds until NumPy (or a memoryview) gives it back.
struct LentPixels {
    HGLOBAL locked = 0;             // the pixel block, locked while lent
    std::vector<uint8_t> unpacked;  // a bilevel image's pixels, one byte each
    Py_ssize_t shape[3] = {0, 0, 0};
    Py_ssize_t strides[3] = {0, 0, 0};
};

class Image {
public:
    explicit Image(ImageHandle handle) : handle_(handle) {}
    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;
    ~Image() {
        if (!handle_) return;
        // The last reference may go at any time, with the interpreter's lock
        // held: without a wait when the library is free.
        std::unique_lock<std::mutex> hold(LibraryMutex(), std::try_to_lock);
        if (hold.owns_lock()) {
            q9_DestroyImage(handle_);
            return;
        }
        LibraryCall call;
        q9_DestroyImage(handle_);
    }

    ImageHandle handle() const { return handle_; }

    // One of the library's getters of this image, called under the library's lock.
    template <typename Getter>
    uint32_t Get(Getter getter) const {
        LibraryCall call;
        return getter(handle_);
    }

    uint32_t Width() const { return Get(q9_GetImageWidth); }
    uint32_t Height() const { return Get(q9_GetImageFullHeight); }
    uint32_t Kind() const { return Get(q9_GetImageKind); }
    uint32_t Bits() const { return Get(q9_GetImageBitsPerPixel); }
    uint32_t Colors() const { return Get(q9_GetImageColorCount); }

    // N x 3 red, green, blue, or None for an image without a palette.
    py::object Palette() const {
        std::vector<RGBQUAD> entries(256);
        uint32_t count;
        {
            LibraryCall call;
            count = q9_GetImagePalette(handle_, entries.data(), 256);
        }
        if (count == 0) return py::none();
        py::array_t<uint8_t> palette({py::ssize_t(count), py::ssize_t(3)});
        auto out = palette.mutable_unchecked<2>();
        for (uint32_t i = 0; i < count; ++i) {
            out(i, 0) = entries[i].rgbRed;
            out(i, 1) = entries[i].rgbGreen;
            out(i, 2) = entries[i].rgbBlue;
        }
        return std::move(palette);
    }

    py::tuple Resolution() const {
        int32_t x, y;
        {
            LibraryCall call;
            x = q9_SetImageXResolution(handle_, -1);
            y = q9_SetImageYResolution(handle_, -1);
        }
        return py::make_tuple(x, y);
    }
    void SetResolution(std::pair<int32_t, int32_t> resolution) {
        if (resolution.first == -1 || resolution.second == -1)
            throw py::value_error("a resolution of -1 cannot be stored");
        LibraryCall call;
        q9_SetImageXResolution(handle_, resolution.first);
        q9_SetImageYResolution(handle_, resolution.second);
    }

    // (red, green, blue) of the transparent colour, or None.
    py::object Transparent() const {
        uint32_t colour = 0;
        int32_t result;
        {
            LibraryCall call;
            result = q9_GetImageTransparencyColor(handle_, &colour);
        }
        if (result != 0) return py::none();
        return py::make_tuple((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF);
    }

    // Writes through the path; returns the page a DCX write appended.  The
    // JPEG options are the write's own for its length (a quality of 0 keeps
    // the library's level) and as they were afterwards.
    py::object Write(const std::string &path, uint32_t fileType, int32_t quality, int32_t reduction,
                     int32_t pngLevel) const {
        Failure failure;
        uint32_t page = 65535;
        bool dcx = (fileType >> 8) == FORMAT_DCX;
        {
            LibraryCall call;
            int32_t o[8];
            q9_GetJPEGOptions(&o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7]);
            if (quality) q9_SetJPEGOptions(101 - quality, 0, 0, 0, 0, 0, 0, 0);
            // The PNG level for this write only: the setter answers the one it replaces.
            const int32_t previousLevel = pngLevel ? q9_SetPNGOptions(pngLevel) : 0;
            ImageHandle image = handle_;
            ImageHandle reduced = 0;
            // The write's own reduction of true colour to 256 colours
            // diffuses the error; any other method is applied here first.
            if ((fileType & 0xFF) == DEPTH_CMAP256 && q9_GetImageKind(image) == IMAGE_RGB && reduction != 3) {
                reduced = q9_RGBToCMap256(image, reduction);
                if (!reduced) Fail(&failure, Q9_ERROR_MEMORY, "the image could not be reduced to 256 colours");
                image = reduced;
            }
            if (!failure.failed) {
                uint32_t code = dcx ? q9_WriteEmbeddedImageFile(image, path.c_str(), 0, 0, fileType, &page)
                                    : q9_WriteImageFile(image, path.c_str(), fileType);
                if (code != Q9_OK) Fail(&failure, code, LastReason());
            }
            if (reduced) q9_DestroyImage(reduced);
            q9_SetJPEGOptions(o[0], o[1], o[2], o[3], o[4], 0, 0, 0);
            if (pngLevel && previousLevel > 0) q9_SetPNGOptions(previousLevel);
        }
        RaiseIf(failure);
        if (dcx) return py::int_(page);
        return py::none();
    }

    // A new image from a call that makes one; 0 raises with the words given.
    template <typename Make>
    static std::unique_ptr<Image> Made(Make make, const char *words) {
        ImageHandle made;
        {
            LibraryCall call;
            made = make();
        }
        if (!made) {
            Failure failure;
            Fail(&failure, Q9_ERROR_MEMORY, words);
            Raise(failure);
        }
        return std::make_unique<Image>(made);
    }

    std::unique_ptr<Image> Copy() const {
        ImageHandle source = handle_;
        return Made([source] { return q9_CopyImage(source); }, "the image could not be copied (out of memory)");
    }

    std::unique_ptr<Image> Crop(int32_t left, int32_t top, int32_t right, int32_t bottom) const {
        ImageHandle source = handle_;
        RECT rect = {left, top, right, bottom};
        return Made([source, rect] { return q9_Crop(source, &rect); },
                    "the rectangle lies outside the image, or out of memory");
    }

    std::unique_ptr<Image> Rotate() const {
        ImageHandle source = handle_;
        return Made([source] { return q9_Rotate(source, nullptr); }, "the image could not be turned (out of memory)");
    }

    std::unique_ptr<Image> Scale(uint32_t width, uint32_t height, bool fast) const {
        ImageHandle source = handle_;
        return Made(
            [source, width, height, fast] {
                return fast ? q9_ScaleImageFast(source, nullptr, width, height)
                            : q9_ScaleImage(source, nullptr, width, height);
            },
            "the image could not be scaled (out of memory)");
    }

    // To a kind: gray, rgb, 16-colour and bilevel by the library's own calls
    // (both of the last two diffuse the error), 256 colours through true
    // colour with the reduction method given (3 diffuses, 0 does not).
    std::unique_ptr<Image> ConvertTo(uint32_t kind, int32_t reduction) const {
        ImageHandle source = handle_;
        return Made(
            [source, kind, reduction]() -> ImageHandle {
                switch (kind) {
                case IMAGE_GRAY: return q9_ConvertToGray(source);
                case IMAGE_RGB: return q9_ConvertToRGB(source);
                case IMAGE_16COLOR: return q9_ConvertTo16Color(source, 3);
                case IMAGE_BW: return q9_ConvertToBW(source, 3);
                default: break;
                }
                if (q9_GetImageBitsPerPixel(source) == 24) return q9_RGBToCMap256(source, reduction);
                ImageHandle rgb = q9_ConvertToRGB(source);
                if (!rgb) return 0;
                ImageHandle reduced = q9_RGBToCMap256(rgb, reduction);
                q9_DestroyImage(rgb);
                return reduced;
            },
            "the image could not be converted (out of memory)");
    }

    // In place: the flips, the tone shifts, contrast and negative.
    void Flip(bool leftRight) {
        int32_t done;
        {
            LibraryCall call;
            done = leftRight ? q9_FlipLeftRight(handle_, nullptr) : q9_FlipTopBottom(handle_, nullptr);
        }
        if (!done) Raise(Failure{true, Q9_ERROR_MEMORY, "the image could not be flipped (out of memory)"});
    }

    void Tone(const std::string &what, int32_t value) {
        Failure failure;
        {
            LibraryCall call;
            if (what == "hue" || what == "saturation" || what == "brightness") {
                int32_t (*shift)(ImageHandle, int32_t) = what == "hue"          ? q9_SetHue
                                                         : what == "saturation" ? q9_SetSaturation
                                                                                : q9_SetBrightness;
                if (shift(handle_, value) != 1)
                    Fail(&failure, Q9_ERROR_FORMAT,
                         what + " is not shifted in 16-colour or bilevel images (convert them first)");
            } else if (what == "contrast") {
                int32_t result = q9_SetContrast(handle_, value);
                if (result == 2)
                    Fail(&failure, Q9_ERROR_FORMAT, "contrast is not changed in this kind of image (convert it first)");
                else if (result != 0)
                    Fail(&failure, Q9_ERROR_MEMORY, "the image could not be changed");
            } else if (what == "negative") {
                if (q9_Negative(handle_) != 0) Fail(&failure, Q9_ERROR_MEMORY, "the image could not be changed");
            } else {
                Fail(&failure, Q9_ERROR_OTHER, "no such adjustment: " + what);
            }
        }
        RaiseIf(failure);
    }

    // What a fresh screen of this process's depth shows of the image drawn
    // at its top-left corner, as height x width x 3 red, green, blue.
    py::array_t<uint8_t> RenderHere(int32_t shareMode, int32_t paletteMode, int32_t method256, int32_t method16,
                                    int32_t zoom) const {
        Failure failure;
        std::vector<uint8_t> rgb;
        uint32_t width = 0, height = 0;
        {
            LibraryCall call;
            if (shareMode) q9_SetPaletteShareMode(shareMode);
            if (paletteMode) q9_Set256ColorPaletteMode(paletteMode);
            if (method256) q9_Set256ColorDisplayMethod(method256);
            if (method16) q9_Set16ColorDisplayMethod(method16);
            q9_SetDisplayZoomFactor(zoom);
            if (shareMode == 2) {
                // The display palette images are reduced to: one made for this image.
                HPALETTE shared = q9_CreateMultiImagePalette(&handle_, 1, Q9_PALETTE_RESERVE_SYSTEM);
                if (shared) {
                    q9_SetQ9DisplayPalette(shared, 0);
                    DeleteObject(shared);
                }
            }
            width = q9_GetImageWidth(handle_) * uint32_t(zoom);
            height = q9_GetImageFullHeight(handle_) * uint32_t(zoom);
            HWND window = q9win_CreateWindow(int(width), int(height));
            HDC dc = window ? GetDC(window) : 0;
            if (!dc) {
                Fail(&failure, Q9_ERROR_MEMORY,
                     "no window of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
            } else {
                int32_t code = q9_DisplayImage(handle_, nullptr, dc, 0, 0);
                ReleaseDC(window, dc);
                if (code != 0) {
                    Fail(&failure, uint32_t(code),
                         "the image cannot be drawn (display error " + std::to_string(code) + ")");
                } else {
                    rgb.resize(size_t(width) * height * 3);
                    if (!q9win_ReadWindowPixels(window, rgb.data(), rgb.size()))
                        Fail(&failure, Q9_ERROR_OTHER, "the window's pixels cannot be read");
                }
            }
            if (window) DestroyWindow(window);
        }
        RaiseIf(failure);
        py::array_t<uint8_t> shot({py::ssize_t(height), py::ssize_t(width), py::ssize_t(3)});
        std::memcpy(shot.mutable_data(), rgb.data(), rgb.size());
        return shot;
    }

    // The buffer protocol: the pixel block itself, locked while lent, for
    // every kind of one byte or three bytes a pixel (true colour's blue,
    // green, red bytes read backwards as red, green, blue); a bilevel image's
    // bits unpacked into a read-only copy, one bool a pixel.
    static int GetBuffer(PyObject *self, Py_buffer *view, int flags) {
        view->obj = nullptr;
        Image *image;
        try {
            image = py::cast<Image *>(py::handle(self));
        } catch (const std::exception &) {
            PyErr_SetString(PyExc_BufferError, "not a q9img image");
            return -1;
        }
        if ((flags & PyBUF_STRIDES) != PyBUF_STRIDES) {
            PyErr_SetString(PyExc_BufferError,
                            "an image's rows are padded to 4 bytes: its pixels are lent only with strides");
            return -1;
        }
        auto lent = std::make_unique<LentPixels>();
        uint8_t *pixels = nullptr;
        uint32_t kind = 0, width = 0, height = 0, rowBytes = 0;
        bool locked = false;
        {
            LibraryCall call;
            ImageHandle handle = image->handle_;
            kind = q9_GetImageKind(handle);
            width = q9_GetImageWidth(handle);
            height = q9_GetImageFullHeight(handle);
            if (GlobalSize(handle) >= sizeof(ImageRecordView)) {
                const auto *record = static_cast<const ImageRecordView *>(GlobalLock(handle));
                if (record) {
                    // The view agrees with the getters, or nothing is lent.
                    bool agrees = record->kind == kind && record->width == width && record->height == height;
                    HGLOBAL bits = record->hBits;
                    rowBytes = record->rowBytes;
                    GlobalUnlock(handle);
                    if (agrees && bits && uint64_t(rowBytes) * height <= GlobalSize(bits)) {
                        pixels = static_cast<uint8_t *>(GlobalLock(bits));
                        if (pixels) {
                            lent->locked = bits;
                            locked = true;
                        }
                    }
                }
            }
            if (locked && kind == IMAGE_BW) {
                lent->unpacked.resize(size_t(width) * height);
                for (uint32_t y = 0; y < height; ++y) {
                    const uint8_t *row = pixels + size_t(y) * rowBytes;
                    uint8_t *out = lent->unpacked.data() + size_t(y) * width;
                    for (uint32_t x = 0; x < width; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
                }
                GlobalUnlock(lent->locked);
                lent->locked = 0;
            }
        }
        if (!locked) {
            PyErr_SetString(PyExc_BufferError, "the image's pixels cannot be locked");
            return -1;
        }
        view->readonly = 0;
        view->itemsize = 1;
        view->format = (flags & PyBUF_FORMAT) ? const_cast<char *>("B") : nullptr;
        view->suboffsets = nullptr;
        if (kind == IMAGE_BW) {
            if (flags & PyBUF_WRITABLE) {
                PyErr_SetString(PyExc_BufferError, "a bilevel image's pixels are lent as a read-only copy");
                return -1;
            }
            view->readonly = 1;
            view->format = (flags & PyBUF_FORMAT) ? const_cast<char *>("?") : nullptr;
            view->buf = lent->unpacked.data();
            view->ndim = 2;
            lent->shape[0] = height, lent->shape[1] = width;
            lent->strides[0] = width, lent->strides[1] = 1;
            view->len = Py_ssize_t(width) * height;
        } else if (kind == IMAGE_RGB) {
            view->buf = pixels + 2;
            view->ndim = 3;
            lent->shape[0] = height, lent->shape[1] = width, lent->shape[2] = 3;
            lent->strides[0] = rowBytes, lent->strides[1] = 3, lent->strides[2] = -1;
            view->len = Py_ssize_t(width) * height * 3;
        } else {
            view->buf = pixels;
            view->ndim = 2;
            lent->shape[0] = height, lent->shape[1] = width;
            lent->strides[0] = rowBytes, lent->strides[1] = 1;
            view->len = Py_ssize_t(width) * height;
        }
        // A consumer asking for contiguous memory gets it or nothing: 8-bit
        // rows without padding, the bilevel copy.
        const bool rowMajor = kind == IMAGE_BW || (kind != IMAGE_RGB && (rowBytes == width || height == 1));
        const bool columnMajor = rowMajor && (height == 1 || width == 1);
        const bool refused = ((flags & PyBUF_ANY_CONTIGUOUS) == PyBUF_ANY_CONTIGUOUS && !rowMajor && !columnMajor) ||
                             ((flags & PyBUF_C_CONTIGUOUS) == PyBUF_C_CONTIGUOUS && !rowMajor) ||
                             ((flags & PyBUF_F_CONTIGUOUS) == PyBUF_F_CONTIGUOUS && !columnMajor);
        if (refused) {
            if (lent->locked) {
                LibraryCall call;
                GlobalUnlock(lent->locked);
            }
            PyErr_SetString(PyExc_BufferError,
                            "an image's pixels are not contiguous (rows are padded to 4 bytes, RGB is stored as BGR)");
            return -1;
        }
        view->shape = lent->shape;
        view->strides = lent->strides;
        view->internal = lent.release();
        view->obj = self;
        Py_INCREF(self);
        return 0;
    }

    static void ReleaseBuffer(PyObject *, Py_buffer *view) {
        std::unique_ptr<LentPixels> lent(static_cast<LentPixels *>(view->internal));
        view->internal = nullptr;
        if (!lent || !lent->locked) return;
        LibraryCall call;
        GlobalUnlock(lent->locked);
    }

private:
    ImageHandle handle_;
};

constexpr uint32_t PAGE_READ = 0xFFFFFFFFu;

// A read through the path: plain (format 0: by the extension), a page
// (format PAGE_READ, the offset the page of a TIFF or DCX file) or embedded
// (a format code, or 20 to detect).  JPEG
// files are read as the kind asked for (41 RGB, 42 the library's 256
// colours, 43 grey), and the options are as they were afterwards.  Returns
// the image and what q9_GetLastReadFormat says of it.
std::pair<std::unique_ptr<Image>, uint32_t> Read(const std::string &path, uint32_t format, uint32_t offset,
                                                 int32_t jpegKind) {
    Failure failure;
    ImageHandle image = 0;
    uint32_t lastRead = 0;
    {
        LibraryCall call;
        int32_t o[8];
        q9_GetJPEGOptions(&o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7]);
        // Grey reading also sets the read colour to grey, without which the
        // reader labels the grey rows a palette image.
        q9_SetJPEGOptions(o[0], 0, jpegKind, jpegKind == 43 ? 22 : 21, 0, 0, 0, 0);
        uint32_t before = q9_GetErrorInfo();
        // A page past the first of a TIFF or DCX file: the page read.
        image = format == PAGE_READ ? q9_ReadImageFilePage(path.c_str(), offset)
                : format == 0       ? q9_ReadImageFile(path.c_str())
                                    : q9_ReadEmbeddedImageFile(path.c_str(), 0, offset, format);
        if (image) {
            lastRead = q9_GetLastReadFormat();
        } else {
            uint32_t code = q9_GetErrorInfo();
            std::string reason = LastReason();
            if (format != 0 && code == before && reason.empty())
                Fail(&failure, Q9_ERROR_FORMAT,
                     format == FORMAT_DETECT ? "no image format recognised in its first bytes"
                                             : "this format cannot be read at an offset");
            else if (code == Q9_OK)
                Fail(&failure, Q9_ERROR_MEMORY, "the image could not be created (out of memory)");
            else
                Fail(&failure, code, reason);
        }
        q9_SetJPEGOptions(o[0], o[1], o[2], o[3], o[4], 0, 0, 0);
    }
    RaiseIf(failure);
    return {std::make_unique<Image>(image), lastRead};
}

// What the headers of every page of a file say, without decoding pixels:
// one dict a page, the fields of Q9ImageInfo.
py::list InspectPages(const std::string &path) {
    Failure failure;
    std::vector<Q9ImageInfo> pages;
    {
        LibraryCall call;
        uint32_t count = q9_InspectImageFilePages(path.c_str(), 0, 0, 0, nullptr, 0);
        if (count) {
            pages.resize(count);
            count = q9_InspectImageFilePages(path.c_str(), 0, 0, 0, pages.data(), count);
            pages.resize(count < pages.size() ? count : pages.size());
        }
        if (!count) {
            uint32_t code = q9_GetErrorInfo();
            Fail(&failure, code ? code : Q9_ERROR_FORMAT, LastReason());
        }
    }
    RaiseIf(failure);
    py::list result;
    for (const Q9ImageInfo &info : pages) {
        py::dict page;
        page["format"] = info.format;
        page["pages"] = info.pageCount;
        page["page"] = info.page;
        page["width"] = info.width;
        page["height"] = info.height;
        page["depth"] = info.depth;
        page["bits"] = info.bitsPerPixel;
        page["samples"] = info.samplesPerPixel;
        page["compression"] = info.compression;
        page["file_compression"] = info.fileCompression;
        page["kind"] = info.kind;
        page["colors"] = info.colorCount;
        page["xres"] = info.xResolution;
        page["yres"] = info.yResolution;
        page["resunit"] = info.resolutionUnit;
        page["has_transparency"] = bool(info.hasTransparency);
        page["transparent_color"] = info.transparentColor;
        result.append(page);
    }
    return result;
}

// A new image from rows held apart: a top-down DIB of 1, 4, 8 or 24 bits,
// rows padded to 4 bytes, with its colour table (red, green, blue rows).
std::unique_ptr<Image> FromDib(py::bytes rows, uint32_t width, uint32_t height, uint32_t bitCount,
                               py::array_t<uint8_t, py::array::c_style | py::array::forcecast> palette) {
    if (palette.ndim() != 2 || palette.shape(1) != 3 || palette.shape(0) > 256)
        throw py::value_error("a palette is N x 3, N up to 256");
    uint32_t entries = uint32_t(palette.shape(0));
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        throw py::value_error("an image is at least 1 x 1 pixels");
    std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER) + 4 * 256, 0);
    auto *header = reinterpret_cast<BITMAPINFOHEADER *>(info.data());
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = LONG(width);
    header->biHeight = -LONG(height);
    header->biPlanes = 1;
    header->biBitCount = WORD(bitCount);
    header->biClrUsed = bitCount <= 8 ? entries : 0;
    auto *table = reinterpret_cast<RGBQUAD *>(info.data() + sizeof(BITMAPINFOHEADER));
    auto colors = palette.unchecked<2>();
    for (uint32_t i = 0; i < entries; ++i) table[i] = RGBQUAD{colors(i, 2), colors(i, 1), colors(i, 0), 0};
    std::string bytes = rows;
    uint64_t stride = ((uint64_t(width) * bitCount + 31) / 32) * 4;
    if (bytes.size() != stride * height) throw py::value_error("the rows do not fill the image");
    header->biSizeImage = uint32_t(bytes.size());
    Failure failure;
    ImageHandle image;
    {
        LibraryCall call;
        image = q9_CopyBmiAndBitsToImage(reinterpret_cast<const BITMAPINFO *>(info.data()), bytes.data(), nullptr);
        if (!image) {
            std::string reason = LastReason();
            Fail(&failure, Q9_ERROR_MEMORY, reason.empty() ? "the image could not be made (out of memory)" : reason);
        }
    }
    RaiseIf(failure);
    return std::make_unique<Image>(image);
}

}  // namespace

PYBIND11_MODULE(_q9img, module) {
    module.doc() = "The q9img library's public calls; the q9img package is the interface to use.";
    py::class_<Image> image(module, "Image", py::buffer_protocol());
    // The buffer protocol's own slots: the pixels are lent locked and given
    // back unlocked, which pybind11's buffer description cannot say.
    auto *heapType = reinterpret_cast<PyHeapTypeObject *>(image.ptr());
    heapType->as_buffer.bf_getbuffer = Image::GetBuffer;
    heapType->as_buffer.bf_releasebuffer = Image::ReleaseBuffer;
    image.def_property_readonly("width", &Image::Width)
        .def_property_readonly("height", &Image::Height)
        .def_property_readonly("_kind", &Image::Kind)
        .def_property_readonly("bits", &Image::Bits)
        .def_property_readonly("colors", &Image::Colors)
        .def_property_readonly("palette", &Image::Palette)
        .def_property("resolution", &Image::Resolution, &Image::SetResolution)
        .def_property_readonly("transparent", &Image::Transparent)
        .def("_write", &Image::Write)
        .def("copy", &Image::Copy)
        .def("_crop", &Image::Crop)
        .def("_rotate", &Image::Rotate)
        .def("_scale", &Image::Scale)
        .def("_convert", &Image::ConvertTo)
        .def("_flip", &Image::Flip)
        .def("_tone", &Image::Tone)
        .def("_render_here", &Image::RenderHere);
    module.def("_read", &Read);
    module.def("_inspect_pages", &InspectPages);
    module.attr("_PAGE_READ") = PAGE_READ;
    module.def("_from_dib", &FromDib);
}
