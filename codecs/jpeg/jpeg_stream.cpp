// Error manager and file streams of the JPEG codec library.
#include "codecs/jpeg/jpeg_stream.h"

#include <cstring>

namespace merjpg {
namespace {

// Gives libjpeg its error exit and its file input and output, and holds blocks of global memory.
// The Install functions hook callbacks into a codec, which then calls them when input runs out or
// the output buffer fills. Each callback finds its own state by casting the base pointer libjpeg
// hands it. A read or write failure goes through ErrorExit, which jumps back to the setjmp point
// of the running job. This one buffer keeps the first failure's text until ClearLastMessage
// empties it.
char lastMessage[JMSG_LENGTH_MAX] = "";

// libjpeg requires that this never returns, so it jumps; manager->exit must have been set by
// setjmp before any libjpeg call. A text already stored is kept.
void ErrorExit(j_common_ptr codec) {
    ErrorManager *manager = reinterpret_cast<ErrorManager *>(codec->err);
    if (lastMessage[0] == '\0') codec->err->format_message(codec, lastMessage);
    longjmp(manager->exit, 1);
}

// Silences the standard manager's printing to stderr.
void OutputMessage(j_common_ptr) {}

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr decoder) {
    FileSource *source = reinterpret_cast<FileSource *>(decoder->src);
    DWORD got = 0;
    if (!ReadFile(source->file, source->buffer, DWORD(STREAM_BUFFER_BYTES), &got, nullptr))
        ERREXIT(decoder, JERR_FILE_READ);
    if (got == 0) {
        if (!source->sawData) ERREXIT(decoder, JERR_INPUT_EMPTY);
        // A truncated file: libjpeg finishes the image from an inserted end
        // marker, as its own file reader does.
        WARNMS(decoder, JWRN_JPEG_EOF);
        // The marker is supplied afresh on each call at end of file, so a decoder that keeps
        // asking still gets two bytes.
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        got = 2;
    }
    source->sawData = true;
    source->base.next_input_byte = source->buffer;
    source->base.bytes_in_buffer = got;
    return TRUE;
}

void SkipInputData(j_decompress_ptr decoder, long count) {
    if (count <= 0) return;
    jpeg_source_mgr *source = decoder->src;
    // To skip 10 bytes with 4 buffered, count drops to 6, the buffer is refilled, and the pointer
    // moves on 6. The refill either delivers bytes or jumps out, so the loop ends even in a
    // truncated file.
    while (count > long(source->bytes_in_buffer)) {
        count -= long(source->bytes_in_buffer);
        source->fill_input_buffer(decoder);
    }
    source->next_input_byte += count;
    source->bytes_in_buffer -= size_t(count);
}

void TermSource(j_decompress_ptr) {}

void InitDestination(j_compress_ptr encoder) {
    FileDestination *destination = reinterpret_cast<FileDestination *>(encoder->dest);
    destination->base.next_output_byte = destination->buffer;
    destination->base.free_in_buffer = STREAM_BUFFER_BYTES;
}

void WriteAll(j_compress_ptr encoder, const JOCTET *data, size_t count) {
    FileDestination *destination = reinterpret_cast<FileDestination *>(encoder->dest);
    DWORD written = 0;
    if (count == 0) return;
    // A short write counts as failure too; Encode tells a full disk by this message code.
    if (!WriteFile(destination->file, data, DWORD(count), &written, nullptr) || written != count)
        ERREXIT(encoder, JERR_FILE_WRITE);
}

boolean EmptyOutputBuffer(j_compress_ptr encoder) {
    FileDestination *destination = reinterpret_cast<FileDestination *>(encoder->dest);
    // libjpeg's contract is to write the whole buffer here and ignore free_in_buffer, which may
    // not be current.
    WriteAll(encoder, destination->buffer, STREAM_BUFFER_BYTES);
    destination->base.next_output_byte = destination->buffer;
    destination->base.free_in_buffer = STREAM_BUFFER_BYTES;
    return TRUE;
}

void TermDestination(j_compress_ptr encoder) {
    FileDestination *destination = reinterpret_cast<FileDestination *>(encoder->dest);
    WriteAll(encoder, destination->buffer, STREAM_BUFFER_BYTES - destination->base.free_in_buffer);
}

}  // namespace

void ClearLastMessage() { lastMessage[0] = '\0'; }

void SetLastMessage(const char *text) {
    if (lastMessage[0] != '\0') return;
    std::strncpy(lastMessage, text, sizeof lastMessage - 1);
    lastMessage[sizeof lastMessage - 1] = '\0';
}

const char *LastMessage() { return lastMessage; }

void InstallErrorManager(ErrorManager *manager) {
    jpeg_std_error(&manager->base);
    manager->base.error_exit = ErrorExit;
    manager->base.output_message = OutputMessage;
}

void InstallFileSource(j_decompress_ptr decoder, FileSource *source, HANDLE file, JOCTET *buffer) {
    source->file = file;
    source->buffer = buffer;
    source->sawData = false;
    source->base.init_source = InitSource;
    source->base.fill_input_buffer = FillInputBuffer;
    source->base.skip_input_data = SkipInputData;
    source->base.resync_to_restart = jpeg_resync_to_restart;
    source->base.term_source = TermSource;
    // An empty buffer makes libjpeg call FillInputBuffer at its first read.
    source->base.next_input_byte = nullptr;
    source->base.bytes_in_buffer = 0;
    decoder->src = &source->base;
}

void InstallFileDestination(j_compress_ptr encoder, FileDestination *destination, HANDLE file, JOCTET *buffer) {
    destination->file = file;
    destination->buffer = buffer;
    destination->base.init_destination = InitDestination;
    destination->base.empty_output_buffer = EmptyOutputBuffer;
    destination->base.term_destination = TermDestination;
    encoder->dest = &destination->base;
}

bool HeldBlock::Allocate(uint64_t bytes) {
    // Where size_t has 32 bits, 4294967300 would otherwise be cut to 4.
    if (bytes == 0 || bytes > SIZE_MAX) return false;
    handle = GlobalAlloc(GHND, size_t(bytes));
    if (!handle) return false;
    data = GlobalLock(handle);
    if (!data) {
        GlobalFree(handle);
        handle = 0;
        return false;
    }
    return true;
}

// Does nothing after Release or an earlier Free, since both clear the fields.
void HeldBlock::Free() {
    if (data) GlobalUnlock(handle);
    if (handle) GlobalFree(handle);
    handle = 0;
    data = nullptr;
}

// Unlocks the block and passes ownership to the caller.
HGLOBAL HeldBlock::Release() {
    if (data) GlobalUnlock(handle);
    HGLOBAL released = handle;
    handle = 0;
    data = nullptr;
    return released;
}

}  // namespace merjpg
