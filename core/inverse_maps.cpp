#include "core/inverse_maps.h"

#include "core/library_state.h"
#include "core/logical_palette.h"
#include "core/scope_guards.h"

namespace q9 {

InverseMapState inverseMaps;

bool RegisterBuiltInMaps(uint32_t module) {
    // A library started again keeps its module handle and its resources.
    if (FindResourceA(module, INVERSE_MAP_RESOURCE_NAME, INVERSE_MAP_RESOURCE_TYPE) &&
        FindResourceA(module, RGB16_MAP_RESOURCE_NAME, RGB16_MAP_RESOURCE_TYPE))
        return true;
    return q9win_RegisterResource(module, INVERSE_MAP_RESOURCE_TYPE, INVERSE_MAP_RESOURCE_NAME,
                                  BUILT_IN_INVERSE_COLOR_MAP, sizeof(BUILT_IN_INVERSE_COLOR_MAP)) &&
           q9win_RegisterResource(module, RGB16_MAP_RESOURCE_TYPE, RGB16_MAP_RESOURCE_NAME, BUILT_IN_RGB16_COLOR_MAP,
                                  sizeof(BUILT_IN_RGB16_COLOR_MAP));
}

bool CreateRuntimeInverseMap() {
    ReleaseRuntimeInverseMap();
    inverseMaps.runtimeMap = GlobalAlloc(GHND, INVERSE_MAP_BYTES);
    return inverseMaps.runtimeMap != 0;
}

void ReleaseRuntimeInverseMap() {
    if (inverseMaps.runtimeMap) GlobalFree(inverseMaps.runtimeMap);
    inverseMaps.runtimeMap = 0;
}

namespace {

// Finds, loads and locks a resource of the library's module.
const void *LoadOwnResource(const char *name, const char *type, uint32_t minimumBytes, HGLOBAL *loaded) {
    HMODULE module = libraryState.moduleHandle;
    HRSRC resource = FindResourceA(module, name, type);
    if (!resource || SizeofResource(module, resource) < minimumBytes) return nullptr;
    HGLOBAL handle = LoadResource(module, resource);
    if (!handle) return nullptr;
    const void *data = LockResource(handle);
    if (!data) {
        FreeResource(handle);
        return nullptr;
    }
    *loaded = handle;
    return data;
}

}  // namespace

const uint16_t *AcquireDefaultInverseMap() {
    if (inverseMaps.defaultMap) return inverseMaps.defaultMap;
    HGLOBAL loaded = 0;
    const void *data =
        LoadOwnResource(INVERSE_MAP_RESOURCE_NAME, INVERSE_MAP_RESOURCE_TYPE, INVERSE_MAP_BYTES, &loaded);
    if (!data) return nullptr;
    inverseMaps.defaultMapLoaded = loaded;
    inverseMaps.defaultMap = static_cast<const uint16_t *>(data);
    return inverseMaps.defaultMap;
}

void ReleaseDefaultInverseMap() {
    if (inverseMaps.defaultMapLoaded) FreeResource(inverseMaps.defaultMapLoaded);
    inverseMaps.defaultMapLoaded = 0;
    inverseMaps.defaultMap = nullptr;
}

Rgb16ColorMapLock AcquireRgb16ColorMap() {
    Rgb16ColorMapLock lock;
    const void *data = LoadOwnResource(RGB16_MAP_RESOURCE_NAME, RGB16_MAP_RESOURCE_TYPE, COLOR_KEYS, &lock.loaded);
    lock.map = static_cast<const uint8_t *>(data);
    return lock;
}

void ReleaseRgb16ColorMap(Rgb16ColorMapLock &lock) {
    if (lock.loaded) FreeResource(lock.loaded);
    lock = Rgb16ColorMapLock{};
}

std::string Vga16CachePath() {
    UINT needed = GetWindowsDirectoryA(nullptr, 0);
    if (needed == 0) return std::string();  // no folder of the user's own: no cache
    std::string directory(needed, '\0');
    UINT length = GetWindowsDirectoryA(directory.data(), needed);
    if (length == 0 || length >= needed) return std::string();
    directory.resize(length);
    if (directory.back() != '/') directory += '/';
    return directory + VGA16_CACHE_FILE;
}

namespace {

// A cache file is taken only when it can be what this library wrote: a
// regular file (never read through a link, nor from a device or FIFO) of
// exactly one map, every entry an index of the 16 colours, black and white
// mapped to themselves as any 16-colour screen maps them.  Anything else is
// built again.
bool ReadCacheFile(const std::string &path, uint8_t *map) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, 0);
    if (file == INVALID_HANDLE_VALUE || file == 0) return false;
    DWORD sizeHigh = 0;
    bool sound =
        GetFileType(file) == FILE_TYPE_DISK && GetFileSize(file, &sizeHigh) == VGA16_MAP_BYTES && sizeHigh == 0;
    DWORD got = 0;
    sound = sound && ReadFile(file, map, VGA16_MAP_BYTES, &got, nullptr) && got == VGA16_MAP_BYTES;
    CloseHandle(file);
    if (!sound) return false;
    for (uint32_t key = 0; key < VGA16_MAP_BYTES; ++key)
        if (map[key] >= 16) return false;
    return map[ColorKey(0, 0, 0)] == 0 && map[ColorKey(255, 255, 255)] == 15;
}

