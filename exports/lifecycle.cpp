#include "exports/lifecycle.h"

#include "core/built_in_maps.h"
#include "core/inverse_maps.h"
#include "core/lookup_tables.h"
#include "display/display_settings.h"
#include "display/rendering_state.h"
#include "formats/jpeg/jpeg.h"
#include "interop/clipboard.h"
#include "palette/quantizer.h"
#include "q9img.h"

namespace q9 {

namespace {

bool Initialise() {
    if (!DetectDisplayCapability()) return false;
    // The built-in colour maps become resources of the library's module.
    RegisterBuiltInMaps(libraryState.moduleHandle);
    if (libraryState.display.displayBits == 4) {
        // The 16-colour inverse map: allocated, locked and loaded or built here.
        if (!PrepareVga16InverseMap()) return false;
    } else if (libraryState.display.displayBits == 8) {
        displaySettings.paletteMode256 = 3;
    }
    q9_SetTIFFOptions(2, 2);
    q9_SetTIFFOptions(3, 1);
    BuildLookupTables();
    LoadJpegLibrary();  // the options; the codec library itself at the first JPEG call
    RegisterClipboardConverters();
    return true;
}

void Shutdown() {
    q9win_SetClipboardConverters(nullptr);
    UnloadJpegLibrary();
    ReleaseRenderingState();  // the display palette's work blocks and object
    // The run-time and built-in inverse colour maps: released here.
    ReleaseRuntimeInverseMap();
    ReleaseDefaultInverseMap();
    // The 16-colour map and the quantizer's node pool would live until the
    // process ends; a library started again builds them afresh.
    ReleaseVga16InverseMap();
    ReleaseQuantizerPool();
    libraryState.ready = false;
}

}  // namespace

BOOL LibraryEntryPoint(HMODULE module, uint32_t reason, void *) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        libraryState.moduleHandle = module;
        // A fresh start begins from the state the library has at load.
        libraryState.display = DisplayCapability{};
        if (!Initialise()) {
            MessageBoxA(0, "Error: DLL initialization", "Q9IMG32.DLL", MB_OK | MB_ICONHAND);
            return FALSE;
        }
        libraryState.ready = true;
        return TRUE;
    case DLL_PROCESS_DETACH: Shutdown(); return TRUE;
    default: libraryState.moduleHandle = module; return TRUE;
    }
}

namespace {

__attribute__((constructor)) void AttachLibrary() {
    LibraryEntryPoint(q9win_RegisterModule(LIBRARY_MODULE_NAME), DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void DetachLibrary() {
    LibraryEntryPoint(libraryState.moduleHandle, DLL_PROCESS_DETACH, nullptr);
}

}  // namespace
}  // namespace q9

extern "C" {

int32_t Q9API q9_InitQ9(int32_t) { return 1; }

int32_t Q9API q9_ReleaseQ9(void) { return 0; }

}  // extern "C"
