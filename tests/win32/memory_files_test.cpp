// The stand-in's memory and file services, and its handle discipline.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "q9test.h"

using namespace q9test;

namespace {

TEST(StandInMemory, BlocksAreZeroFilledAndCountLocks) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 64);
    ASSERT_NE(block, 0u);
    EXPECT_EQ(GlobalSize(block), 64u);
    auto *bytes = static_cast<uint8_t *>(GlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(bytes[i], 0) << i;
    EXPECT_NE(GlobalLock(block), nullptr);
    // The low byte of GlobalFlags is the lock count, 2 after the two GlobalLock calls above.
    // GlobalUnlock then returns true while a lock remains and false once the count reaches 0.
    EXPECT_EQ(GlobalFlags(block), 2u);
    EXPECT_TRUE(GlobalUnlock(block));   // still locked once
    EXPECT_FALSE(GlobalUnlock(block));  // the last lock went
    EXPECT_EQ(GlobalFree(block), 0u);
}

// The growth is requested without GMEM_ZEROINIT, yet the new bytes are expected to be zero, so
// callers may rely on more here than the flag asks for.
TEST(StandInMemory, ReAllocKeepsContentsAndZeroesTheGrowth) {
    HGLOBAL block = GlobalAlloc(GHND, 4);
    std::memcpy(GlobalLock(block), "abcd", 4);
    GlobalUnlock(block);
    ASSERT_EQ(GlobalReAlloc(block, 4096, GMEM_MOVEABLE), block);
    // Locked afresh after the reallocation: the handle stays the same, but a pointer from before
    // it may no longer be valid.
    auto *bytes = static_cast<uint8_t *>(GlobalLock(block));
    EXPECT_EQ(std::memcmp(bytes, "abcd", 4), 0);
    EXPECT_EQ(bytes[4095], 0);
    GlobalUnlock(block);
    GlobalFree(block);
}

TEST(StandInMemory, FreedStaleAndForgedHandlesFailCleanly) {
    HGLOBAL block = GlobalAlloc(GHND, 16);
    ASSERT_EQ(GlobalFree(block), 0u);
    HGLOBAL reused = GlobalAlloc(GHND, 16);  // may take the same slot, with a new generation
    // Null, a freed handle, two made-up values, and the live handle with bit 18 flipped. The slot
    // number fills bits 0 to 17, so that last one names the live block's own slot under another
    // generation and must be refused all the same.
    const HGLOBAL bad[] = {0, block, 0x1000000Fu, 0xFFFFFFFFu, reused ^ 0x00040000u};
    for (HGLOBAL handle : bad) {
        EXPECT_EQ(GlobalLock(handle), nullptr) << handle;
        EXPECT_FALSE(GlobalUnlock(handle));
        EXPECT_EQ(GlobalSize(handle), 0u);
        EXPECT_EQ(GlobalReAlloc(handle, 8, 0), 0u);
        EXPECT_EQ(GlobalFlags(handle), GMEM_INVALID_HANDLE);
        // GlobalFree reports failure by returning the handle it was given and success by returning
        // 0. For the null handle both look alike, so this line proves something only for the other
        // four.
        EXPECT_EQ(GlobalFree(handle), handle);
    }
    // The block that shares its slot number with a refused handle must have come through all those
    // calls unharmed.
    EXPECT_NE(GlobalLock(reused), nullptr);
    GlobalUnlock(reused);
    GlobalFree(reused);
}

