// The twenty colours the system keeps for itself on a palette screen, in
// RGBQUAD order (blue, green, red, 0): the first ten sit at palette positions
// 0-9, the last ten at 246-255.  A palette that leaves room for them on a
// screen that is not a palette device puts these there.
#pragma once

#include <cstdint>

#include "q9win.h"

namespace q9 {

constexpr uint32_t STATIC_COLOR_COUNT = 20;

constexpr RGBQUAD STATIC_COLORS[STATIC_COLOR_COUNT] = {
    {0, 0, 0, 0},       {0, 0, 191, 0},     {0, 191, 0, 0},     {0, 191, 191, 0},   {191, 0, 0, 0},
    {191, 0, 191, 0},   {191, 191, 0, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {240, 202, 166, 0},
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {0, 0, 255, 0},     {0, 255, 0, 0},
    {0, 255, 255, 0},   {255, 0, 0, 0},     {255, 0, 255, 0},   {255, 255, 0, 0},   {255, 255, 255, 0},
};

}  // namespace q9