uint8_t NearestStandardColor(const RGBQUAD *standard, int red, int green, int blue) {
    uint8_t best = 0;
    int bestDistance = -1;
    for (int i = 0; i < 16; ++i) {
        int dr = red - standard[i].rgbRed, dg = green - standard[i].rgbGreen, db = blue - standard[i].rgbBlue;
        int d = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || d < bestDistance) best = uint8_t(i), bestDistance = d;
    }
    return best;
}

void BuildFromScreen(uint8_t *map) {
    RGBQUAD standard[16];
    FillStandard16Palette(standard);
    OwnedGdiObject palette(MakeLogicalPalette(standard, 16, false));
    WindowContext screen(0);  // released before the palette is deleted
    HPALETTE previous = screen && palette ? SelectPalette(screen.get(), palette.get(), FALSE) : 0;
    if (previous) RealizePalette(screen.get());
    for (uint32_t key = 0; key < COLOR_KEYS; ++key) {
        COLORREF wanted = RGB(KeyRed(key), KeyGreen(key), KeyBlue(key));
        COLORREF shown = screen ? GetNearestColor(screen.get(), wanted) : wanted;
        if (shown == CLR_INVALID) shown = wanted;
        UINT index = palette ? GetNearestPaletteIndex(palette.get(), shown) : CLR_INVALID;
        // Without the stand-in's palette the key goes to the nearest standard colour.
        map[key] =
            uint8_t(index < 16 ? index : NearestStandardColor(standard, KeyRed(key), KeyGreen(key), KeyBlue(key)));
    }
    if (previous) {
        SelectPalette(screen.get(), previous, FALSE);
        RealizePalette(screen.get());
    }
}

// The map goes to a new file of its own in the folder, which then takes the
// cache's name: a reader never sees half a map, and nothing at the name is
// written through.  Only a regular file there (or none) is replaced; a link,
// a folder or a device keeps its place and the map goes unsaved.
void WriteCacheFile(const std::string &path, const uint8_t *map) {
    const DWORD there = GetFileAttributesA(path.c_str());
    if (there != INVALID_FILE_ATTRIBUTES && there != FILE_ATTRIBUTE_NORMAL) return;
    const std::string folder = path.substr(0, path.rfind('/'));
    char temporary[MAX_PATH];
    if (!GetTempFileNameA(folder.c_str(), "QX", 0, temporary)) return;  // the map is used unsaved
    HANDLE file = CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, 0);
    bool written = false;
    if (file != INVALID_HANDLE_VALUE) {
        DWORD count = 0;
        written = WriteFile(file, map, VGA16_MAP_BYTES, &count, nullptr) && count == VGA16_MAP_BYTES &&
                  FlushFileBuffers(file);
        CloseHandle(file);
    }
    if (!written || !MoveFileExA(temporary, path.c_str(), MOVEFILE_REPLACE_EXISTING)) DeleteFileA(temporary);
}

}  // namespace

int LoadVga16InverseMap(uint8_t *map) {
    std::string path = Vga16CachePath();
    if (!path.empty() && ReadCacheFile(path, map)) return 0;
    BuildFromScreen(map);
    if (!path.empty()) WriteCacheFile(path, map);
    return 0;
}

bool PrepareVga16InverseMap() {
    if (inverseMaps.vga16Block) return true;
    // Locked until ReleaseVga16InverseMap: the drawing loops hold the pointer.
    auto *map = static_cast<uint8_t *>(AllocateLocked(VGA16_MAP_BYTES, &inverseMaps.vga16Block, GHND));
    if (!map) return false;
    inverseMaps.vga16Map = map;
    LoadVga16InverseMap(map);
    return true;
}

void ReleaseVga16InverseMap() {
    UnlockAndFree(&inverseMaps.vga16Block);
    inverseMaps.vga16Map = nullptr;
}

}  // namespace q9
