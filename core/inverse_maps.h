// Inverse colour maps: a 15-bit colour key to a palette index in one read.
//
// A 256-colour map holds 0x8000 | index per key, 0 while the key is not known
// yet (bit 15 only marks "known", so that index 0 can be stored).  The library
// keeps at most one of its two 256-colour maps in use: the built-in map of the
// default palette, or a run-time map filled lazily for the current display
// palette.  On a 4-bit screen a third, 8-bit map reduces keys to the 16
// screen colours; it is cached in a file of the Windows directory.
#pragma once

#include <cstdint>
#include <string>

#include "core/built_in_maps.h"
#include "core/palettes.h"
#include "q9win.h"

namespace q9 {

constexpr uint16_t INVERSE_MAP_KNOWN = 0x8000;
constexpr uint32_t INVERSE_MAP_BYTES = COLOR_KEYS * sizeof(uint16_t);  // 65536
constexpr uint32_t VGA16_MAP_BYTES = COLOR_KEYS;                       // 32768
constexpr const char *VGA16_CACHE_FILE = "QX000001.DAT";

struct InverseMapState {
    HGLOBAL runtimeMap = 0;                // 65536 bytes, unlocked between calls
    HGLOBAL defaultMapLoaded = 0;          // the loaded "INVCMAP" resource
    const uint16_t *defaultMap = nullptr;  // its data while loaded
    HGLOBAL vga16Block = 0;                // 32768 bytes, locked while the library is loaded
    uint8_t *vga16Map = nullptr;
};

extern InverseMapState inverseMaps;

// A fresh run-time map with no entry known; the previous one is freed first.
// False when the block cannot be had (no map is held then).
bool CreateRuntimeInverseMap();
void ReleaseRuntimeInverseMap();

// The built-in map, loaded from the library's resources on first use; null
// when the resource cannot be found or loaded.
const uint16_t *AcquireDefaultInverseMap();
void ReleaseDefaultInverseMap();

// The palette index for a colour through a lazily filled map: a known entry
// gives its index; an unknown one is searched in the palette (full-precision
// colour) and remembered.
inline uint8_t LookupLazily(uint16_t *map, uint8_t red, uint8_t green, uint8_t blue, const RGBQUAD *palette) {
    uint16_t &entry = map[ColorKey(red, green, blue)];
    if (entry == 0) entry = uint16_t(INVERSE_MAP_KNOWN | NearestColor(ColorValue(red, green, blue), palette));
    return uint8_t(entry);
}

// "<Windows directory>/QX000001.DAT".  The Windows directory is a POSIX path
// here, so the separator added is '/' (none when the name already ends with one).
std::string Vga16CachePath();

// Fills map (32768 bytes) from the cache file when it is there and whole,
// else builds it through the screen's nearest colours and saves it.  Always 0.
int LoadVga16InverseMap(uint8_t *map);

// Start-up on a 4-bit screen: allocates and locks the 16-colour map block and
// loads it.  False when the block cannot be allocated or locked.
bool PrepareVga16InverseMap();
// Shutdown: unlocks and frees the 16-colour map block.
void ReleaseVga16InverseMap();

// The built-in 15-bit to 16-colour table, loaded and locked for one conversion.
struct Rgb16ColorMapLock {
    HGLOBAL loaded = 0;
    const uint8_t *map = nullptr;
};
// map is null when the resource cannot be found or loaded.
Rgb16ColorMapLock AcquireRgb16ColorMap();
void ReleaseRgb16ColorMap(Rgb16ColorMapLock &lock);

}  // namespace q9
