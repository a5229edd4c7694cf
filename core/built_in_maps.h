// The colour tables compiled into the library as resources of its own module.
//
// Both are indexed by the 15-bit colour key (red >> 3) << 10 | (green >> 3) << 5
// | (blue >> 3).  Their data is written at build time by
// tools/generate_colour_maps.cpp.
#pragma once

#include <cstdint>

namespace q9 {

constexpr uint32_t COLOR_KEYS = 32768;

// "INVCMAP" of type "INVMAP": 0x8000 | index into the default 256-colour
// palette, for every key (only indices 0-203 occur).
extern const uint16_t BUILT_IN_INVERSE_COLOR_MAP[COLOR_KEYS];
// "RGB16CMAP" of type "MAP2": an index 0-15 of the standard 16 colours, for every key.
extern const uint8_t BUILT_IN_RGB16_COLOR_MAP[COLOR_KEYS];

constexpr const char *INVERSE_MAP_RESOURCE_TYPE = "INVMAP";
constexpr const char *INVERSE_MAP_RESOURCE_NAME = "INVCMAP";
constexpr const char *RGB16_MAP_RESOURCE_TYPE = "MAP2";
constexpr const char *RGB16_MAP_RESOURCE_NAME = "RGB16CMAP";

inline uint32_t ColorKey(uint32_t red, uint32_t green, uint32_t blue) {
    return ((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3);
}

// The colour a key stands for when a map is built: each 5-bit field c is c x 8 + 4.
inline uint8_t KeyRed(uint32_t key) { return uint8_t(((key >> 10) & 31) * 8 + 4); }
inline uint8_t KeyGreen(uint32_t key) { return uint8_t(((key >> 5) & 31) * 8 + 4); }
inline uint8_t KeyBlue(uint32_t key) { return uint8_t((key & 31) * 8 + 4); }

// Registers both tables with the library's module (once per module handle).
bool RegisterBuiltInMaps(uint32_t module);

}  // namespace q9
