// Loading and unloading the JPEG codec library.  It is loaded at the first
// JPEG read or write, not at start-up, so a program that never meets a JPEG
// file never maps the codec library or libjpeg behind it.
#include "fileio/codec_contract.h"
#include "formats/jpeg/jpeg.h"

namespace q9 {

JpegLibraryState jpegLibrary;

uint32_t LoadJpegLibrary() {
    codecState.jpegOptions = JpegOptions{};
    jpegLibrary.tried = false;
    return 1;
}

bool JpegLibraryReady() {
    if (jpegLibrary.tried) return jpegLibrary.available;
    jpegLibrary.tried = true;
    // A missing codec library must not put up an error box.
    UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryA("MERJPG32.DLL");
    SetErrorMode(previousMode);
    jpegLibrary.module = module;
    jpegLibrary.available = module != 0;
    return jpegLibrary.available;
}

void UnloadJpegLibrary() {
    jpegLibrary.tried = false;
    if (!jpegLibrary.available) return;
    jpegLibrary.available = false;
    FreeLibrary(jpegLibrary.module);
    jpegLibrary.module = 0;
}

}  // namespace q9
