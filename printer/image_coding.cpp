// Coding placed images for the PDF file as they are placed: bilevel images
// in CCITT Group 4 (the project's own encoder, compiled into this module),
// photos in JPEG when the job asks for it (libjpeg, row by row), everything
// else in Flate (zlib at its fastest level: printing favours speed, and a
// text page stays within 1.6 times its Group 4 size in a third of the
// default level's time).  Coded bytes go to the spool file in blocks, so a
// job keeps no copy of its pixels in memory.
#include "printer/image_coding.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "formats/ccitt/ccitt_encode.h"

namespace q9win {

struct ImageCoder {
    ImageCoding coding = CODING_FLATE;
    int spool = -1;
    uint64_t start = 0;    // where this image's bytes begin in the spool
    uint64_t written = 0;  // how many have reached it
    uint32_t rowBytes = 0, columns = 0;
    std::vector<uint8_t> pending;  // coded bytes not yet in the spool
    std::string failure;           // why a write to the spool failed

    bool flateStarted = false;
    z_stream flate{};

    q9::Group4Encoder group4;
    std::vector<uint8_t> codedRow;

    bool jpegStarted = false;
    jpeg_compress_struct jpeg{};
    struct JpegErrors {
        jpeg_error_mgr base;
        jmp_buf exit;
        char words[JMSG_LENGTH_MAX];
    } jpegErrors{};
    struct JpegDestination {
        jpeg_destination_mgr base;
        ImageCoder *coder;
    } jpegDestination{};
};

}  // namespace q9win

