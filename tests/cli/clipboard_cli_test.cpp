// q9img copy and q9img paste under a private X server, with xclip as the
// other program.
#include <signal.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "run_q9img.h"
#include "x_server.h"

using namespace q9clitest;
using namespace q9test;

namespace {

// An X selection is held by a living client, not stored by the server, so both pastes can succeed
// only while some process left behind by the finished copy command still answers.
TEST(ClipboardCommands, CopyServesInTheBackgroundUntilAnotherProgramCopiesAndPasteTakesIt) {
    XServer server;
    Q9_START_X_SERVER(server);
    TempDir dir;
    // Taken before a clipboard client has started, so that the wait below can count relative to
    // it.
    const int before = server.ClientCount();
    Result copied = RunQ9img("copy " + Q(SAMPLE));
    ASSERT_EQ(copied.status, 0) << copied.err;
    // Another program pastes what the background process serves.
    std::string bmp = dir.File("xclip.bmp");
    ASSERT_EQ(RunCommand("xclip -selection clipboard -t image/bmp -o > " + Q(bmp)), 0);
    RgbPixels want = ReadRgbFile(SAMPLE);
    EXPECT_EQ(ReadRgbFile(bmp), want);
    // And so does q9img paste, as PNG here (the format of the name).
    std::string png = dir.File("pasted.png");
    Result pasted = RunQ9img("paste " + Q(png));
    ASSERT_EQ(pasted.status, 0) << pasted.err;
    RgbPixels got = ReadRgbFile(png);
    EXPECT_EQ(got, want) << FirstDifference(got, want);

    // Another program copies: the background process ends.
    ASSERT_EQ(RunCommand("echo words | xclip -selection clipboard -i > /dev/null"), 0);
    int now = 0;
    // Leaves early once the count fits, and gives up after 50 sleeps of 50 ms, about 2.5 s. If
    // before were 1, xclip and a q9img process still alive would make 3, and the wait ends at 2.
    for (int i = 0; i < 50 && (now = server.ClientCount()) != before + 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(now, before + 1) << "only xclip is left serving";
    // The clipboard now holds only text, so paste must fail and its message must list a target
    // that xclip does offer.
    Result refused = RunQ9img("paste " + Q(dir.File("text.bmp")));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("no image"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("UTF8_STRING"), std::string::npos) << refused.err;
}

TEST(ClipboardCommands, WithoutADisplayBothSaySoAndFail) {
    for (const char *command : {"copy ", "paste "}) {
        Result r = RunQ9imgAs("env -u DISPLAY", std::string(command) + Q(SAMPLE));
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_NE(r.err.find("no X display"), std::string::npos) << r.err;
    }
    // Here DISPLAY is set but is expected to lead to no server, which must give a different
    // message from the unset variable above.
    Result r = RunQ9imgAs("DISPLAY=:9876", "copy " + Q(SAMPLE));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot be reached"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// A clipboard manager of the test's own: it owns CLIPBOARD_MANAGER and, asked
// to SAVE_TARGETS, takes the owner's targets and its image/bmp, then says it
// is done.  What it took, and whether it was asked.
struct Manager {
    // The test must connect this and create the window before it calls any method, and must
    // disconnect it itself, as the struct has no destructor.
    xcb_connection_t *c = nullptr;
    xcb_window_t window = 0;
    bool asked = false;
    std::vector<std::string> targets;
    std::vector<uint8_t> bmp;

    // Waits for the server's answer. The 0 asks for the atom to be created if it does not exist
    // yet, and a failed reply yields atom 0.
    xcb_atom_t Atom(const char *name) {
        xcb_intern_atom_reply_t *r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        xcb_atom_t atom = r ? r->atom : 0;
        free(r);
        return atom;
    }
    // The next event of a type, within seconds.
    xcb_generic_event_t *Next(uint8_t type, int seconds) {
        // Events of other types met on the way are freed and lost, so callers must wait for events
        // in the order they will arrive. The caller frees the event returned; a timeout gives
        // nullptr.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            while (xcb_generic_event_t *e = xcb_poll_for_event(c)) {
                // The top bit marks an event sent by another client. A selection owner's notify
                // arrives as 31 + 128 = 159, and the mask brings it back to 31.
                if ((e->response_type & 0x7F) == type) return e;
                free(e);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return nullptr;
    }
    // Asks the clipboard's owner to put its data on our window as a property, then reads that.
    // With no answer within 3 seconds the result is empty and *type keeps its old value.
    std::vector<uint8_t> Convert(xcb_atom_t target, xcb_atom_t *type) {
        xcb_atom_t property = Atom("MANAGER_TAKES");
        xcb_convert_selection(c, window, Atom("CLIPBOARD"), target, property, XCB_CURRENT_TIME);
        xcb_flush(c);
        std::vector<uint8_t> out;
        xcb_generic_event_t *e = Next(XCB_SELECTION_NOTIFY, 3);
        if (!e) return out;
        free(e);
        // The 1 deletes the property once it is read to its end, so the next call can reuse the
        // same name. The length counts 4-byte units.
        xcb_get_property_reply_t *p = xcb_get_property_reply(
            c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 24), nullptr);
        if (p) {
            *type = p->type;
            auto *v = static_cast<uint8_t *>(xcb_get_property_value(p));
            out.assign(v, v + xcb_get_property_value_length(p));
        }
        free(p);
        return out;
    }
    void Serve() {
        xcb_generic_event_t *e = Next(XCB_SELECTION_REQUEST, 20);
        if (!e) return;
        // Copied out because the event is freed here while its fields are still needed for the
        // reply at the end.
        auto request = *reinterpret_cast<xcb_selection_request_event_t *>(e);
        free(e);
        asked = request.target == Atom("SAVE_TARGETS");
        xcb_atom_t type = 0;
        std::vector<uint8_t> list = Convert(Atom("TARGETS"), &type);
        // TARGETS is a list of 4-byte atoms: 12 bytes give three names, at 0, 4 and 8, and an
        // incomplete tail is skipped.
        for (size_t i = 0; i + 4 <= list.size(); i += 4) {
            xcb_atom_t atom;
            memcpy(&atom, list.data() + i, 4);
            xcb_get_atom_name_reply_t *n = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr);
            if (n) targets.emplace_back(xcb_get_atom_name_name(n), size_t(xcb_get_atom_name_name_length(n)));
            free(n);
        }
        // Must come before the notify below: once told that the saving is done, the owner may
        // exit, and its data goes with it.
        bmp = Convert(Atom("image/bmp"), &type);
        xcb_selection_notify_event_t done{};
        done.response_type = XCB_SELECTION_NOTIFY;
        done.requestor = request.requestor;
        done.selection = request.selection;
        done.target = request.target;
        done.property = request.property;
        done.time = request.time;
        xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&done));
        xcb_flush(c);
    }
};

