// The octree colour quantizer: picks at most maxColors colours for the pixels
// of one or more images, writes them as a palette and, when asked, maps a
// true-colour image onto that palette.
//
// Colours go into a tree of depth 5 that splits each node by one bit of red,
// green and blue.  Whenever it holds more leaves than colours allowed, the
// deepest reducible node whose children hold the fewest pixels is merged into
// a leaf.  Nodes come from a pool of 1024 kept between runs; the tree of the
// last run stays until the next one, so its leaf indices can be shifted.
#pragma once

#include <cstdint>

#include "q9img.h"
#include "q9win.h"

namespace q9 {

constexpr uint32_t OCTREE_POOL_NODES = 1024;
constexpr uint32_t REDUCIBLE_LIST_CELLS = 769;
constexpr uint16_t NO_NODE = 0xFFFF;

struct OctreeNode {
    uint8_t paletteIndex;  // a leaf's position in the output palette
    uint8_t isLeaf;
    uint32_t pixelCount;
    // Wide sums: a leaf of a large photo easily collects more than 2^32 / 255 pixels.
    uint64_t redSum, greenSum, blueSum;
    uint16_t children[8];  // pool positions; NO_NODE where there is no child.  A free node links through children[0].
};

enum QuantizeStatus : int32_t {
    QUANTIZE_OK = 0,
    QUANTIZE_NO_POOL = -1,  // the node pool cannot be allocated
    QUANTIZE_NO_POOL_LOCK = -2,
    QUANTIZE_NO_LIST_CELLS = -3,  // the reducible-list cells cannot be allocated or locked
    QUANTIZE_NO_IMAGE = -4,       // an image record or pixel block cannot be locked
    QUANTIZE_NO_MAP = -5,         // the run-time inverse map or the error rows cannot be had
    QUANTIZE_NO_IMAGES = -6,      // an image count of 0
    QUANTIZE_BAD_TARGET = -7,     // the target does not fit the first image
};

struct QuantizerState {
    HGLOBAL nodePool = 0;  // OCTREE_POOL_NODES nodes, unlocked between runs
    uint16_t root = NO_NODE;
    uint16_t freeNodes = NO_NODE;
    uint32_t leafCount = 0;
    int32_t maxLevel = 4;  // leaves are made at depth maxLevel + 1
    uint32_t maxColors = 236;
    bool sampling = false;  // true: every fourth pixel of every fourth row
    bool errorDiffusion = false;
};

extern QuantizerState quantizerState;

// Runs the quantizer over count images, writes the palette into palette (256
// entries; left untouched when no image had 8 or 24 bits per pixel) and, when
// target is not 0, maps the first image (IMAGE_RGB) onto it (an 8-bit image of
// the same size).  Returns a QuantizeStatus.  A failed run releases the pool.
int32_t Quantize(uint32_t count, const ImageHandle *images, RGBQUAD *palette, ImageHandle target);

// Adds offset to the palette index of every leaf of the current tree.
void ShiftLeafIndices(uint32_t offset);

// The palette index the current tree gives a colour (a leaf on its path), or
// -1 when the path ends without one.
int32_t TreeIndexOf(uint8_t red, uint8_t green, uint8_t blue);

// Frees the node pool and forgets the tree (at shutdown, and after a failed run).
void ReleaseQuantizerPool();

}  // namespace q9