namespace q9print {
namespace {

using q9win::ImageCoder;
using q9win::PlacedImage;

constexpr size_t SPOOL_BLOCK = size_t(1) << 18;

std::string SystemWords() { return errno ? std::strerror(errno) : "the write failed"; }

bool WriteSpool(ImageCoder &coder, const uint8_t *bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pwrite(coder.spool, bytes + done, size - done, off_t(coder.start + coder.written + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            coder.failure = "cannot write the print spool: " + SystemWords();
            return false;
        }
        done += size_t(n);
    }
    coder.written += size;
    return true;
}

// Moves the pending bytes into the spool file.
bool Spill(ImageCoder &coder) {
    if (!WriteSpool(coder, coder.pending.data(), coder.pending.size())) return false;
    coder.pending.clear();
    return true;
}

// Keeps coded bytes until a block is full.  The pending buffer never grows
// past what it was given at the start, so no allocation happens here (some
// callers are libjpeg's callbacks, which must not throw).
bool Append(ImageCoder &coder, const uint8_t *bytes, size_t size) {
    if (coder.pending.size() + size > coder.pending.capacity() && !Spill(coder)) return false;
    if (size > coder.pending.capacity()) return WriteSpool(coder, bytes, size);
    coder.pending.insert(coder.pending.end(), bytes, bytes + size);
    return true;
}

// ---- Flate ----------------------------------------------------------------------

bool FlateRun(ImageCoder &coder, const uint8_t *row, size_t size, int flush) {
    uint8_t out[1 << 15];
    coder.flate.next_in = const_cast<Bytef *>(row);
    coder.flate.avail_in = uInt(size);
    do {
        coder.flate.next_out = out;
        coder.flate.avail_out = sizeof out;
        int result = deflate(&coder.flate, flush);
        if (result == Z_STREAM_ERROR) {
            coder.failure = "the image could not be compressed";
            return false;
        }
        if (!Append(coder, out, sizeof out - coder.flate.avail_out)) return false;
    } while (coder.flate.avail_out == 0);
    return true;
}

// ---- JPEG -------------------------------------------------------------------------

void JpegErrorExit(j_common_ptr jpeg) {
    auto *errors = reinterpret_cast<ImageCoder::JpegErrors *>(jpeg->err);
    (*jpeg->err->format_message)(jpeg, errors->words);
    longjmp(errors->exit, 1);
}

void JpegQuiet(j_common_ptr, int) {}

void JpegInitDestination(j_compress_ptr jpeg) {
    auto *destination = reinterpret_cast<ImageCoder::JpegDestination *>(jpeg->dest);
    ImageCoder &coder = *destination->coder;
    jpeg->dest->next_output_byte = coder.codedRow.data();
    jpeg->dest->free_in_buffer = coder.codedRow.size();
}

boolean JpegEmptyBuffer(j_compress_ptr jpeg) {
    auto *destination = reinterpret_cast<ImageCoder::JpegDestination *>(jpeg->dest);
    ImageCoder &coder = *destination->coder;
    if (!Append(coder, coder.codedRow.data(), coder.codedRow.size())) ERREXIT(jpeg, JERR_FILE_WRITE);
    jpeg->dest->next_output_byte = coder.codedRow.data();
    jpeg->dest->free_in_buffer = coder.codedRow.size();
    return TRUE;
}

void JpegTermDestination(j_compress_ptr jpeg) {
    auto *destination = reinterpret_cast<ImageCoder::JpegDestination *>(jpeg->dest);
    ImageCoder &coder = *destination->coder;
    size_t used = coder.codedRow.size() - jpeg->dest->free_in_buffer;
    if (!Append(coder, coder.codedRow.data(), used)) ERREXIT(jpeg, JERR_FILE_WRITE);
}

// The libjpeg calls, each behind its own setjmp: nothing with a destructor
// lives in these frames.
bool JpegStart(ImageCoder &coder, uint32_t columns, uint32_t rows, int quality) {
    coder.jpeg.err = jpeg_std_error(&coder.jpegErrors.base);
    coder.jpegErrors.base.error_exit = JpegErrorExit;
    coder.jpegErrors.base.emit_message = JpegQuiet;
    if (setjmp(coder.jpegErrors.exit)) return false;
    jpeg_create_compress(&coder.jpeg);
    coder.jpegStarted = true;
    coder.jpegDestination.coder = &coder;
    coder.jpegDestination.base.init_destination = JpegInitDestination;
    coder.jpegDestination.base.empty_output_buffer = JpegEmptyBuffer;
    coder.jpegDestination.base.term_destination = JpegTermDestination;
    coder.jpeg.dest = &coder.jpegDestination.base;
    coder.jpeg.image_width = columns;
    coder.jpeg.image_height = rows;
    coder.jpeg.input_components = 3;
    coder.jpeg.in_color_space = JCS_RGB;
    jpeg_set_defaults(&coder.jpeg);
    jpeg_set_quality(&coder.jpeg, quality, TRUE);
    // Tables optimised for the image would hold all of its coefficients
    // until the end (as much memory as the image again): the standard ones
    // let every row go out as it comes.
    coder.jpeg.optimize_coding = FALSE;
    jpeg_start_compress(&coder.jpeg, TRUE);
    return true;
}

bool JpegRow(ImageCoder &coder, const uint8_t *row) {
    if (setjmp(coder.jpegErrors.exit)) return false;
    JSAMPROW rows[1] = {const_cast<JSAMPROW>(row)};
    jpeg_write_scanlines(&coder.jpeg, rows, 1);
    return true;
}

bool JpegFinish(ImageCoder &coder) {
    if (setjmp(coder.jpegErrors.exit)) return false;
    jpeg_finish_compress(&coder.jpeg);
    return true;
}

std::string JpegFailure(ImageCoder &coder) {
    if (!coder.failure.empty()) return coder.failure;
    return std::string("the image could not be coded as JPEG: ") + coder.jpegErrors.words;
}

void Release(ImageCoder *coder) {
    if (!coder) return;
    if (coder->flateStarted) deflateEnd(&coder->flate);
    if (coder->jpegStarted) jpeg_destroy_compress(&coder->jpeg);
    q9::ReleaseGroup4Encoder(coder->group4);
    delete coder;
}

}  // namespace

ImageCoder *BeginImage(PlacedImage &image, int jpegQuality, int spool, std::string *reason) {
    ImageCoder *coder = new (std::nothrow) ImageCoder();
    if (!coder) {
        *reason = "out of memory";
        return nullptr;
    }
    coder->spool = spool;
    off_t end = ::lseek(spool, 0, SEEK_END);
    if (end < 0) {
        *reason = "cannot reach the end of the print spool: " + SystemWords();
        Release(coder);
        return nullptr;
    }
    coder->start = uint64_t(end);
    coder->columns = image.columns;
    coder->rowBytes = uint32_t(image.RowBytes());
    try {
        coder->pending.reserve(SPOOL_BLOCK);
        if (image.bitsPerPixel == 1) {
            coder->coding = q9win::CODING_GROUP4;
            coder->codedRow.resize(size_t(q9::CcittRowBytesBound(image.columns)));
            if (q9::PrepareGroup4Encoder(coder->group4, image.columns, 0) != q9::CODEC_OK) {
                *reason = "out of memory for the Group 4 coder";
                Release(coder);
                return nullptr;
            }
        } else if (image.bitsPerPixel == 24 && jpegQuality > 0) {
            coder->coding = q9win::CODING_DCT;
            coder->codedRow.resize(SPOOL_BLOCK);
            if (!JpegStart(*coder, image.columns, image.rows, jpegQuality)) {
                *reason = JpegFailure(*coder);
                Release(coder);
                return nullptr;
            }
        } else {
            coder->coding = q9win::CODING_FLATE;
            if (deflateInit(&coder->flate, 1) != Z_OK) {
                *reason = "out of memory for the Flate coder";
                Release(coder);
                return nullptr;
            }
            coder->flateStarted = true;
        }
    } catch (const std::bad_alloc &) {
        *reason = "out of memory";
        Release(coder);
        return nullptr;
    }
    return coder;
}

bool CodeRow(ImageCoder *coder, const uint8_t *row, std::string *reason) {
    bool ok;
    switch (coder->coding) {
    case q9win::CODING_GROUP4: {
        uint32_t bytes = q9::EncodeGroup4Row(coder->group4, row, coder->codedRow.data());
        ok = Append(*coder, coder->codedRow.data(), bytes);
        break;
    }
    case q9win::CODING_DCT:
        ok = JpegRow(*coder, row);
        if (!ok) *reason = JpegFailure(*coder);
        return ok;
    default: ok = FlateRun(*coder, row, coder->rowBytes, Z_NO_FLUSH); break;
    }
    if (!ok) *reason = coder->failure;
    return ok;
}

bool FinishImage(ImageCoder *coder, PlacedImage &image, std::string *reason) {
    bool ok;
    switch (coder->coding) {
    case q9win::CODING_GROUP4: {
        uint32_t bytes = q9::FinishGroup4(coder->group4, coder->codedRow.data());
        ok = Append(*coder, coder->codedRow.data(), bytes) && Spill(*coder);
        if (!ok) *reason = coder->failure;
        break;
    }
    case q9win::CODING_DCT:
        ok = JpegFinish(*coder) && Spill(*coder);
        if (!ok) *reason = JpegFailure(*coder);
        break;
    default:
        ok = FlateRun(*coder, nullptr, 0, Z_FINISH) && Spill(*coder);
        if (!ok) *reason = coder->failure;
        break;
    }
    if (ok) {
        image.coding = coder->coding;
        image.spoolOffset = coder->start;
        image.spoolBytes = coder->written;
    }
    Release(coder);
    return ok;
}

void AbandonImage(ImageCoder *coder) { Release(coder); }

}  // namespace q9print
