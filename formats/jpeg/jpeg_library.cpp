// Loading and unloading the JPEG codec library.
#include "fileio/codec_contract.h"
#include "formats/jpeg/jpeg.h"

namespace q9 {

JpegLibraryState jpegLibrary;

uint32_t LoadJpegLibrary() {
    // A missing codec library must not put up an error box.
    UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryA("MERJPG32.DLL");
    SetErrorMode(previousMode);
    jpegLibrary.module = module;
    jpegLibrary.available = module != 0;
    codecState.jpegOptions = JpegOptions{};
    return 1;
}

void UnloadJpegLibrary() {
    if (!jpegLibrary.available) return;
    jpegLibrary.available = false;
    FreeLibrary(jpegLibrary.module);
    jpegLibrary.module = 0;
}

}  // namespace q9
