#include "palette/quantizer.h"

#include <cstring>

#include "core/chosen_colours.h"
#include "core/error_diffusion.h"
#include "core/error_rows.h"
#include "core/image_record.h"
#include "core/inverse_maps.h"
#include "core/locked_image.h"
#include "core/lookup_tables.h"
#include "core/palettes.h"
#include "core/scope_guards.h"

namespace q9 {

QuantizerState quantizerState;

namespace {

// One level for each bit of an 8-bit channel.
constexpr int TREE_LEVELS = 8;

// A cell sits either in the free chain or in the list of one tree level; both chains link cells by
// index, not by pointer.
struct ListCell {
    uint16_t node;
    uint16_t next;  // NO_NODE ends a list
};

// One run's working view: the locked pool, the reducible lists and their cells.
struct Run {
    OctreeNode *nodes = nullptr;
    // Null once sampling ends, so NewNode and ReduceOnce must not be called after BuildTree.
    ListCell *cells = nullptr;
    uint16_t freeCells = NO_NODE;
    // Indexed by depth: the inner nodes at that depth, which ReduceOnce may turn into leaves.
    uint16_t lists[TREE_LEVELS];
};

// Every node of the pool back on the free list, no tree.
void ResetPool(OctreeNode *nodes) {
    for (uint32_t i = 0; i < OCTREE_POOL_NODES; ++i) {
        std::memset(&nodes[i], 0, sizeof(OctreeNode));
        // 0 is a valid node index, so cleared child slots must be set to NO_NODE. In a free node
        // children[0] serves as the link to the next free one.
        for (uint16_t &child : nodes[i].children) child = NO_NODE;
        nodes[i].children[0] = i + 1 < OCTREE_POOL_NODES ? uint16_t(i + 1) : NO_NODE;
    }
    quantizerState.freeNodes = 0;
    quantizerState.root = NO_NODE;
    quantizerState.leafCount = 0;
}

// Puts the node at the head of the free list. It leaves leafCount alone; ReduceOnce corrects that
// for the whole merge.
void ReturnNode(Run &run, uint16_t node) {
    OctreeNode &n = run.nodes[node];
    std::memset(&n, 0, sizeof n);
    for (uint16_t &child : n.children) child = NO_NODE;
    n.children[0] = quantizerState.freeNodes;
    quantizerState.freeNodes = node;
}

// A node for depth; NO_NODE when the pool (or, for a reducible node, the list
// cells) ran out, in which case the colour that wanted it is dropped.
uint16_t NewNode(Run &run, int depth) {
    QuantizerState &q = quantizerState;
    uint16_t node = q.freeNodes;
    if (node == NO_NODE) return NO_NODE;
    // Inner nodes reach down to maxLevel, and leaves created here sit one level below it.
    bool leaf = depth == q.maxLevel + 1;
    // Tested before the node is unlinked, so a failure leaves both free lists as they were.
    if (!leaf && run.freeCells == NO_NODE) return NO_NODE;
    OctreeNode &n = run.nodes[node];
    q.freeNodes = n.children[0];
    // This slot still holds the free-list link, which would otherwise be taken for a child.
    n.children[0] = NO_NODE;
    if (leaf) {
        n.isLeaf = 1;
        ++q.leafCount;
    } else {
        uint16_t cell = run.freeCells;
        run.freeCells = run.cells[cell].next;
        run.cells[cell] = {node, run.lists[depth]};
        run.lists[depth] = cell;
    }
    return node;
}

void AddToLeaf(OctreeNode &leaf, uint8_t red, uint8_t green, uint8_t blue) {
    ++leaf.pixelCount;
    leaf.redSum += red;
    leaf.greenSum += green;
    leaf.blueSum += blue;
}

// Adds a colour to the tree; the leaf it reached, or NO_NODE when it was dropped.
uint16_t Insert(Run &run, uint8_t red, uint8_t green, uint8_t blue) {
    QuantizerState &q = quantizerState;
    if (q.root == NO_NODE) {
        q.root = NewNode(run, 0);
        if (q.root == NO_NODE) return NO_NODE;
    }
    uint16_t node = q.root;
    for (int depth = 0; !run.nodes[node].isLeaf; ++depth) {
        int shift = 7 - depth;
        int k = (((red >> shift) & 1) << 2) | (((green >> shift) & 1) << 1) | ((blue >> shift) & 1);
        uint16_t child = run.nodes[node].children[k];
        if (child == NO_NODE) {
            child = NewNode(run, depth + 1);
            if (child == NO_NODE) return NO_NODE;
            run.nodes[node].children[k] = child;
        }
        node = child;
    }
    AddToLeaf(run.nodes[node], red, green, blue);
    return node;
}

// Inner nodes keep a pixelCount of 0 until they are merged, so the population has to be summed
// from the children. At the level ReduceOnce works on, those children are leaves.
uint64_t ChildPixels(const Run &run, const OctreeNode &node) {
    uint64_t total = 0;
    for (uint16_t child : node.children)
        if (child != NO_NODE) total += run.nodes[child].pixelCount;
    return total;
}

// Merges the least populated node of the deepest non-empty reducible level into
// a leaf.  False when nothing can be reduced (the root is a leaf already).
bool ReduceOnce(Run &run) {
    QuantizerState &q = quantizerState;
    // The root is reduced too when nothing deeper is left: with fewer than
    // eight colours allowed, its children alone would be too many.
    int level = q.maxLevel;
    while (level > 0 && run.lists[level] == NO_NODE) --level;
    if (run.lists[level] == NO_NODE) return false;
    // NewNode reads this level, so new branches now end in leaves at level + 1 and the tree does
    // not grow deeper again during the run.
    q.maxLevel = level;

    // Newest first in the list; on equal counts the oldest (nearest the end) wins.
    uint16_t best = NO_NODE, bestPrevious = NO_NODE;
    uint64_t bestPixels = 0;
    for (uint16_t cell = run.lists[level], previous = NO_NODE; cell != NO_NODE;
         previous = cell, cell = run.cells[cell].next) {
        uint64_t pixels = ChildPixels(run, run.nodes[run.cells[cell].node]);
        if (best == NO_NODE || pixels <= bestPixels) best = cell, bestPrevious = previous, bestPixels = pixels;
    }
    // The list is singly linked, so the predecessor kept in the loop is needed to unlink the cell;
    // without one, the cell was the head.
    if (bestPrevious == NO_NODE)
        run.lists[level] = run.cells[best].next;
    else
        run.cells[bestPrevious].next = run.cells[best].next;
    uint16_t node = run.cells[best].node;
    run.cells[best].next = run.freeCells;
    run.freeCells = best;

    OctreeNode &n = run.nodes[node];
    uint32_t children = 0;
    for (uint16_t &child : n.children) {
        if (child == NO_NODE) continue;
        const OctreeNode &c = run.nodes[child];
        n.pixelCount += c.pixelCount;
        n.redSum += c.redSum;
        n.greenSum += c.greenSum;
        n.blueSum += c.blueSum;
        // The child's sums are added before this call because ReturnNode clears the node.
        ReturnNode(run, child);
        child = NO_NODE;
        ++children;
    }
    n.isLeaf = 1;
    // Children vanish and their parent becomes a leaf: 257 leaves with 3 merged give 257 + 1 - 3 =
    // 255. Merging a single child leaves the count unchanged.
    q.leafCount = q.leafCount + 1 - children;
    return true;
}

// The colour of an 8-bit pixel: its palette entry.
struct SampleSource {
    const uint8_t *pixels;
    uint32_t rowBytes, width, height, bitsPerPixel;
    const RGBQUAD *palette;
};

// The leaf each 15-bit colour key led to, while the tree keeps its shape.
// Leaves are never deeper than five levels, so a colour's top five bits of
// red, green and blue decide its path: a colour whose key is here goes
// straight to its leaf instead of down the tree, the same leaf the walk
// would reach.  Nodes only go when the tree is reduced, which moves on to a
// new generation and so forgets every entry.
struct LeafCache {
    uint32_t entries[32768];  // generation << 16 | node; generation 0 is never current
    uint32_t generation = 0;

