// Printing to a real CUPS queue: a private scheduler, started by the test in
// a folder of its own (its own configuration, a local socket, no network),
// with a queue whose backend files each job it is sent; jobs printed through
// the library and through q9img print --printer arrive there as the PDF
// document the printer made.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "pdf_peers.h"
#include "q9test.h"

using namespace q9test;

namespace {

// A cupsd of the test's own, stopped (and its folder removed) whatever
// happens: by the destructor, or by the kernel when the test process dies.
class PrivateScheduler {
public:
    PrivateScheduler() {
        root_ = dir_.File("cups");
        out_ = root_ + "/out";
        for (const char *sub :
             {"", "/root", "/spool", "/tmp", "/cache", "/state", "/out", "/log", "/bin", "/bin/backend"})
            mkdir((root_ + sub).c_str(), 0755);
        chmod(dir_.path().c_str(), 0755);
        chmod((root_ + "/tmp").c_str(), 01777);
        // Filters and the rest of the scheduler's programs are the system's;
        // the backend is ours: it files each job's document as job-ID.pdf.
        RunCommand("for d in /usr/lib/cups/*; do [ \"$(basename \"$d\")\" = backend ] || ln -s \"$d\" " +
                   ShellQuote(root_ + "/bin/") + "; done");
        WriteFileText(root_ + "/bin/backend/q9out",
                      "#!/bin/sh\n"
                      "if [ $# -eq 0 ]; then echo 'file q9out \"Unknown\" \"q9img test output\"'; exit 0; fi\n"
                      "folder=${DEVICE_URI#q9out:}\n"
                      "if [ -n \"$6\" ]; then cat \"$6\"; else cat; fi > \"$folder/.job-$1\" &&\n"
                      "  mv \"$folder/.job-$1\" \"$folder/job-$1.pdf\"\n");
        chmod((root_ + "/bin/backend/q9out").c_str(), 0755);
        socket_ = root_ + "/cups.sock";
        WriteFileText(root_ + "/root/cupsd.conf", "Listen " + socket_ +
                                                      "\nLogLevel info\nWebInterface No\nBrowsing No\n"
                                                      "DefaultAuthType None\n"
                                                      "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                                      "<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                                                      "    Allow all\n  </Limit>\n</Policy>\n");
        // As root the scheduler runs its filters and backends as lp.
        bool root = geteuid() == 0;
        if (root) chown(out_.c_str(), 7, 7);
        WriteFileText(root_ + "/root/cups-files.conf",
                      "ServerRoot " + root_ + "/root\nRequestRoot " + root_ + "/spool\nTempDir " + root_ +
                          "/tmp\nCacheDir " + root_ + "/cache\nStateDir " + root_ + "/state\nServerBin " + root_ +
                          "/bin\nDataDir /usr/share/cups\nAccessLog " + root_ + "/log/access_log\nErrorLog " + root_ +
                          "/log/error_log\nPageLog " + root_ + "/log/page_log\n" +
                          (root ? "User lp\nGroup lp\nSystemGroup root\n" : ""));
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", (root_ + "/root/cupsd.conf").c_str(), "-s",
                  (root_ + "/root/cups-files.conf").c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100 && !Ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        setenv("CUPS_SERVER", socket_.c_str(), 1);
    }
    ~PrivateScheduler() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
        }
        unsetenv("CUPS_SERVER");
    }
    bool Ready() const {
        struct stat info;
        return pid_ > 0 && stat(socket_.c_str(), &info) == 0;
    }
    // Runs a CUPS client command against this scheduler.
    int Client(const std::string &command, std::string *output = nullptr) const {
        return RunCommand("CUPS_SERVER=" + ShellQuote(socket_) + " " + command + " 2>&1", output);
    }
    bool AddQueue(const std::string &name) const {
        return Client("lpadmin -p " + name + " -E -v q9out:" + ShellQuote(out_) + " -m raw") == 0;
    }
    // The document job `id` arrived as, once the job has completed.
    std::string WaitForJob(unsigned id) const {
        std::string path = out_ + "/job-" + std::to_string(id) + ".pdf";
        for (int i = 0; i < 200; ++i) {
            struct stat info;
            if (stat(path.c_str(), &info) == 0) return path;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "";
    }
    std::string Log() const { return ReadFileText(root_ + "/log/error_log"); }

private:
    TempDir dir_;
    std::string root_, out_, socket_;
    pid_t pid_ = -1;
};

bool HaveScheduler() { return access("/usr/sbin/cupsd", X_OK) == 0 && HaveTool("lpadmin"); }

// A 300 dpi page of each kind of image the printer stores differently: a
// bilevel page (Group 4), a palette image (Flate) and a photo (Flate).
void PrintedJobOf(HDC dc, const std::vector<TestDib> &dibs) {
    EXPECT_EQ(Escape(dc, STARTDOC, 9, "cups test", nullptr), 1);
    int y = 100;
    for (const TestDib &dib : dibs) {
        const BITMAPINFOHEADER &h = dib.header()->bmiHeader;
        EXPECT_EQ(StretchDIBits(dc, 100, y, h.biWidth, h.biHeight, 0, 0, h.biWidth, h.biHeight, dib.bits.data(),
                                dib.header(), DIB_RGB_COLORS, SRCCOPY),
                  h.biHeight);
        y += h.biHeight + 50;
    }
}

