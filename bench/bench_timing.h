// Best-of-several timing for the benchmark programs.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <type_traits>

namespace bench {

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct NothingToPrepare {
    void operator()() const {}
};

// The best time of `runs` runs of `run`, with `prepare` run untimed before
// each.  A run that returns false stops the measurement: the result is -1.
template <typename Run, typename Prepare = NothingToPrepare>
double BestSeconds(int runs, Run run, Prepare prepare = Prepare()) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        prepare();
        auto start = std::chrono::steady_clock::now();
        if constexpr (std::is_same_v<decltype(run()), bool>) {
            if (!run()) return -1;
        } else {
            run();
        }
        best = std::min(best, SecondsSince(start));
    }
    return best;
}

inline long FileSize(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? long(info.st_size) : -1;
}

}  // namespace bench

#include <dlfcn.h>

#include <initializer_list>

namespace bench {

// A peer library opened by name at run time, so that a benchmark needs no
// link flags of its own; its entry points are bound one by one.
struct PeerLibrary {
    void *handle = nullptr;

    // The first of the names that opens.
    bool Open(std::initializer_list<const char *> names) {
        for (const char *name : names)
            if ((handle = dlopen(name, RTLD_NOW))) return true;
        return false;
    }
    template <typename F>
    bool Bind(F *function, const char *name) {
        *function = reinterpret_cast<F>(dlsym(handle, name));
        return *function != nullptr;
    }
};

}  // namespace bench
