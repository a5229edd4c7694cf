// Handle tables of the Windows stand-in.
//
// A handle is a non-zero 32-bit value: a 4-bit service tag in the top bits,
// a 10-bit generation and an 18-bit slot.  Freed slots go to the back of a
// queue and their generation moves on, so a stale handle is recognised long
// after its object went, and a forged value almost never names a live slot.
// A slot whose generation has used all 10 bits is retired: it is taken again
// (at generation 0) only when every other way is closed, that is no freed
// slot waits and the table has all the slots it may have, and then the one
// retired longest ago first.  So a table never runs out while it has a slot
// that is not live; and once it is full each slot in turn runs through all
// its generations, so a freed handle's value comes back only after nearly
// every other value of the table was handed out.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace q9win {

// The most slots a table grows to: 2^18 (all the 18 bits of a handle can
// name), or fewer while a test makes it smaller (q9win_SetHandleSlotLimit).
inline uint32_t handleSlotLimit = 1u << 18;

enum HandleTag : uint32_t {
    TAG_MEMORY = 1,
    TAG_FILE = 2,
    TAG_DC = 3,
    TAG_MODULE = 4,
    TAG_RESOURCE = 5,
    TAG_LOADED_RESOURCE = 6,
    TAG_GDI_OBJECT = 7,
    TAG_WINDOW = 8,
};

template <typename Object>
class HandleTable {
public:
    explicit HandleTable(HandleTag tag) : tag_(tag) {}

    // Stores the object and returns its handle, or 0 when every slot is live.
    uint32_t Add(Object object) {
        uint32_t slot;
        if (!freeSlots_.empty()) {
            slot = freeSlots_.front();
            freeSlots_.pop_front();
        } else if (slots_.size() < handleSlotLimit) {
            slot = static_cast<uint32_t>(slots_.size());
            slots_.push_back(Slot{});
        } else if (!retiredSlots_.empty()) {
            // Its generations start again: the handles it gave out last
            // went longer ago than those of any other slot that is not live.
            slot = retiredSlots_.front();
            retiredSlots_.pop_front();
            slots_[slot].generation = 0;
        } else {
            return 0;
        }
        Slot &entry = slots_[slot];
        entry.live = true;
        entry.object = std::move(object);
        ++liveCount_;
        return (uint32_t(tag_) << 28) | (entry.generation << 18) | slot;
    }

    // The live object a handle names, or null for a freed, stale or forged handle.
    Object *Find(uint32_t handle) {
        if ((handle >> 28) != tag_) return nullptr;
        uint32_t slot = handle & (SLOT_LIMIT - 1);
        uint32_t generation = (handle >> 18) & GENERATION_MASK;
        if (slot >= slots_.size()) return nullptr;
        Slot &entry = slots_[slot];
        if (!entry.live || entry.generation != generation) return nullptr;
        return &entry.object;
    }

    // Forgets the object; false when the handle names nothing live.
    bool Remove(uint32_t handle) {
        if (!Find(handle)) return false;
        uint32_t slot = handle & (SLOT_LIMIT - 1);
        Slot &entry = slots_[slot];
        entry.live = false;
        entry.object = Object{};
        --liveCount_;
        if (entry.generation == GENERATION_MASK) {
            retiredSlots_.push_back(slot);
        } else {
            ++entry.generation;
            freeSlots_.push_back(slot);
        }
        return true;
    }

    uint32_t LiveCount() const { return liveCount_; }

    template <typename Visit>
    void ForEachLive(Visit visit) {
        for (uint32_t slot = 0; slot < slots_.size(); ++slot) {
            Slot &entry = slots_[slot];
            if (entry.live) visit((uint32_t(tag_) << 28) | (entry.generation << 18) | slot, entry.object);
        }
    }

private:
    static constexpr uint32_t SLOT_LIMIT = 1u << 18;  // what a handle's slot bits can name
    static constexpr uint32_t GENERATION_MASK = (1u << 10) - 1;

    struct Slot {
        bool live = false;
        uint32_t generation = 0;
        Object object{};
    };

    HandleTag tag_;
    std::vector<Slot> slots_;
    std::deque<uint32_t> freeSlots_;     // freed, oldest first, each at its next generation
    std::deque<uint32_t> retiredSlots_;  // freed at the last generation, oldest first
    uint32_t liveCount_ = 0;
};

}  // namespace q9win