    void Start() { Forget(); }
    void Forget() {
        if (++generation > 0xFFFF) {
            std::memset(entries, 0, sizeof entries);
            generation = 1;
        }
    }
    uint16_t Find(uint32_t key) const {
        uint32_t entry = entries[key];
        return entry >> 16 == generation ? uint16_t(entry) : NO_NODE;
    }
    void Keep(uint32_t key, uint16_t node) { entries[key] = generation << 16 | node; }
};
LeafCache leafCache;

// Neighbouring pixels mostly reach the same leaf: their counts and sums are
// gathered here and added to the leaf once it changes, rather than each
// pixel waiting on the one before to have stored its sums.
struct PendingLeaf {
    uint16_t node = NO_NODE;
    uint32_t pixels = 0;
    uint64_t red = 0, green = 0, blue = 0;

    void Add(Run &run, uint16_t leaf, uint8_t r, uint8_t g, uint8_t b) {
        if (leaf != node) {
            Flush(run);
            node = leaf;
        }
        ++pixels;
        red += r, green += g, blue += b;
    }
    void Flush(Run &run) {
        if (node == NO_NODE) return;
        OctreeNode &n = run.nodes[node];
        n.pixelCount += pixels;
        n.redSum += red, n.greenSum += green, n.blueSum += blue;
        *this = PendingLeaf{};
    }
};

void InsertImage(Run &run, const SampleSource &image) {
    QuantizerState &q = quantizerState;
    uint32_t step = q.sampling ? 4 : 1;
    PendingLeaf pending;
    for (uint32_t y = 0; y < image.height; y += step) {
        const uint8_t *row = image.pixels + uint64_t(y) * image.rowBytes;
        for (uint32_t x = 0; x < image.width; x += step) {
            uint8_t red, green, blue;
            if (image.bitsPerPixel == 24) {
                blue = row[3 * x], green = row[3 * x + 1], red = row[3 * x + 2];
            } else {
                const RGBQUAD &entry = image.palette[row[x]];
                red = entry.rgbRed, green = entry.rgbGreen, blue = entry.rgbBlue;
            }
            const uint32_t key = ColorKey(red, green, blue);
            const uint16_t known = leafCache.Find(key);
            if (known != NO_NODE) {
                // No new leaf, so nothing to reduce that was not reduced before.
                pending.Add(run, known, red, green, blue);
                continue;
            }
            // The tree may change shape: every leaf gets its pixels first.
            pending.Flush(run);
            const uint16_t leaf = Insert(run, red, green, blue);
            if (leaf != NO_NODE) leafCache.Keep(key, leaf);
            bool reduced = false;
            while (q.leafCount > q.maxColors && ReduceOnce(run)) reduced = true;
            if (reduced) leafCache.Forget();
        }
    }
    pending.Flush(run);
}

int32_t BuildTree(Run &run, uint32_t count, const ImageHandle *images) {
    leafCache.Start();
    for (uint32_t i = 0; i < count; ++i) {
        LockedImage record(images[i]);
        if (!record.ok()) return QUANTIZE_NO_IMAGE;
        uint32_t bits = record->bitsPerPixel;
        if (bits != 24 && bits != 8) continue;
        if (!record.LockPixels()) return QUANTIZE_NO_IMAGE;
        InsertImage(run, {record.pixels(), record->rowBytes, record->width, record->height, bits, record->palette});
    }
    return QUANTIZE_OK;
}

// Visits leaves depth first, giving each of the first 256 its average colour and a position. Later
// leaves share index 255, while next goes on counting, which is why WritePalette caps it.
void NumberLeaves(Run &run, uint16_t node, RGBQUAD *palette, uint16_t *leafAt, uint32_t &next) {
    OctreeNode &n = run.nodes[node];
    if (n.isLeaf) {
        uint32_t p = next < 256 ? next : 255;
        if (next < 256) {
            // Avoids a division by zero for a leaf that holds no pixels. The averages round down:
            // a redSum of 100 over 3 pixels gives 33.
            uint32_t count = n.pixelCount ? n.pixelCount : 1;
            palette[p].rgbRed = uint8_t(n.redSum / count);
            palette[p].rgbGreen = uint8_t(n.greenSum / count);
            palette[p].rgbBlue = uint8_t(n.blueSum / count);
            palette[p].rgbReserved = 0;
            leafAt[p] = node;
        }
        n.paletteIndex = uint8_t(p);
        ++next;
        return;
    }
    for (uint16_t child : n.children)
        if (child != NO_NODE) NumberLeaves(run, child, palette, leafAt, next);
}

// Needs a tree with a root and room for 256 palette entries. Leaves are numbered in tree order
// first, then sorted by use; leafAt remembers which node owns each position so that node and
// colour move together.
void WritePalette(Run &run, RGBQUAD *palette) {
    uint16_t leafAt[256];
    uint32_t placed = 0;
    NumberLeaves(run, quantizerState.root, palette, leafAt, placed);
    if (placed > 256) placed = 256;

    // Most used colours first.
    for (uint32_t i = 0; i < placed; ++i) {
        uint32_t largest = i;
        for (uint32_t j = i + 1; j < placed; ++j)
            if (run.nodes[leafAt[j]].pixelCount > run.nodes[leafAt[largest]].pixelCount) largest = j;
        if (largest != i) {
            std::swap(palette[i], palette[largest]);
            std::swap(leafAt[i], leafAt[largest]);
        }
        // Position i is final at this point, so the leaf is renumbered to match; lookups through
        // the tree would otherwise return the position from before the sort.
        run.nodes[leafAt[i]].paletteIndex = uint8_t(i);
    }
    // The positions no colour took are black, never a stale colour.
    for (uint32_t i = placed; i < 256; ++i) palette[i] = RGBQUAD{0, 0, 0, 0};

    // Near-black and near-white averages become the pure extremes.
    uint32_t darkest = 0, brightest = 0;
    auto sum = [&](uint32_t i) { return uint32_t(palette[i].rgbRed) + palette[i].rgbGreen + palette[i].rgbBlue; };
    for (uint32_t i = 1; i < placed; ++i) {
        if (sum(i) < sum(darkest))
            darkest = i;
        else if (sum(i) > sum(brightest))
            brightest = i;
    }
    RGBQUAD &dark = palette[darkest];
    // Only the single darkest entry is a candidate: (5, 3, 7) becomes black, while (8, 0, 0)
    // stays. The entry below is treated alike at the bright end, so (250, 248, 255) becomes white.
    if (sum(darkest) < 255 && dark.rgbRed <= 7 && dark.rgbGreen <= 7 && dark.rgbBlue <= 7) dark = RGBQUAD{0, 0, 0, 0};
    RGBQUAD &bright = palette[brightest];
    if (bright.rgbRed >= 248 && bright.rgbGreen >= 248 && bright.rgbBlue >= 248) bright = RGBQUAD{255, 255, 255, 0};
}

// Follows the same bits as Insert, but returns -1 where a branch is missing instead of creating
// it. Colours that were skipped by sampling or dropped for lack of nodes can end up there.
int32_t TreeIndex(const OctreeNode *nodes, uint8_t red, uint8_t green, uint8_t blue) {
    uint16_t node = quantizerState.root;
    if (node == NO_NODE) return -1;
    for (int depth = 0; !nodes[node].isLeaf; ++depth) {
        // At depth 8 the shift would be -1, so the walk has to stop first.
        if (depth >= TREE_LEVELS) return -1;
        int shift = 7 - depth;
        int k = (((red >> shift) & 1) << 2) | (((green >> shift) & 1) << 1) | ((blue >> shift) & 1);
        node = nodes[node].children[k];
        if (node == NO_NODE) return -1;
    }
    return nodes[node].paletteIndex;
}

int32_t MapTarget(Run &run, ImageHandle source, ImageHandle target, const RGBQUAD *palette) {
    QuantizerState &q = quantizerState;
    LockedImage from(source);
    LockedImage to(target);
    if (!from.ok() || !to.ok()) return QUANTIZE_NO_IMAGE;
    if (from->bitsPerPixel != 24 || to->bitsPerPixel != 8 || from->width != to->width || from->height != to->height)
        return QUANTIZE_BAD_TARGET;
    if (!from.LockPixels() || !to.LockPixels()) return QUANTIZE_NO_IMAGE;

    if (!CreateRuntimeInverseMap()) return QUANTIZE_NO_MAP;
    LockedBlock<uint16_t> map(inverseMaps.runtimeMap);
    if (!map.ok()) return QUANTIZE_NO_MAP;
    ErrorRowsGuard rowsGuard;
    if (q.errorDiffusion) {
        if (AllocateErrorRows(from->width) != CODEC_OK) return QUANTIZE_NO_MAP;
        ResetErrorRows();
    }

    const uint32_t width = from->width;
    uint16_t *inverse = map.get();
    // A key the tree has no leaf for is searched among the placed colours only.
    RGBQUAD search[256];
    std::memcpy(search, palette, sizeof search);
    for (uint32_t i = q.leafCount; i < 256; ++i) search[i] = search[0];

    auto indexOf = [&](uint8_t red, uint8_t green, uint8_t blue) -> uint8_t {
        uint16_t &entry = inverse[ColorKey(red, green, blue)];
        if (entry == 0) {
            int32_t index = TreeIndex(run.nodes, red, green, blue);
            if (index < 0) index = int32_t(NearestColor(ColorValue(red, green, blue), search));
            entry = uint16_t(INVERSE_MAP_KNOWN | uint32_t(index));
        }
        return uint8_t(entry);
    };

    chosenColors.Forget();
    for (uint32_t y = 0; y < from->height; ++y) {
        const uint8_t *in = from.Row(y);
        uint8_t *out = to.Row(y);
        if (!q.errorDiffusion) {
            for (uint32_t x = 0; x < width; ++x) out[x] = indexOf(in[3 * x + 2], in[3 * x + 1], in[3 * x]);
            continue;
        }
        DiffusionChannel channel[3] = {{errorRows.blue}, {errorRows.green}, {errorRows.red}};
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t c[3];  // blue, green, red as the pixel stores them
            for (int ch = 0; ch < 3; ++ch) c[ch] = channel[ch].Take(x, in[3 * x + ch]);
            const uint32_t key = ColorKey(c[2], c[1], c[0]);
            uint32_t chosen = chosenColors.entries[key];
            if (chosen == ChosenColors::UNKNOWN) {
                const uint8_t index = indexOf(c[2], c[1], c[0]);
                chosen = chosenColors.Keep(key, index, palette[index]);
            }
            out[x] = ChosenColors::Index(chosen);
            int error[3] = {c[0] - ChosenColors::Blue(chosen), c[1] - ChosenColors::Green(chosen),
                            c[2] - ChosenColors::Red(chosen)};
            for (int ch = 0; ch < 3; ++ch) channel[ch].Spread(x, error[ch]);
        }
    }
    std::memcpy(to->name, from->name, sizeof to->name);
    return QUANTIZE_OK;
}

// Releases the pool when the run fails; declared first in the run's guard,
// it ends last, once the pool is unlocked.
struct PoolOnFailure {
    // Stays at success until Quantize's fail sets it, so a normal return keeps the pool and its
    // tree.
    int32_t status = QUANTIZE_OK;
    PoolOnFailure() = default;
    // A copy would run the destructor a second time and could release the pool while the run still
    // uses it.
    PoolOnFailure(const PoolOnFailure &) = delete;
    PoolOnFailure &operator=(const PoolOnFailure &) = delete;
    ~PoolOnFailure() {
        if (status != QUANTIZE_OK) ReleaseQuantizerPool();
    }
};

// Everything a run holds, released on every way out: the list cells always,
// the pool too when the run fails.  Members end in reverse order: the cells
// are unlocked, then freed, then the pool unlocked.
struct RunGuard {
    PoolOnFailure failure;
    LockedBlock<OctreeNode> pool;
    OwnedBlock cellBlock;
    LockedBlock<ListCell> cells;
    Run run;
};

}  // namespace

