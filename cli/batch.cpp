/*
 * Converts many inputs in parallel by forking workers that share one counter and report through
 * one pipe. RunBatch settles the output names and refusals first, then forks; each worker draws
 * the next index from shared memory, converts that file with its messages captured, and sends back
 * a record of index, status and message. The parent reads records until the pipe closes, then
 * counts as failed each input that had none. The flush before the forks and the parent's closing
 * of its own write end after them are both needed for this to work.
 */
#include "batch.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <set>

namespace q9cli {
namespace {

// One result record a worker sends the parent through the results pipe.  A
// record of at most PIPE_BUF bytes is written in one piece, so the workers'
// records never interleave.
struct ResultHead {
    uint32_t index;
    int32_t status;
    uint32_t messageBytes;
};
// With Linux's PIPE_BUF of 4096 and the 12-byte head, 4084 bytes are left for the message. Work
// cuts longer messages to this, and RunBatch takes a larger count as a broken stream.
constexpr size_t MESSAGE_LIMIT = PIPE_BUF - sizeof(ResultHead);

std::string BaseName(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Goes on after a short write and retries one interrupted by a signal. On false, part of the data
// may already have been written.
bool WriteAll(int fd, const void *data, size_t size) {
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t done = ::write(fd, bytes, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes += done;
        size -= size_t(done);
    }
    return true;
}

bool ReadAll(int fd, void *data, size_t size) {
    char *bytes = static_cast<char *>(data);
    while (size > 0) {
        ssize_t done = ::read(fd, bytes, size);
        if (done < 0 && errno == EINTR) continue;
        // A read of 0 is the end of the pipe, reached once every write end is closed. It ends
        // RunBatch's loop, whether it falls between two records or inside one.
        if (done <= 0) return false;
        bytes += done;
        size -= size_t(done);
    }
    return true;
}

// What the worker printed for one file, taken from the memory file standing
// in for its standard error, which is then emptied for the next file.
std::string TakeCaptured(int capture) {
    // Text still in stdio's buffers has not reached the memory file; without the flush it would
    // turn up among the next file's messages.
    std::fflush(stdout);
    std::fflush(stderr);
    std::string text;
    off_t size = ::lseek(capture, 0, SEEK_END);
    if (size > 0) {
        text.resize(size_t(size));
        if (::pread(capture, &text[0], text.size(), 0) != ssize_t(text.size())) text.clear();
    }
    // Truncating does not move the offset, which the duplicated descriptors share. Without the
    // seek back to 0, the next file's text would start at the old offset, behind a run of zero
    // bytes.
    if (::ftruncate(capture, 0) != 0) text += "(the worker's messages could not be cleared)\n";
    ::lseek(capture, 0, SEEK_SET);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// A worker: takes the next file by the shared counter until none is left.
[[noreturn]] void Work(const BatchRequest &request, const std::vector<std::string> &outputs,
                       const std::vector<std::string> &refusals, std::atomic<uint32_t> *next, int results,
                       const std::function<int(const std::string &, const std::string &)> &convertOne) {
    // Standard output and error go to a memory file, so the parent prints
    // each file's messages whole, in one place, beside the progress line.
    int capture = memfd_create("q9img-batch", MFD_CLOEXEC);
    if (capture >= 0) {
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(capture, STDOUT_FILENO);
        ::dup2(capture, STDERR_FILENO);
    }
    for (;;) {
        // The atomic increment hands each index to one worker only. Every worker runs past the end
        // once, which is how it learns that nothing is left.
        uint32_t index = next->fetch_add(1);
        if (index >= request.inputs.size()) break;
        int status = 1;
        std::string message;
        // A refused input never reaches convertOne; it still sends a record, with status 1, so the
        // parent counts it like any other failure.
        if (!refusals[index].empty()) {
            message = refusals[index];
        } else {
            status = convertOne(request.inputs[index], outputs[index]);
            if (capture >= 0) message = TakeCaptured(capture);
        }
        if (message.size() > MESSAGE_LIMIT) message.resize(MESSAGE_LIMIT);
        char record[PIPE_BUF];
        ResultHead head{index, status, uint32_t(message.size())};
        std::memcpy(record, &head, sizeof head);
        std::memcpy(record + sizeof head, message.data(), message.size());
        // Head and message go out in a single write, which the pipe keeps whole. _exit skips the
        // exit handlers and stdio buffers inherited from the parent.
        if (!WriteAll(results, record, sizeof head + message.size())) _exit(2);
    }
    _exit(0);
}

class Progress {
public:
    Progress(size_t total, bool shown) : total_(total), shown_(shown), start_(Clock::now()) {}

    void Done(size_t count) {
        done_ = count;
        Draw();
    }
    // Prints a message on its own line, with the progress line drawn again under it.
    void Message(const std::string &text) {
        Clear();
        std::fprintf(stderr, "%s\n", text.c_str());
        Draw();
    }
    void Clear() {
        // Returns to the first column and erases to the end of the line, but only if a progress
        // line is there to erase.
        if (shown_ && drawn_) std::fputs("\r\033[K", stderr);
        drawn_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    void Draw() {
        if (!shown_) return;
        double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        double rate = seconds > 0 ? double(done_) / seconds : 0;
        char left[32] = "?";
        if (rate > 0) {
            // Rounded to whole seconds: 10 of 40 files in 4 seconds is 2.5 files/s, so 30 / 2.5
            // gives 12 and prints "0:12". Minutes are not carried into hours. Before the first
            // file is done the rate is 0 and "?" stays.
            long remaining = long(double(total_ - done_) / rate + 0.5);
            std::snprintf(left, sizeof left, "%ld:%02ld", remaining / 60, remaining % 60);
        }
        std::fprintf(stderr, "\r\033[K%zu/%zu files, %.1f files/s, %s left", done_, total_, rate, left);
        std::fflush(stderr);
        drawn_ = true;
    }
    size_t total_, done_ = 0;
    bool shown_, drawn_ = false;
    Clock::time_point start_;
};

}  // namespace

std::string BatchOutputPath(const BatchRequest &request, const std::string &input) {
    std::string name = BaseName(input);
    if (!request.extension.empty()) {
        size_t dot = name.find_last_of('.');
        // Only the last extension is replaced: with "png", "a/photo.tar.gz" becomes
        // "photo.tar.png". A dot in first place is part of the name, so ".scan" becomes
        // ".scan.png".
        if (dot != std::string::npos && dot > 0) name.resize(dot);
        name += "." + request.extension;
    }
    return request.outDir + (request.outDir.empty() || request.outDir.back() == '/' ? "" : "/") + name;
}

int RunBatch(const BatchRequest &request,
             const std::function<int(const std::string &input, const std::string &out)> &convertOne) {
    struct stat folder;
    if (::stat(request.outDir.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
        std::fprintf(stderr, "q9img convert: %s: not a folder to write into\n", request.outDir.c_str());
        return 1;
    }
    const size_t count = request.inputs.size();
    std::vector<std::string> outputs(count), refusals(count);
    std::set<std::string> taken;
    for (size_t i = 0; i < count; ++i) {
        const std::string &input = request.inputs[i];
        // Names are compared before any work starts, as parallel workers would otherwise write the
        // same file: with "bmp", a/x.jpg and b/x.png both give x.bmp, and the first input listed
        // keeps it.
        outputs[i] = BatchOutputPath(request, input);
        if (input == "-")
            refusals[i] = "-: standard input cannot be one of many inputs";
        else if (!taken.insert(outputs[i]).second)
            refusals[i] = input + ": " + outputs[i] + " is the output of an earlier input too; not converted";
    }

    unsigned jobs = request.jobs;
    if (jobs == 0) {
        long cores = sysconf(_SC_NPROCESSORS_ONLN);
        jobs = cores > 0 ? unsigned(cores) : 1;
    }
    if (jobs > count) jobs = unsigned(count ? count : 1);

    // The next file to take, shared by the workers.
    void *shared =
        mmap(nullptr, sizeof(std::atomic<uint32_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        std::fprintf(stderr, "q9img convert: cannot start the workers: %s\n", std::strerror(errno));
        return 1;
    }
    // The counter must live in the shared mapping: after fork, ordinary memory is a private copy,
    // and every worker would count from 0 and convert every file.
    auto *next = new (shared) std::atomic<uint32_t>(0);
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        std::fprintf(stderr, "q9img convert: cannot start the workers: %s\n", std::strerror(errno));
        munmap(shared, sizeof *next);
        return 1;
    }
    // Whatever is still buffered here would be copied into each child and printed again by it.
    std::fflush(stdout);
    std::fflush(stderr);
    std::vector<pid_t> workers;
    for (unsigned w = 0; w < jobs; ++w) {
        pid_t pid = fork();
        if (pid == 0) {
            ::close(pipeEnds[0]);
            // Work never returns, so a child cannot run on into the loop and fork workers of its
            // own.
            Work(request, outputs, refusals, next, pipeEnds[1], convertOne);
        }
        if (pid < 0) {
            if (workers.empty()) {
                std::fprintf(stderr, "q9img convert: cannot start the workers: %s\n", std::strerror(errno));
                ::close(pipeEnds[0]);
                ::close(pipeEnds[1]);
                munmap(shared, sizeof *next);
                return 1;
            }
            break;  // fewer workers than asked for still do every file
        }
        workers.push_back(pid);
    }
    ::close(pipeEnds[1]);

    Progress progress(count, !request.quiet && isatty(STDERR_FILENO));
    progress.Done(0);
    std::vector<bool> reported(count, false);
    size_t done = 0, failed = 0;
    ResultHead head;
    // The end of the pipe comes only when all workers have exited and the parent has closed its
    // own write end; with that left open this read would wait forever.
    while (ReadAll(pipeEnds[0], &head, sizeof head)) {
        std::string message(head.messageBytes, '\0');
        if (head.index >= count || head.messageBytes > MESSAGE_LIMIT ||
            (head.messageBytes && !ReadAll(pipeEnds[0], &message[0], message.size())))
            break;
        reported[head.index] = true;
        ++done;
        if (head.status != 0) {
            ++failed;
            progress.Message(message.empty() ? request.inputs[head.index] + ": not converted" : message);
        }
        progress.Done(done);
    }
    ::close(pipeEnds[0]);
    // After an early break some workers may still be running. With the read end closed their next
    // write fails instead of blocking on a full pipe, so these waits come to an end.
    for (pid_t pid : workers) {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }
    munmap(shared, sizeof *next);
    // A worker that died took the file it was converting with it.
    for (size_t i = 0; i < count; ++i)
        if (!reported[i]) {
            ++failed;
            progress.Message(request.inputs[i] + ": not converted: the worker converting it ended unexpectedly");
        }
    progress.Clear();
    std::fprintf(stderr, "converted %zu of %zu files", count - failed, count);
    if (failed) std::fprintf(stderr, "; %zu failed", failed);
    std::fputs("\n", stderr);
    return failed ? 1 : 0;
}

}  // namespace q9cli
