// q9img convert IN... -d OUTDIR: many files through the same operations, in
// parallel worker processes.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace q9cli {

struct BatchRequest {
    std::vector<std::string> inputs;
    std::string outDir;
    std::string extension;  // of every output; empty: each input's own
    unsigned jobs = 0;      // worker processes; 0: one a core
    bool quiet = false;     // no progress line even on a terminal
};

// The output path of one input: OUTDIR, the input's name, the extension.
std::string BatchOutputPath(const BatchRequest &request, const std::string &input);

// Converts every input with convertOne(input, out), which prints its own
// messages and returns the exit status of a single convert.  The library
// keeps process-wide state and takes no locks, so the workers are processes,
// each converting one file at a time: memory is bounded by the workers'
// images, not the number of files.  A file that fails is reported with its
// reason and the others go on; a summary ends the run.  Returns 0 when every
// file was converted, else 1.
int RunBatch(const BatchRequest &request,
             const std::function<int(const std::string &input, const std::string &out)> &convertOne);

}  // namespace q9cli