// The palette must have room for 256 entries. A call without images returns before the guard
// exists and leaves an earlier tree in place; failures after that go through fail, which also
// gives up the pool.
int32_t Quantize(uint32_t count, const ImageHandle *images, RGBQUAD *palette, ImageHandle target) {
    QuantizerState &q = quantizerState;
    if (count == 0 || !images) return QUANTIZE_NO_IMAGES;
    RunGuard guard;
    auto fail = [&](int32_t status) { return guard.failure.status = status; };

    // A pool left by an earlier successful run is reused; ResetPool wipes its tree.
    if (!q.nodePool) {
        q.nodePool = GlobalAlloc(GHND, OCTREE_POOL_NODES * sizeof(OctreeNode));
        if (!q.nodePool) return fail(QUANTIZE_NO_POOL);
    }
    guard.pool = LockedBlock<OctreeNode>(q.nodePool);
    if (!guard.pool.ok()) return fail(QUANTIZE_NO_POOL_LOCK);
    Run &run = guard.run;
    run.nodes = guard.pool.get();
    ResetPool(run.nodes);
    // Leaves start at depth 5, so colours that agree in the top five bits of each channel share
    // one: reds 200 and 207 are both 11001 there.
    q.maxLevel = 4;
    for (uint16_t &list : run.lists) list = NO_NODE;

    guard.cellBlock.Reset(GlobalAlloc(GHND, REDUCIBLE_LIST_CELLS * sizeof(ListCell)));
    if (!guard.cellBlock) return fail(QUANTIZE_NO_LIST_CELLS);
    guard.cells = LockedBlock<ListCell>(guard.cellBlock.get());
    if (!guard.cells.ok()) return fail(QUANTIZE_NO_LIST_CELLS);
    run.cells = guard.cells.get();
    for (uint32_t i = 0; i < REDUCIBLE_LIST_CELLS; ++i)
        run.cells[i] = {NO_NODE, i + 1 < REDUCIBLE_LIST_CELLS ? uint16_t(i + 1) : NO_NODE};
    run.freeCells = 0;

    if (int32_t status = BuildTree(run, count, images); status != QUANTIZE_OK) return fail(status);
    // The sampling is over: the list cells go now.
    guard.cells.Unlock();
    guard.cellBlock.Free();
    run.cells = nullptr;

    // The caller's palette is left unwritten in this case although the status is success.
    if (q.leafCount == 0) return QUANTIZE_OK;  // nothing sampled: no palette, nothing mapped
    WritePalette(run, palette);
    if (target) {
        // Only the first image is mapped, even when several built the palette.
        if (int32_t status = MapTarget(run, images[0], target, palette); status != QUANTIZE_OK) return fail(status);
    }
    return QUANTIZE_OK;
}