TEST(CupsPrinting, JobsReachTheQueueWholeThroughTheLibraryAndTheCommand) {
    if (!HaveScheduler()) GTEST_SKIP() << "cupsd is not installed";
    PrivateScheduler cups;
    ASSERT_TRUE(cups.Ready()) << cups.Log();
    ASSERT_TRUE(cups.AddQueue("q9test")) << cups.Log();

    auto text = [](int x, int y) { return uint32_t(((x / 20) ^ (y / 15)) & 1); };
    auto photo = [](int x, int y) { return uint32_t((x / 8 * 30) << 16 | (y / 8 * 40) << 8 | 0x80); };
    std::vector<TestDib> dibs = {MakeDib(1, 200, 120, text, {0xFFFFFF, 0x000000}), MakeDib(24, 64, 48, photo)};
    HDC dc = CreateDCA("CUPS", "A4 300", "q9test", nullptr);
    ASSERT_NE(dc, 0u);
    PrintedJobOf(dc, dibs);
    ASSERT_EQ(Escape(dc, ENDDOC, 0, nullptr, nullptr), 1);
    DWORD id = q9win_GetPrinterJobId();
    ASSERT_GT(id, 0u);
    DeleteDC(dc);
    std::string arrived = cups.WaitForJob(id);
    ASSERT_NE(arrived, "") << cups.Log();
    EXPECT_TRUE(PdfChecks(arrived));
    std::vector<PdfPageSize> sizes = PdfPageSizes(arrived);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_NEAR(sizes[0].width, 595.28, 0.5);  // A4
    RgbPixels page = RenderPdfPage(arrived, 1, 300);
    EXPECT_TRUE(PageShows(page, {{100, 100, 200, 120, DibPixels(1, 200, 120, text, {0xFFFFFF, 0x000000})},
                                 {100, 270, 64, 48, DibPixels(24, 64, 48, photo)}}));
    std::vector<PdfImage> images = PdfImages(arrived);
    ASSERT_EQ(images.size(), 2u);

    // The command: q9img print --printer QUEUE reports the job it sent.
    std::string output;
    std::string command = ShellQuote(std::string(Q9_BINARY_DIR) + "/bin/q9img") + " print " +
                          ShellQuote(std::string(Q9_SOURCE_DIR) + "/samples/sample.bmp") + " --printer q9test";
    ASSERT_EQ(cups.Client(command, &output), 0) << output;
    size_t at = output.find("job=");
    ASSERT_NE(at, std::string::npos) << output;
    std::string second = cups.WaitForJob(unsigned(std::stoul(output.substr(at + 4))));
    ASSERT_NE(second, "") << cups.Log();
    EXPECT_EQ(PdfPageSizes(second).size(), 1u);
    std::string info;
    RunCommand("pdfinfo " + ShellQuote(second), &info);
    EXPECT_NE(info.find("Title:           sample.bmp"), std::string::npos) << info;
}

// A queue that rejects jobs, one that is stopped and one that does not exist
// fail the job's end with the scheduler's reason; nothing is held back.
TEST(CupsPrinting, AQueueThatWillNotPrintFailsTheJobsEndWithTheReason) {
    if (!HaveScheduler()) GTEST_SKIP() << "cupsd is not installed";
    PrivateScheduler cups;
    ASSERT_TRUE(cups.Ready()) << cups.Log();
    ASSERT_TRUE(cups.AddQueue("rejecting") && cups.AddQueue("stopped")) << cups.Log();
    ASSERT_EQ(cups.Client("cupsreject rejecting"), 0);
    ASSERT_EQ(cups.Client("cupsdisable stopped"), 0);
    struct Case {
        const char *queue, *reason;
    } cases[] = {
        {"rejecting", "rejecting: the CUPS queue rejecting refused the job"},
        {"stopped", "stopped: the CUPS queue stopped is stopped"},
        {"absent", "absent: no CUPS queue named absent"},
    };
    TestDib dib = MakeDib(24, 8, 8, [](int x, int y) { return uint32_t(x * y); });
    for (const Case &c : cases) {
        HDC dc = CreateDCA("CUPS", "Letter", c.queue, nullptr);
        ASSERT_NE(dc, 0u);
        PrintedJobOf(dc, {dib});
        EXPECT_EQ(Escape(dc, ENDDOC, 0, nullptr, nullptr), SP_ERROR) << c.queue;
        char reason[512] = "";
        EXPECT_TRUE(q9win_GetPrinterFailure(reason, sizeof reason));
        EXPECT_EQ(std::string(reason).rfind(c.reason, 0), 0u) << reason;
        EXPECT_EQ(q9win_GetPrinterJobId(), 0u);
        DeleteDC(dc);
    }
    std::string jobs;
    cups.Client("lpstat -o", &jobs);
    EXPECT_EQ(jobs, "");
}

}  // namespace
