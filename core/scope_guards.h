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

// Destroys a handle with Destroy when the guard ends unless it was released
// to someone else: the one shape of the guards that own a block, a GDI
// object, a device context or an image.
template <typename H, auto Destroy>
class OwnedHandle {
public:
    explicit OwnedHandle(H handle = 0) : handle_(handle) {}
    ~OwnedHandle() { Free(); }
    OwnedHandle(const OwnedHandle &) = delete;
    OwnedHandle &operator=(const OwnedHandle &) = delete;

    H get() const { return handle_; }
    explicit operator bool() const { return handle_ != 0; }
    H Release() { return std::exchange(handle_, H(0)); }
    void Reset(H handle = 0) {
        if (handle_ && handle_ != handle) Destroy(handle_);
        handle_ = handle;
    }
    void Free() { Reset(); }

private:
    H handle_;
};

// Frees a block unless released.
using OwnedBlock = OwnedHandle<HGLOBAL, GlobalFree>;
// Deletes a pen, brush, bitmap or palette unless released.
using OwnedGdiObject = OwnedHandle<HGDIOBJ, DeleteObject>;
// Deletes a device context this code created (memory, printer) unless released.
using OwnedDeviceContext = OwnedHandle<HDC, DeleteDC>;

// A block allocated and locked for as long as its holder wants it: a table a
// reader keeps from strip to strip, a map kept while the library is loaded.
// Allocate says which step failed (CODEC_NO_MEMORY, CODEC_LOCK_FAILED) and
// then holds nothing; Free, and the guard's end, unlock and free it.
template <typename T = uint8_t>
class HeldBlock {
public:
    HeldBlock() = default;
    HeldBlock(const HeldBlock &) = delete;
    HeldBlock &operator=(const HeldBlock &) = delete;

    CodecStatus Allocate(uint64_t bytes, UINT flags = GHND) {
        Free();
        if (bytes <= SIZE_MAX) owner_.Reset(GlobalAlloc(flags, size_t(bytes)));
        if (!owner_) return CODEC_NO_MEMORY;
        lock_ = LockedBlock<T>(owner_.get());
        if (lock_.ok()) return CODEC_OK;
        owner_.Free();
        return CODEC_LOCK_FAILED;
    }
    void Free() {
        lock_.Unlock();
        owner_.Free();
    }
    bool ok() const { return lock_.ok(); }
    T *get() const { return lock_.get(); }
    HGLOBAL handle() const { return owner_.get(); }
    // Unlocks the block and hands it to the caller, who frees it.
    HGLOBAL Release() {
        lock_.Unlock();
        return owner_.Release();
    }

private:
    OwnedBlock owner_;  // destroyed last: unlocked before freed
    LockedBlock<T> lock_;
};

// A block of `bytes` bytes (not elements) allocated and locked for the length
// of one operation: freed on every way out.  status() says which step failed:
// CODEC_NO_MEMORY when the block could not be had, CODEC_LOCK_FAILED when it
// could not be locked, CODEC_OK when get() is the locked block.
template <typename T = uint8_t>
class ScratchBlock {
public:
    explicit ScratchBlock(uint64_t bytes) : status_(held_.Allocate(bytes)) {}
    CodecStatus status() const { return status_; }
    bool ok() const { return held_.ok(); }
    T *get() const { return held_.get(); }

private:
    HeldBlock<T> held_;
    CodecStatus status_;
};

// A block that a state record keeps locked under a plain handle (tests look
// at the handle), without the initial zeros unless flags ask for them: its
// address, with the handle in *block; null, with *block 0, when it cannot be
// had or locked.
inline void *AllocateLocked(uint64_t bytes, HGLOBAL *block, UINT flags = GMEM_MOVEABLE) {
    *block = 0;
    if (bytes > SIZE_MAX) return nullptr;
    OwnedBlock owner(GlobalAlloc(flags, size_t(bytes)));
    void *address = owner ? GlobalLock(owner.get()) : nullptr;
    if (address) *block = owner.Release();
    return address;
}

// Unlocks and frees a block that a state record keeps locked under a plain
// handle; nothing for 0.  The handle becomes 0.
inline void UnlockAndFree(HGLOBAL *block) {
    if (*block) {
        GlobalUnlock(*block);
        GlobalFree(*block);
    }
    *block = 0;
}

// A window's context (the screen's for window 0) for the guard's lifetime.
class WindowContext {
public:
    explicit WindowContext(HWND window) : window_(window), dc_(GetDC(window)) {}
    ~WindowContext() {
        if (dc_) ReleaseDC(window_, dc_);
    }
    WindowContext(const WindowContext &) = delete;
    WindowContext &operator=(const WindowContext &) = delete;
    HDC get() const { return dc_; }
    explicit operator bool() const { return dc_ != 0; }

private:
    HWND window_;
    HDC dc_;
};

}  // namespace q9
