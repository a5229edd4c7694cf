// What the decoder and the encoder share: an error manager that returns
// control to the codec instead of ending the process, and libjpeg source and
// destination managers over the stand-in's file handles.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include "q9win.h"

namespace merjpg {

// libjpeg calls error_exit on any fatal error; ours jumps back to the
// setjmp of the call in progress.  Warnings (a truncated file, for one) are
// kept quiet: the decoder delivers what libjpeg could decode.
struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf exit;
};
void InstallErrorManager(ErrorManager *manager);

// libjpeg's words for the last fatal error of a read or write ("Unsupported
// JPEG data precision 12"), or the codec's own; "" when there was none.
// Each ReadJPEGFile and WriteJPEGFile call starts it afresh.
void ClearLastMessage();
void SetLastMessage(const char *text);
const char *LastMessage();

// Bytes moved between libjpeg and a file in blocks of this size.
constexpr size_t STREAM_BUFFER_BYTES = 64 * 1024;

struct FileSource {
    jpeg_source_mgr base;
    HANDLE file;
    JOCTET *buffer;  // STREAM_BUFFER_BYTES, locked for the decode
    bool sawData;
};
// buffer must stay valid until the decompressor is destroyed.
void InstallFileSource(j_decompress_ptr decoder, FileSource *source, HANDLE file, JOCTET *buffer);

struct FileDestination {
    jpeg_destination_mgr base;
    HANDLE file;
    JOCTET *buffer;  // STREAM_BUFFER_BYTES, locked for the encode
};
void InstallFileDestination(j_compress_ptr encoder, FileDestination *destination, HANDLE file, JOCTET *buffer);

// A movable block locked for one call; the codec frees it on every way out.
struct HeldBlock {
    HGLOBAL handle = 0;
    void *data = nullptr;
    bool Allocate(uint64_t bytes);
    void Free();
    HGLOBAL Release();  // unlocks and hands the block over
};

}  // namespace merjpg
