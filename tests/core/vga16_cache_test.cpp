// The 16-colour inverse map of a 4-bit screen and its cache file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "core/inverse_maps.h"
#include "exports/lifecycle.h"
#include "q9test.h"

using namespace q9test;

namespace {

constexpr size_t MAP_BYTES = 32768;

// Starts the library again on a screen of the given depth with the Windows
// directory in dir; the true-colour screen comes back when the object goes.
class Restart {
public:
    Restart() { previousWindir_ = std::getenv("Q9_WINDIR") ? std::getenv("Q9_WINDIR") : ""; }
    ~Restart() {
        Detach();
        setenv("Q9_DISPLAY_BITS", "24", 1);
        setenv("Q9_WINDIR", previousWindir_.c_str(), 1);
        q9::LibraryEntryPoint(q9::libraryState.moduleHandle, q9::DLL_PROCESS_ATTACH, nullptr);
    }
    BOOL On(const char *bits, const std::string &windir) {
        Detach();
        setenv("Q9_DISPLAY_BITS", bits, 1);
        setenv("Q9_WINDIR", windir.c_str(), 1);
        return q9::LibraryEntryPoint(q9::libraryState.moduleHandle, q9::DLL_PROCESS_ATTACH, nullptr);
    }
    void Detach() { q9::LibraryEntryPoint(q9::libraryState.moduleHandle, q9::DLL_PROCESS_DETACH, nullptr); }

private:
    std::string previousWindir_;
};

std::vector<uint8_t> CurrentMap() {
    if (!q9::inverseMaps.vga16Map) return {};
    return std::vector<uint8_t>(q9::inverseMaps.vga16Map, q9::inverseMaps.vga16Map + MAP_BYTES);
}

TEST(Vga16InverseMap, FirstStartUpBuildsTheMapAndWritesExactlyOneMapOfCache) {
    TempDir windir;
    Restart restart;
    ASSERT_TRUE(restart.On("4", windir.path()));
    std::vector<uint8_t> map = CurrentMap();
    ASSERT_EQ(map.size(), MAP_BYTES);
    const struct {
        uint8_t red, green, blue, index;
    } telling[] = {{0, 0, 0, 0},     {255, 255, 255, 15}, {255, 0, 0, 9},     {0, 255, 0, 10},
                   {0, 0, 255, 12},  {128, 128, 128, 8},  {192, 192, 192, 7}, {128, 0, 0, 1},
                   {0, 128, 128, 6}, {255, 255, 0, 11},   {40, 30, 20, 0}};
    for (auto t : telling) EXPECT_EQ(map[q9::ColorKey(t.red, t.green, t.blue)], t.index) << int(t.index);
    for (uint8_t index : map) ASSERT_LT(index, 16);
    EXPECT_EQ(ReadFileBytes(windir.File("QX000001.DAT")), map);
    // The screen's context and the logical palette used to build it are gone.
    EXPECT_EQ(q9win_GdiObjectCount(), 0u);
}

TEST(Vga16InverseMap, ASecondStartUpReadsTheCacheWithoutRewritingIt) {
    TempDir windir;
    Restart restart;
    // A cache file whose contents could not have been built (black and white
    // aside, which every screen maps to themselves): it must be used as it is.
    std::vector<uint8_t> cached(MAP_BYTES);
    for (size_t i = 0; i < MAP_BYTES; ++i) cached[i] = uint8_t((i * 7) % 16);
    cached[q9::ColorKey(255, 255, 255)] = 15;
    WriteFileBytes(windir.File("QX000001.DAT"), cached);
    ASSERT_TRUE(restart.On("4", windir.path()));
    EXPECT_EQ(CurrentMap(), cached);
    EXPECT_EQ(ReadFileBytes(windir.File("QX000001.DAT")), cached);
}

TEST(Vga16InverseMap, AShortCacheFileIsReplaced) {
    TempDir windir;
    Restart restart;
    WriteFileBytes(windir.File("QX000001.DAT"), std::vector<uint8_t>(100, 3));
    ASSERT_TRUE(restart.On("4", windir.path()));
    std::vector<uint8_t> written = ReadFileBytes(windir.File("QX000001.DAT"));
    ASSERT_EQ(written.size(), MAP_BYTES);
    EXPECT_EQ(written, CurrentMap());
    EXPECT_EQ(written[q9::ColorKey(255, 255, 255)], 15);
}

// What is at the cache's name is trusted only when it can be a map this
// library wrote, and only a regular file there is ever replaced: a link is
// neither read through nor written through, a FIFO does not hold the start-up
// up, and a file with other names keeps its contents under them.
TEST(Vga16InverseMap, OnlyASoundCacheFileIsTrustedAndNothingIsWrittenThroughItsName) {
    TempDir windir, elsewhere;
    const std::string cache = windir.File("QX000001.DAT");
    std::vector<uint8_t> plausible(MAP_BYTES, 0);
    plausible[q9::ColorKey(255, 255, 255)] = 15;
    std::vector<uint8_t> badIndex = plausible;
    badIndex[1234] = 16;
    std::vector<uint8_t> whiteWrong = plausible;
    whiteWrong[q9::ColorKey(255, 255, 255)] = 0;
    std::vector<uint8_t> tooLong = plausible;
    tooLong.push_back(0);
    const std::string victim = elsewhere.File("victim");
    const std::vector<uint8_t> victimBytes(MAP_BYTES, 3);

    struct Case {
        const char *name;
        std::function<void()> plant;
        bool replacedByTheMap;  // else what was planted is still there, unchanged
    } cases[] = {
        {"an index past the 16 colours", [&] { WriteFileBytes(cache, badIndex); }, true},
        {"white not mapped to white", [&] { WriteFileBytes(cache, whiteWrong); }, true},
        {"more than one map", [&] { WriteFileBytes(cache, tooLong); }, true},
        {"a link to a plausible map elsewhere",
         [&] {
             WriteFileBytes(victim, plausible);
             ASSERT_EQ(symlink(victim.c_str(), cache.c_str()), 0);
         },
         false},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(cache.c_str(), 0600), 0); }, false},
        {"a second name of another file",
         [&] {
             WriteFileBytes(victim, victimBytes);
             ASSERT_EQ(link(victim.c_str(), cache.c_str()), 0);
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(cache.c_str());
        std::remove(victim.c_str());
        c.plant();
        struct stat before;
        ASSERT_EQ(lstat(cache.c_str(), &before), 0);
        Restart restart;
        ASSERT_TRUE(restart.On("4", windir.path()));
        std::vector<uint8_t> map = CurrentMap();
        ASSERT_EQ(map.size(), MAP_BYTES);
        EXPECT_EQ(map[q9::ColorKey(255, 0, 0)], 9) << "the map was built from the screen";
        struct stat after;
        ASSERT_EQ(lstat(cache.c_str(), &after), 0);
        if (c.replacedByTheMap) {
            EXPECT_TRUE(S_ISREG(after.st_mode));
            EXPECT_EQ(ReadFileBytes(cache), map);
        } else {
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
        }
        if (access(victim.c_str(), F_OK) == 0) {
            std::vector<uint8_t> left = ReadFileBytes(victim);
            EXPECT_TRUE(left == plausible || left == victimBytes) << "a file outside the cache's name changed";
        }
        // No new file of the library's own is left beside the cache.
        EXPECT_EQ(ListNames(windir.path()), std::vector<std::string>{"QX000001.DAT"});
    }
}