// Freed slots are taken again in turn, each time under its next generation;
// after 1,024 turns a slot would hand out a freed handle again, so it goes
// out of use first.
TEST(StandInMemory, AFreedHandleNeverNamesABlockAgain) {
    HGLOBAL stale = GlobalAlloc(GHND, 8);
    ASSERT_NE(stale, 0u);
    ASSERT_EQ(GlobalFree(stale), 0u);
    // The low 18 bits are the slot and the bits above them the generation. Comparing only the slot
    // shows when the freed block's place is taken again, whatever the generation.
    const uint32_t slot = stale & 0x3FFFFu;
    uint32_t period = 0, reuses = 0;
    // The first return of the slot gives the period, and the loop then runs for 1,100 periods,
    // enough to pass all 1,024 generations. With a period of 4 it stops after 4,399 turns. The cap
    // of 2,000,000 ends it if the slot never returns or the period is very long.
    for (uint32_t i = 1; i < 2000000 && (period == 0 || i < period * 1100); ++i) {
        HGLOBAL block = GlobalAlloc(GHND, 8);
        ASSERT_NE(block, 0u);
        ASSERT_NE(block, stale) << "the freed handle came back after " << reuses << " turns";
        if ((block & 0x3FFFFu) == slot) {
            ++reuses;
            if (period == 0) period = i;
        }
        GlobalFree(block);
    }
    EXPECT_GT(reuses, 0u);
    // The stale handle itself used up one of the 1,024 generations, so the slot can return at most
    // 1,023 times before it is retired.
    EXPECT_LT(reuses, 1024u);
    EXPECT_EQ(GlobalSize(stale), 0u);
}

// A table that may not grow takes its freed slots again and, once each has
// used up its 1,024 generations, the one retired longest ago: it never runs
// out while a slot is not live, and in the long run a freed handle's value
// comes back only after every other value of the table was handed out.  The
// memory, device-context and GDI-object tables, each held to the slots it
// already has.
TEST(StandInHandles, AFullTableNeverRunsOutAndAFreedHandleStaysStaleLongest) {
    // One entry is enough: the liveness probe for palettes reads back entry 0 and takes a count of
    // 0 to mean that the handle is dead.
    LOGPALETTE palette{0x300, 1, {{1, 2, 3, 0}}};
    // Gives the three handle tables one shape, so that the same loop can drive them. Each alive
    // function uses a query whose result is nonzero for the object that make builds and 0 for a
    // stale handle.
    struct Service {
        const char *name;
        std::function<uint32_t()> make;
        std::function<void(uint32_t)> destroy;
        std::function<bool(uint32_t)> alive;
    } services[] = {
        {"memory", [] { return GlobalAlloc(GHND, 8); }, [](uint32_t h) { GlobalFree(h); },
         [](uint32_t h) { return GlobalSize(h) != 0; }},
        {"device contexts", [] { return CreateCompatibleDC(0); }, [](uint32_t h) { DeleteDC(h); },
         [](uint32_t h) { return GetDeviceCaps(h, BITSPIXEL) != 0; }},
        {"GDI objects", [&] { return CreatePalette(&palette); }, [](uint32_t h) { DeleteObject(h); },
         [](uint32_t h) {
             PALETTEENTRY entry;
             return GetPaletteEntries(h, 0, 1, &entry) != 0;
         }},
    };
    // Restores the old limit in its destructor, because a failing ASSERT returns from the test at
    // once and would skip a plain call at the end. The limit of 1 << 18 set here is as many slots
    // as the 18 slot bits can number.
    struct RestoreLimit {
        DWORD previous = q9win_SetHandleSlotLimit(1u << 18);
        ~RestoreLimit() { q9win_SetHandleSlotLimit(previous); }
    } restore;
    for (const Service &service : services) {
        SCOPED_TRACE(service.name);
        // The previous service left the limit at 1. It has to be raised again, or this table might
        // be unable to make the five objects below.
        q9win_SetHandleSlotLimit(1u << 18);
        uint32_t some[5];  // at least five slots that are not live
        for (uint32_t &h : some) ASSERT_NE(h = service.make(), 0u);
        for (uint32_t h : some) service.destroy(h);
        // A limit below the current size stops the table from growing but leaves it the slots it
        // already has.
        q9win_SetHandleSlotLimit(1);
        // Every slot that is not live, taken at once: then the table is full.
        std::vector<uint32_t> held;
        // Stops when make returns 0, which means the table is full. The size check lets the list
        // reach one more than 1 << 18, so a table that never fills ends the loop and then fails
        // the ASSERT_LE below instead of running on.
        for (uint32_t h; held.size() <= (1u << 18) && (h = service.make()) != 0;) held.push_back(h);
        const uint64_t slots = held.size();
        ASSERT_GT(slots, 0u);
        ASSERT_LE(slots, 1u << 18);
        for (uint32_t h : held) service.destroy(h);
        // With 5 slots this is 5,120 values, and the loop below makes 20,480 turns.
        const uint64_t period = slots * 1024;  // every value of those slots once

        // One object at a time, for four times as many turns as the slots have
        // generations: the first half settles, the second shows the period.
        std::unordered_map<uint32_t, uint64_t> lastSeen;
        uint64_t repeats = 0;
        uint32_t previous = 0;
        for (uint64_t turn = 0; turn < 4 * period; ++turn) {
            uint32_t h = service.make();
            ASSERT_NE(h, 0u) << "ran out after " << turn << " turns of " << slots << " slots";
            // The handle freed in the last turn must still be dead now that its slot may have been
            // taken again. The check is skipped on the first turn, when there is none, and when
            // the same value has just been handed out.
            ASSERT_FALSE(previous && h != previous && service.alive(previous));
            if (turn >= 2 * period) {
                auto seen = lastSeen.find(h);
                // A sighting from the settling half does not count: the distance is measured only
                // when both sightings lie in the second half.
                if (seen != lastSeen.end() && seen->second >= 2 * period) {
                    ASSERT_EQ(turn - seen->second, period) << "a freed handle came back early";
                    ++repeats;
                }
            }
            lastSeen[h] = turn;
            service.destroy(h);
            ASSERT_FALSE(service.alive(h));
            previous = h;
        }
        // The second half is two periods long. In its first period each value turns up once, and
        // in its second each turns up again, which makes exactly one repeat per value: 5,120 for 5
        // slots.
        EXPECT_EQ(repeats, period);
    }
}

