// PackBits strips and tiles.
#include "formats/tiff/tiff_packbits.h"

namespace q9 {

void DecodePackBits(const uint8_t *in, uint32_t size, RowCursor *rows) {
    const uint8_t *end = in + size;
    while (in < end && !rows->done()) {
        uint8_t control = *in++;
        if (control < 128) {
            uint32_t n = uint32_t(control) + 1;
            // A literal run cut short by the data keeps only the bytes left, so in never passes
            // end.
            if (n > uint32_t(end - in)) n = uint32_t(end - in);
            rows->Put(in, n);
            in += n;
        } else if (control > 128) {
            if (in == end) break;
            // Control 255 gives 2 copies, 129 the longest run of 128.
            rows->Fill(*in++, 257u - control);
        }
    }
}

}  // namespace q9