TEST(Vga16InverseMap, WithoutAHomeThereIsNoCacheAtAll) {
    const char *home = std::getenv("HOME");
    const char *windir = std::getenv("Q9_WINDIR");
    std::string savedHome = home ? home : "", savedWindir = windir ? windir : "";
    unsetenv("HOME");
    unsetenv("Q9_WINDIR");
    char buffer[MAX_PATH];
    EXPECT_EQ(GetWindowsDirectoryA(buffer, sizeof buffer), 0u);
    EXPECT_EQ(q9::Vga16CachePath(), "");
    {
        Restart restart;  // its end restores Q9_WINDIR
        restart.Detach();
        setenv("Q9_DISPLAY_BITS", "4", 1);
        unsetenv("Q9_WINDIR");
        ASSERT_TRUE(q9::LibraryEntryPoint(q9::libraryState.moduleHandle, q9::DLL_PROCESS_ATTACH, nullptr));
        std::vector<uint8_t> map = CurrentMap();
        ASSERT_EQ(map.size(), MAP_BYTES);
        EXPECT_EQ(map[q9::ColorKey(0, 0, 255)], 12);
    }
    if (home) setenv("HOME", savedHome.c_str(), 1);
    setenv("Q9_WINDIR", savedWindir.c_str(), 1);
}