// The limit is inclusive, so 1,000 bytes pass and 1,001 do not, and it also covers growth through
// GlobalReAlloc. A refused growth leaves the old block with the caller, which is why it is still
// freed.
TEST(StandInMemory, BlocksOverTheLimitAreRefused) {
    size_t previous = q9win_SetMaxBlockSize(1000);
    EXPECT_EQ(GlobalAlloc(GHND, 1001), 0u);
    HGLOBAL fits = GlobalAlloc(GHND, 1000);
    EXPECT_NE(fits, 0u);
    EXPECT_EQ(GlobalReAlloc(fits, 2000, 0), 0u);
    GlobalFree(fits);
    q9win_SetMaxBlockSize(previous);
}

// The kernel's flags of the mapping that holds address ("hg": huge pages advised).
std::string MappingFlags(const void *address) {
    std::ifstream maps("/proc/self/smaps");
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    std::string line;
    bool inside = false;
    while (std::getline(maps, line)) {
        unsigned long long from = 0, to = 0;
        char dash = 0;
        std::istringstream fields(line);
        if (line.find("VmFlags:") == 0) {
            if (inside) return line;
        } else if (fields >> std::hex >> from >> dash >> to && dash == '-') {
            inside = at >= from && at < to;
        }
    }
    return "";
}

bool AdvisedHugePages(size_t bytes) {
    HGLOBAL block = GlobalAlloc(GHND, bytes);
    EXPECT_NE(block, 0u);
    const auto *data = static_cast<const uint8_t *>(GlobalLock(block));
    // Looks up the middle of the block, since its ends may share a mapping with something else.
    // The block has to be alive while smaps is read.
    std::string flags = MappingFlags(data + bytes / 2);
    GlobalUnlock(block);
    GlobalFree(block);
    // Without this check a mapping that was not found would look just like one without the advice,
    // and the test for the setting turned off would pass for the wrong reason.
    EXPECT_NE(flags, "") << "no mapping found";
    return flags.find(" hg") != std::string::npos;
}

