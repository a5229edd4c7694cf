// Small scope guards for the stand-in's blocks and files: a function with one
// guard per resource cannot leak on an early return.
#pragma once

#include <cstdint>
#include <utility>

#include "core/codec_status.h"
#include "q9win.h"

namespace q9 {

// Locks a block for the guard's lifetime.
template <typename T = uint8_t>
class LockedBlock {
public:
    LockedBlock() = default;
    explicit LockedBlock(HGLOBAL block) : block_(block) {
        data_ = block ? static_cast<T *>(GlobalLock(block)) : nullptr;
    }
    ~LockedBlock() { Unlock(); }
    LockedBlock(const LockedBlock &) = delete;
    LockedBlock &operator=(const LockedBlock &) = delete;
    LockedBlock(LockedBlock &&other) noexcept : block_(other.block_), data_(other.data_) {
        other.block_ = 0;
        other.data_ = nullptr;
    }
    LockedBlock &operator=(LockedBlock &&other) noexcept {
        if (this != &other) {
            Unlock();
            block_ = std::exchange(other.block_, HGLOBAL(0));
            data_ = std::exchange(other.data_, nullptr);
        }
        return *this;
    }

    bool ok() const { return data_ != nullptr; }
    T *get() const { return data_; }
    T *operator->() const { return data_; }
    T &operator*() const { return *data_; }
    HGLOBAL handle() const { return block_; }

    void Unlock() {
        if (data_) GlobalUnlock(block_);
        data_ = nullptr;
    }

private:
    HGLOBAL block_ = 0;
    T *data_ = nullptr;
};

// Frees a block when the guard ends unless it was released to someone else.
class OwnedBlock {
public:
    OwnedBlock() = default;
    explicit OwnedBlock(HGLOBAL block) : block_(block) {}
    ~OwnedBlock() { Free(); }
    OwnedBlock(const OwnedBlock &) = delete;
    OwnedBlock &operator=(const OwnedBlock &) = delete;

    HGLOBAL get() const { return block_; }
    explicit operator bool() const { return block_ != 0; }
    HGLOBAL Release() { return std::exchange(block_, HGLOBAL(0)); }
    void Reset(HGLOBAL block) {
        Free();
        block_ = block;
    }
    void Free() {
        if (block_) GlobalFree(block_);
        block_ = 0;
    }

private:
    HGLOBAL block_ = 0;
};

// A block of `bytes` bytes (not elements) allocated and locked for the length
// of one operation: freed on every way out.  status() says which step failed:
// CODEC_NO_MEMORY when the block could not be had, CODEC_LOCK_FAILED when it
// could not be locked, CODEC_OK when get() is the locked block.
template <typename T = uint8_t>
class ScratchBlock {
public:
    explicit ScratchBlock(uint64_t bytes) {
        if (bytes <= SIZE_MAX) owner_.Reset(GlobalAlloc(GHND, size_t(bytes)));
        if (owner_) lock_ = LockedBlock<T>(owner_.get());
    }
    CodecStatus status() const { return !owner_ ? CODEC_NO_MEMORY : !lock_.ok() ? CODEC_LOCK_FAILED : CODEC_OK; }
    bool ok() const { return lock_.ok(); }
    T *get() const { return lock_.get(); }

private:
    OwnedBlock owner_;  // destroyed last: unlocked before freed
    LockedBlock<T> lock_;
};

}  // namespace q9