TEST(Vga16InverseMap, OtherDepthsNeverTouchTheCacheFile) {
    for (const char *bits : {"8", "24", "16"}) {
        TempDir empty, shortFile;
        WriteFileBytes(shortFile.File("QX000001.DAT"), std::vector<uint8_t>(100, 3));
        Restart restart;
        ASSERT_TRUE(restart.On(bits, empty.path())) << bits;
        EXPECT_TRUE(ListFiles(empty.path()).empty()) << bits;
        ASSERT_TRUE(restart.On(bits, shortFile.path())) << bits;
        EXPECT_EQ(ReadFileBytes(shortFile.File("QX000001.DAT")).size(), 100u) << bits;
        EXPECT_EQ(q9::inverseMaps.vga16Block, 0u) << bits;
    }
}

TEST(Vga16InverseMap, AnUnwritableDirectoryStillGivesAMap) {
    TempDir windir;
    Restart restart;
    std::string missing = windir.File("file-not-directory");
    WriteFileBytes(missing, {1});
    // The Windows directory names a plain file: nothing can be created under it.
    ASSERT_TRUE(restart.On("4", missing));
    std::vector<uint8_t> map = CurrentMap();
    ASSERT_EQ(map.size(), MAP_BYTES);
    EXPECT_EQ(map[q9::ColorKey(255, 0, 0)], 9);
}

TEST(Vga16InverseMap, CachePathAddsOneSeparator) {
    const char *saved = std::getenv("Q9_WINDIR");
    std::string previous = saved ? saved : "";
    TempDir windir;
    for (const std::string &dir : {windir.path(), windir.path() + "/"}) {
        setenv("Q9_WINDIR", dir.c_str(), 1);
        EXPECT_EQ(q9::Vga16CachePath(), windir.path() + "/QX000001.DAT") << dir;
    }
    setenv("Q9_WINDIR", previous.c_str(), 1);
}

TEST(Vga16InverseMap, AMapBlockThatCannotBeHadFailsTheLoad) {
    TempDir windir;
    Restart restart;
    for (int kind : {Q9WIN_FAULT_ALLOC, Q9WIN_FAULT_LOCK}) {
        q9win_ClearMessageBoxes();
        restart.Detach();
        uint32_t blocks = q9win_LiveBlockCount();
        q9win_FailNth(kind, 1);
        EXPECT_FALSE(restart.On("4", windir.path())) << kind;
        q9win_ResetFaults();
        EXPECT_EQ(q9win_MessageBoxCount(), 1u) << kind;
        EXPECT_EQ(q9::inverseMaps.vga16Block, 0u) << kind;
        EXPECT_EQ(q9win_LiveBlockCount(), blocks) << kind;
        EXPECT_TRUE(ListFiles(windir.path()).empty()) << kind;
    }
}

}  // namespace