TEST(StandInMemory, LargeBlocksAskForHugePagesUnlessTurnedOff) {
    const size_t bytes = size_t(16) << 20;
    BOOL previous = q9win_SetHugePageAdvice(TRUE);
    EXPECT_TRUE(AdvisedHugePages(bytes));
    // The setter returns the previous setting, here the TRUE from above. Each AdvisedHugePages
    // call allocates a new block, so it sees the setting in force at that moment.
    EXPECT_TRUE(q9win_SetHugePageAdvice(FALSE));
    EXPECT_FALSE(AdvisedHugePages(bytes));
    q9win_SetHugePageAdvice(previous);
}

TEST(StandInFiles, SegmentedReadsFillTheBuffersInTurnOnFilesAndInMemory) {
    // 3000 segments: more than one system call takes at a time.
    std::vector<uint8_t> bytes(3000 * 5 + 7);
    // The i / 256 term shifts the pattern every 256 bytes, so data read from an offset wrong by a
    // multiple of 256 does not match by chance.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 256);
    TempDir dir;
    WriteFileBytes(dir.File("data"), bytes);
    HANDLE onDisk = CreateFileA(dir.File("data").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0);
    HANDLE inMemory = q9win_CreateMemoryFile(bytes.data(), DWORD(bytes.size()));
    for (HANDLE file : {onDisk, inMemory}) {
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        ASSERT_NE(file, HANDLE(0));
        uint8_t skip[3];
        DWORD got = 0;
        // Moves the file position to 3, so the segmented read has to continue from there rather
        // than from the start.
        ASSERT_TRUE(ReadFile(file, skip, 3, &got, nullptr));
        // Segments of 5 bytes, in reverse order in memory, then one of 8 that the file ends in.
        std::vector<uint8_t> out(3000 * 5 + 8, 0xEE);
        std::vector<Q9WIN_SEGMENT> segments;
        // Segment 0 goes to out[15003] and segment 2999 to out[8]. A reader that ignored the
        // pointers and filled memory straight through would put the data in the wrong order.
        for (int k = 0; k < 3000; ++k) segments.push_back(Q9WIN_SEGMENT{&out[size_t(2999 - k) * 5 + 8], 5});
        segments.push_back(Q9WIN_SEGMENT{&out[0], 8});
        ASSERT_TRUE(q9win_ReadFileSegments(file, segments.data(), DWORD(segments.size()), &got));
        // 15,007 bytes less the 3 skipped leave 15,004: 15,000 for the small segments and 4 for
        // the last, which asked for 8. The short read still counts as success.
        EXPECT_EQ(got, DWORD(bytes.size() - 3));
        for (int k = 0; k < 3000; ++k)
            ASSERT_EQ(std::memcmp(&out[size_t(2999 - k) * 5 + 8], &bytes[3 + size_t(k) * 5], 5), 0) << k;
        EXPECT_EQ(std::memcmp(&out[0], &bytes[3 + 15000], 4), 0);
        EXPECT_EQ(out[4], 0xEE);  // past the end of the file
        CloseHandle(file);
    }
}

// FailNth arms one failure: the second allocation fails, and the third works again. The operation
// count includes the failed call.
TEST(StandInFaults, TheNthOperationOfAKindFailsOnce) {
    q9win_FailNth(Q9WIN_FAULT_ALLOC, 2);
    HGLOBAL first = GlobalAlloc(GHND, 8);
    EXPECT_FALSE(q9win_FaultFired());
    HGLOBAL second = GlobalAlloc(GHND, 8);
    EXPECT_TRUE(q9win_FaultFired());
    HGLOBAL third = GlobalAlloc(GHND, 8);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(second, 0u);
    EXPECT_NE(third, 0u);
    EXPECT_EQ(q9win_OperationCount(Q9WIN_FAULT_ALLOC), 3u);
    q9win_FailNth(Q9WIN_FAULT_LOCK, 1);
    EXPECT_EQ(GlobalLock(first), nullptr);
    // The failed lock took no count, so this successful one is balanced by a single GlobalUnlock.
    EXPECT_NE(GlobalLock(first), nullptr);
    GlobalUnlock(first);
    GlobalFree(first);
    GlobalFree(third);
}

