// What the command needs of an image, through the library's getters: the
// command sees images only through the exported calls.
#pragma once

#include <stdint.h>

#include "q9img.h"

namespace q9cli {

struct ImageFacts {
    uint32_t width = 0;
    uint32_t height = 0;  // the whole height, not its low 16 bits
    uint32_t kind = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t colorCount = 0;
};

// False for a handle that is no image (every getter answers 0 for it).
inline bool ReadImageFacts(ImageHandle image, ImageFacts *facts) {
    facts->kind = q9_GetImageKind(image);
    if (facts->kind == 0) return false;
    facts->width = q9_GetImageWidth(image);
    facts->height = q9_GetImageFullHeight(image);
    facts->bitsPerPixel = q9_GetImageBitsPerPixel(image);
    facts->colorCount = q9_GetImageColorCount(image);
    return true;
}

}  // namespace q9cli
