// Format detection: the format whose signature the first bytes of a file carry.
#include "core/codec_status.h"
#include "dispatch/read_dispatch.h"
#include "fileio/file_access.h"
#include "formats/codec_table.h"

namespace q9 {

uint32_t DetectImageFormat(const char *path, HANDLE handle, uint32_t baseOffset, uint32_t *status) {
    *status = CODEC_OK;
    uint8_t head[128] = {};
    {
        HANDLE opened = FileOpenRead(path, handle, status);
        if (!opened) {
            *status = CODEC_OPEN_FAILED;
            return 0;
        }
        CodecFile file(opened, handle);
        if (FileSeek(file.get(), int32_t(baseOffset), FILE_BEGIN) != baseOffset) {
            *status = CODEC_SEEK_FAILED;
            return 0;
        }
        // Bytes past a short file stay zero and so cannot match a signature by
        // accident; a failed read would leave zeros that look like a Targa header.
        uint32_t got = 0;
        if (!FileReadUpTo(file.get(), head, sizeof head, &got)) {
            *status = CODEC_SHORT_READ;
            return 0;
        }
    }
    if (uint32_t format = FormatForSignature(head)) return format;
    *status = CODEC_UNKNOWN_FORMAT;
    return 0;
}

}  // namespace q9