TEST(StandInFiles, OpenAlwaysForWritingDoesNotTruncate) {
    TempDir dir;
    std::string path = dir.File("existing.bin");
    WriteFileBytes(path, std::vector<uint8_t>(10000, 0x55));
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> hundred(100, 0xAA);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, hundred.data(), 100, &written, nullptr));
    EXPECT_EQ(written, 100u);
    // Writing 100 bytes from position 0 replaces the start of the file and leaves its length
    // alone.
    EXPECT_EQ(GetFileSize(file, nullptr), 10000u);
    EXPECT_TRUE(CloseHandle(file));
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), 10000u);
    EXPECT_EQ(bytes[99], 0xAA);
    EXPECT_EQ(bytes[100], 0x55);
}

TEST(StandInFiles, ReadSeekAndSizeOnDescriptorAndMemoryFiles) {
    TempDir dir;
    std::string path = dir.File("data.bin");
    std::vector<uint8_t> content(300);
    for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i);
    WriteFileBytes(path, content);
    HANDLE onDisk = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, 0);
    HANDLE inMemory = q9win_CreateMemoryFile(content.data(), DWORD(content.size()));
    for (HANDLE file : {onDisk, inMemory}) {
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        ASSERT_NE(file, 0u);
        EXPECT_EQ(GetFileSize(file, nullptr), 300u);
        // The position moves from 250 to the end at 300 with the short read. It then goes to 290,
        // counted from the end, and to 295, counted from there. A move to before the start is
        // refused.
        EXPECT_EQ(SetFilePointer(file, 250, nullptr, FILE_BEGIN), 250u);
        uint8_t buffer[100] = {};
        DWORD got = 0;
        EXPECT_TRUE(ReadFile(file, buffer, 100, &got, nullptr));
        EXPECT_EQ(got, 50u);  // short at the end of the file
        EXPECT_EQ(buffer[0], 250);
        EXPECT_EQ(SetFilePointer(file, -10, nullptr, FILE_END), 290u);
        EXPECT_EQ(SetFilePointer(file, 5, nullptr, FILE_CURRENT), 295u);
        EXPECT_EQ(SetFilePointer(file, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
        EXPECT_TRUE(CloseHandle(file));
        EXPECT_FALSE(CloseHandle(file));  // closed: the handle is stale now
    }
}

TEST(StandInFiles, MemoryFilesGrowOnWriteAndShowTheirContents) {
    HANDLE file = q9win_CreateMemoryFile(nullptr, 0);
    ASSERT_NE(file, 0u);
    DWORD written = 0;
    // Seeking past the end is allowed. The write at position 4 then fills the gap with zeros,
    // giving 4 + 3 = 7 bytes.
    EXPECT_EQ(SetFilePointer(file, 4, nullptr, FILE_BEGIN), 4u);
    EXPECT_TRUE(WriteFile(file, "xyz", 3, &written, nullptr));
    const void *data = nullptr;
    DWORD size = 0;
    ASSERT_TRUE(q9win_GetMemoryFileData(file, &data, &size));
    ASSERT_EQ(size, 7u);
    EXPECT_EQ(std::memcmp(data, "\0\0\0\0xyz", 7), 0);
    CloseHandle(file);
}

TEST(StandInFiles, BadHandlesAndInjectedFaultsFailLikeTheWindowsCalls) {
    EXPECT_EQ(CreateFileA("/nonexistent/dir/x", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileA("/tmp", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0), INVALID_HANDLE_VALUE);
    uint8_t byte;
    // Starts at 7 so that the check below can see the failed read set the count to 0.
    DWORD got = 7;
    EXPECT_FALSE(ReadFile(0x2000FFFFu, &byte, 1, &got, nullptr));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(SetFilePointer(0x12345678u, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);

    HANDLE file = q9win_CreateMemoryFile("abc", 3);
    const int kinds[] = {Q9WIN_FAULT_READ, Q9WIN_FAULT_WRITE, Q9WIN_FAULT_SEEK};
    for (int kind : kinds) {
        q9win_FailNth(kind, 1);
        DWORD count = 0;
        // SetFilePointer returns the new position, so a working seek to the start gives 0 and a
        // failed one gives INVALID_SET_FILE_POINTER. Comparing with 0 lets the three kinds share
        // one flag.
        bool ok = kind == Q9WIN_FAULT_READ    ? ReadFile(file, &byte, 1, &count, nullptr)
                  : kind == Q9WIN_FAULT_WRITE ? WriteFile(file, "z", 1, &count, nullptr)
                                              : SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0;
        EXPECT_FALSE(ok) << kind;
        EXPECT_TRUE(q9win_FaultFired()) << kind;
    }
    q9win_FailNth(Q9WIN_FAULT_OPEN, 1);
    // Opening /dev/null would normally succeed, so the failure can only come from the armed fault.
    EXPECT_EQ(CreateFileA("/dev/null", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0), INVALID_HANDLE_VALUE);
    CloseHandle(file);
}

TEST(StandInSystem, MessageBoxesAreRecordedAndWindowsDirectoryFollowsTheSetting) {
    EXPECT_EQ(MessageBoxA(0, "something", "Caption", MB_OK), IDOK);
    char text[64];
    ASSERT_EQ(q9win_MessageBoxCount(), 1u);
    ASSERT_TRUE(q9win_GetMessageBox(0, text, sizeof text));
    EXPECT_STREQ(text, "Caption: something");
    EXPECT_FALSE(q9win_GetMessageBox(1, text, sizeof text));

    TempDir dir;
    std::string wanted = dir.File("windows");
    setenv("Q9_WINDIR", wanted.c_str(), 1);
    char buffer[512];
    UINT length = GetWindowsDirectoryA(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, length), wanted);
    EXPECT_EQ(access(wanted.c_str(), F_OK), 0);  // created on demand
    // When the buffer is too small, the result is the size that is needed instead of the length
    // that was copied.
    EXPECT_GT(GetWindowsDirectoryA(buffer, 4), 4u);
}

TEST(StandInModules, RegisteredModulesCarryTheirResources) {
    HMODULE module = q9win_RegisterModule("TESTMOD.DLL");
    ASSERT_NE(module, 0u);
    EXPECT_EQ(q9win_RegisterModule("testmod.dll"), module);
    EXPECT_EQ(GetModuleHandleA("TestMod.Dll"), module);
    static const uint8_t data[3] = {1, 2, 3};
    ASSERT_TRUE(q9win_RegisterResource(module, "KIND", "NAME", data, 3));
    // FindResourceA takes the name before the type, while q9win_RegisterResource takes the type
    // first. Neither comparison minds the case of the letters.
    HRSRC found = FindResourceA(module, "name", "kind");
    ASSERT_NE(found, 0u);
    EXPECT_EQ(SizeofResource(module, found), 3u);
    HGLOBAL loaded = LoadResource(module, found);
    // LockResource gives back the registered pointer itself, not a copy, so the bytes have to
    // outlive the module's use of them. That is why the array is static.
    EXPECT_EQ(LockResource(loaded), data);
    EXPECT_TRUE(FreeResource(loaded));
    EXPECT_EQ(LockResource(loaded), nullptr);
    EXPECT_EQ(FindResourceA(module, "OTHER", "KIND"), 0u);
    EXPECT_EQ(LoadLibraryA("NO-SUCH-LIBRARY.DLL"), 0u);
}

}  // namespace