// Adds offset to the index stored in each leaf, so that tree lookups match a palette whose colours
// were moved up: with offset 10, the most used colour goes from 0 to 10. The shift accumulates if
// called twice, and the stored index is 8 bits wide, so sums above 255 wrap.
void ShiftLeafIndices(uint32_t offset) {
    QuantizerState &q = quantizerState;
    if (!q.nodePool || q.root == NO_NODE) return;
    LockedBlock<OctreeNode> nodes(q.nodePool);
    if (!nodes.ok()) return;
    // Each node has one parent and is pushed at most once, so one slot per pool node is enough.
    uint16_t stack[OCTREE_POOL_NODES];
    uint32_t depth = 0;
    stack[depth++] = q.root;
    while (depth) {
        OctreeNode &n = nodes.get()[stack[--depth]];
        if (n.isLeaf) {
            n.paletteIndex = uint8_t(n.paletteIndex + offset);
            continue;
        }
        for (uint16_t child : n.children)
            if (child != NO_NODE && depth < OCTREE_POOL_NODES) stack[depth++] = child;
    }
}

// Returns the leaf's index including any shift applied since the run, or -1 when there is no tree,
// the pool cannot be locked or no leaf covers the colour.
int32_t TreeIndexOf(uint8_t red, uint8_t green, uint8_t blue) {
    QuantizerState &q = quantizerState;
    if (!q.nodePool || q.root == NO_NODE) return -1;
    LockedBlock<OctreeNode> nodes(q.nodePool);
    if (!nodes.ok()) return -1;
    return TreeIndex(nodes.get(), red, green, blue);
}

// Clearing the handle and the root makes later lookups report no tree and lets the next Quantize
// allocate a new pool. A repeated call finds a zero handle and frees nothing.
void ReleaseQuantizerPool() {
    QuantizerState &q = quantizerState;
    if (q.nodePool) GlobalFree(q.nodePool);
    q.nodePool = 0;
    q.root = NO_NODE;
    q.freeNodes = NO_NODE;
    q.leafCount = 0;
}

}  // namespace q9
