// JPEG files, coded by the separate JPEG codec library (libmerjpg32.so,
// "MERJPG32.DLL" to the module loader), loaded at the first JPEG call.
#pragma once

#include <cstdint>

#include "core/image_record.h"
#include "q9win.h"

namespace q9 {

// The codec library's module: 0 and not available until it was loaded, or
// when it was not found.  `tried`: the load was attempted since start-up.
struct JpegLibraryState {
    HMODULE module = 0;
    bool available = false;
    bool tried = false;
};
extern JpegLibraryState jpegLibrary;

// Start-up: sets the JPEG options to their defaults; the codec library is
// loaded later, by the first JpegLibraryReady.  Always 1.
uint32_t LoadJpegLibrary();
// Loads the codec library on the first call since start-up, without any
// error box; true when it is loaded.  A missing library is not an error: the
// JPEG calls refuse with their reason, and it is not looked for again.
bool JpegLibraryReady();
// Shutdown: frees the codec library if it is loaded.
void UnloadJpegLibrary();

// The JPEG reader: the kind produced follows JPEG options 3 and 4; writes
// only the low 16 bits of *status.  Always opens path itself.
HGLOBAL ReadJpg(const char *path, ImageRecord *staging, RGBQUAD *palette, uint32_t *status);
// The JPEG writer: RGB, 256-colour and grey images; quality, writer mode and
// colour from JPEG options 1, 2 and 5.  Always writes to path.
uint32_t WriteJpg(const char *path, ImageRecord *staging, RGBQUAD *palette);

// The same behind the common codec signatures; the handle and offset are
// ignored (JPEG is only read by path, and written to the path).
HGLOBAL ReadJpgEntry(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette,
                     uint32_t *status);
uint32_t WriteJpgEntry(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette);
// What the markers tell, without the codec library (by path only).
uint32_t InspectJpgEntry(const char *path, HANDLE file, uint32_t baseOffset, uint32_t page, Q9ImageInfo *info);

}  // namespace q9