TEST(ClipboardCommands, AtItsEndCopyHandsTheImageToAClipboardManager) {
    XServer server;
    Q9_START_X_SERVER(server);
    Manager manager;
    manager.c = xcb_connect(server.Display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(manager.c));
    manager.window = xcb_generate_id(manager.c);
    xcb_create_window(manager.c, XCB_COPY_FROM_PARENT, manager.window,
                      xcb_setup_roots_iterator(xcb_get_setup(manager.c)).data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(manager.c, manager.window, manager.Atom("CLIPBOARD_MANAGER"), XCB_CURRENT_TIME);
    xcb_flush(manager.c);

    TempDir dir;
    std::string pidFile = dir.File("pid");
    // In front, in the background of the shell, ended by SIGTERM once it serves.
    ASSERT_EQ(RunCommand(Q(Q9IMG) + " copy --foreground " + Q(SAMPLE) + " > /dev/null 2>&1 & echo $! > " + Q(pidFile)),
              0);
    // An empty pid file would give 0, and kill with pid 0 signals the test's own process group,
    // hence the check that follows.
    pid_t copy = pid_t(std::atoi(ReadFileText(pidFile).c_str()));
    ASSERT_GT(copy, 0);
    std::string targets;
    // SIGTERM must not arrive before the image is offered, or there would be nothing to hand over.
    for (int i = 0; i < 100 && targets.find("image/bmp") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        RunCommand("xclip -selection clipboard -t TARGETS -o 2>/dev/null", &targets);
    }
    ASSERT_NE(targets.find("image/bmp"), std::string::npos);
    kill(copy, SIGTERM);
    manager.Serve();
    EXPECT_TRUE(manager.asked) << "asked to SAVE_TARGETS";
    EXPECT_NE(std::find(manager.targets.begin(), manager.targets.end(), "image/bmp"), manager.targets.end());
    std::string saved = dir.File("saved.bmp");
    WriteFileBytes(saved, manager.bmp);
    EXPECT_EQ(ReadRgbFile(saved), ReadRgbFile(SAMPLE));
    xcb_disconnect(manager.c);
}

}  // namespace
