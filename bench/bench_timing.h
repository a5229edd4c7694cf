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
