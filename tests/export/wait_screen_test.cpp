// The wait window as a user sees it, read from the screen outside the viewer's
// process. A real X server (Xvfb) of the test's own runs a window manager and
// the viewer's side of the test (wait_screen_driver): the real main window and
// export dialog start a Windows Media export while the window manager is slow
// to put the new window on screen, as on a machine too loaded for it to do so
// for seconds. While the stand-in TOWMV holds the viewer's thread, a picture
// of the whole screen must show the wait window teal, with its text.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "wait_window_look.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The wait window's label inside the window, in pixels (its design place in
// twips, 15 to a pixel).
const QRect kLabel(480 / 15, 480 / 15, 2895 / 15, 345 / 15);

// Looks for `done` every few milliseconds until it holds; `limit` only ends a
// hang. Returns done().
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return done();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A program the test started: let go on (should the test hold it), ended and
// waited for however the test ends.
struct Program : QProcess {
    ~Program() override {
        if (state() == QProcess::NotRunning) return;
        ::kill(static_cast<pid_t>(processId()), SIGCONT);
        // Asked first: the X server removes its socket and lock file itself.
        terminate();
        if (waitForFinished(10000)) return;
        kill();
        waitForFinished(60000);
    }
    // Without an event loop, QProcess learns of the end only when asked.
    bool running() { return state() != QProcess::NotRunning && !waitForFinished(0); }
    void hold() { ::kill(static_cast<pid_t>(processId()), SIGSTOP); }
    void letGo() { ::kill(static_cast<pid_t>(processId()), SIGCONT); }
};

// The test's own folder, removed however the test ends; declared before the
// programs that use it, so it goes after them.
struct Folder {
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "quarrow-wait-screen-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("no folder for the test");
        path = pattern;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    fs::path path;
};

// The test's connection to its X server.
struct Connection {
    ~Connection() {
        if (c) xcb_disconnect(c);
    }
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;

    xcb_atom_t atom(const char* name) const {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
            &std::free);
        return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    // A window manager says it runs by this property on the root window.
    bool windowManagerRuns() const {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
            xcb_get_property_reply(
                c, xcb_get_property(c, 0, root, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1), nullptr),
            &std::free);
        return r && xcb_get_property_value_length(r.get()) == 4;
    }
    bool viewable(xcb_window_t w) const {
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> r(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr), &std::free);
        return r && r->map_state == XCB_MAP_STATE_VIEWABLE;
    }
    // Where the window lies on the screen; empty when it is gone.
    QRect placeOf(xcb_window_t w) const {
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr), &std::free);
        std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> t(
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr), &std::free);
        if (!g || !t) return {};
        return QRect(t->dst_x, t->dst_y, g->width, g->height);
    }
    // The whole screen as the server shows it.
    QImage screen() const {
        const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> r(
            xcb_get_image_reply(c,
                                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, s->width_in_pixels,
                                              s->height_in_pixels, ~0u),
                                nullptr),
            &std::free);
        // The server below is started with 24-bit colour: 32 bits a pixel, x8r8g8b8.
        const size_t bytes = size_t{s->width_in_pixels} * s->height_in_pixels * 4;
        if (!r || r->depth != 24 || size_t(xcb_get_image_data_length(r.get())) != bytes) return {};
        QImage shot(s->width_in_pixels, s->height_in_pixels, QImage::Format_RGB32);
        std::memcpy(shot.bits(), xcb_get_image_data(r.get()), bytes);
        return shot;
    }
};

// Starts an X server on a display number it takes free itself, and connects
// to it. Returns the display's name, "" when it did not start.
std::string startServer(Program& server, Connection& x) {
    server.setProgram("Xvfb");
    // The number comes on the server's output once it takes connections.
    server.setArguments({"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.start();
    if (!server.waitForStarted(60000)) return {};
    QByteArray out;
    while (!out.contains('\n') && server.waitForReadyRead(60000)) out += server.readAllStandardOutput();
    bool ok = false;
    const int number = out.trimmed().toInt(&ok);
    if (!ok) return {};
    std::string display = ":";
    display += std::to_string(number);
    x.c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(x.c)) return {};
    x.root = xcb_setup_roots_iterator(xcb_get_setup(x.c)).data->root;
    return display;
}

// A window manager of the test's own, on the test's connection: it puts each
// window it is asked to map into a frame of its own and maps the window
// before the frame, as a reparenting window manager may. While held it leaves
// the frames unmapped: the window is mapped, and yet not on screen.
class FramesLate {
public:
    explicit FramesLate(const Connection& x) : x_(x) {}

    // False when another window manager runs.
    bool start() {
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_generic_error_t* e = xcb_request_check(
            x_.c, xcb_change_window_attributes_checked(x_.c, x_.root, XCB_CW_EVENT_MASK, &mask));
        std::free(e);
        return e == nullptr;
    }
    void hold() { held_ = true; }
    void letGo() {
        held_ = false;
        for (xcb_window_t f : waiting_) xcb_map_window(x_.c, f);
        waiting_.clear();
        xcb_flush(x_.c);
    }
    // Answers what the clients asked for since the last call.
    void serve() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(x_.c)) {
            switch (e->response_type & 0x7f) {
            case XCB_MAP_REQUEST: frame(reinterpret_cast<xcb_map_request_event_t*>(e)->window); break;
            case XCB_CONFIGURE_REQUEST: configure(*reinterpret_cast<xcb_configure_request_event_t*>(e)); break;
            default: break;
            }
            std::free(e);
        }
        xcb_flush(x_.c);
    }

private:
    void frame(xcb_window_t w) {
        const QRect at = x_.placeOf(w);
        const xcb_window_t f = xcb_generate_id(x_.c);
        xcb_create_window(x_.c, XCB_COPY_FROM_PARENT, f, x_.root, static_cast<int16_t>(at.x()),
                          static_cast<int16_t>(at.y()), static_cast<uint16_t>(at.width()),
                          static_cast<uint16_t>(at.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_reparent_window(x_.c, w, f, 0, 0);
        frames_.push_back({w, f});
        xcb_map_window(x_.c, w);
        if (held_)
            waiting_.push_back(f);
        else
            xcb_map_window(x_.c, f);
    }
    // Size goes to the window and its frame, place to the frame.
    void configure(const xcb_configure_request_event_t& r) {
        xcb_window_t f = 0;
        for (const auto& [w, fr] : frames_)
            if (w == r.window) f = fr;
        std::vector<uint32_t> place, size;
        uint16_t placeMask = 0, sizeMask = 0;
        if (r.value_mask & XCB_CONFIG_WINDOW_X) placeMask |= XCB_CONFIG_WINDOW_X, place.push_back(uint32_t(r.x));
        if (r.value_mask & XCB_CONFIG_WINDOW_Y) placeMask |= XCB_CONFIG_WINDOW_Y, place.push_back(uint32_t(r.y));
        if (r.value_mask & XCB_CONFIG_WINDOW_WIDTH) sizeMask |= XCB_CONFIG_WINDOW_WIDTH, size.push_back(r.width);
        if (r.value_mask & XCB_CONFIG_WINDOW_HEIGHT) sizeMask |= XCB_CONFIG_WINDOW_HEIGHT, size.push_back(r.height);
        if (sizeMask) xcb_configure_window(x_.c, r.window, sizeMask, size.data());
        if (f && sizeMask) xcb_configure_window(x_.c, f, sizeMask, size.data());
        if (placeMask) xcb_configure_window(x_.c, f ? f : r.window, placeMask, place.data());
    }

    const Connection& x_;
    bool held_ = false;
    std::vector<std::pair<xcb_window_t, xcb_window_t>> frames_;  // window, its frame
    std::vector<xcb_window_t> waiting_;                          // frames to map when let go
};

class WaitWindowOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_symlink(PROBE_LIBRARY, folder.path / "libreelkit.so");
        display = startServer(server, x);
        ASSERT_FALSE(display.empty()) << "Xvfb did not start (scripts/setup.sh test installs it): "
                                      << server.errorString().toStdString()
                                      << server.readAllStandardError().toStdString();
        env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(display));
        env.insert("QT_QPA_PLATFORM", "xcb");
        // The display has no session bus: its programs neither reach the
        // user's own nor go looking for one on the display (libdbus's
        // autolaunch), which leaves a read buffer behind in the viewer.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    }

    bool exists(const char* name) const { return fs::exists(folder.path / name); }
    bool viewerRuns() { return viewer.running(); }

    // Starts the viewer's side and brings it to the export dialog.
    void startViewer() {
        viewer.setProcessEnvironment(env);
        viewer.setProcessChannelMode(QProcess::ForwardedChannels);
        viewer.start(WAIT_SCREEN_DRIVER, {QString::fromStdString(folder.path.string())});
        ASSERT_TRUE(viewer.waitForStarted(60000));
        ASSERT_TRUE(waitFor([&] { return serve(), exists("ready") || !viewerRuns(); }, 120s) && viewerRuns())
            << "the viewer did not come to its export dialog";
    }

    // Presses Export with the window manager held: from then until the export
    // has taken the thread, or for three seconds, it puts no new window on
    // screen, however long the viewer waits. Then looks at the screen while
    // TOWMV holds the thread, and lets the viewer end.
    void exportWhileHeld(const std::function<void()>& hold, const std::function<void()>& letGo) {
        hold();
        std::ofstream(folder.path / "go").close();
        waitFor([&] { return serve(), exists("started") || !viewerRuns(); }, 3s);
        letGo();
        ASSERT_TRUE(waitFor([&] { return serve(), exists("started") || !viewerRuns(); }, 120s) && exists("started"))
            << "the export never reached TOWMV";
        xcb_window_t wait = 0;
        std::ifstream(folder.path / "started") >> wait;
        ASSERT_NE(wait, 0u);

        // A window put on screen only now has had no paint; seen from here it
        // stays as it is until TOWMV lets go.
        EXPECT_TRUE(waitFor([&] { return serve(), x.viewable(wait); }, 60s)) << "the wait window never came on screen";
        const QRect place = x.placeOf(wait);
        const QImage shot = x.screen();
        ASSERT_FALSE(shot.isNull());
        EXPECT_EQ(place.size(), QSize(3915 / 15, 1290 / 15));
        const exptest::WaitWindowLook look = exptest::lookOfWaitWindow(shot, place, kLabel);
        EXPECT_TRUE(look.showsTextOnTeal()) << look;
        if (!look.showsTextOnTeal()) {
            const fs::path kept = fs::current_path() / ("wait_screen_" + std::to_string(::getpid()) + ".png");
            shot.save(QString::fromStdString(kept.string()), "PNG");
            ADD_FAILURE() << "the screen is kept in " << kept;
        }

        std::ofstream(folder.path / "release").close();
        ASSERT_TRUE(waitFor([&] { return serve(), !viewerRuns(); }, 120s)) << "the viewer did not end after the export";
        EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(viewer.exitCode(), 0) << "the export did not end cleanly (see the driver's output)";
    }

    void serve() {
        if (frames) frames->serve();
    }

    const Folder folder;
    Program server, wm, viewer;  // the viewer ends first, the server last
    Connection x;
    std::string display;
    QProcessEnvironment env;
    std::unique_ptr<FramesLate> frames;
};

// openbox stands still (stopped) while the wait window is to be mapped: a
// window manager too busy to map it.
TEST_F(WaitWindowOnScreen, ItsTextIsOnTheScreenBeforeTheExportTakesTheThreadHoweverLateTheWindowManagerMapsIt) {
    wm.setProcessEnvironment(env);
    wm.start("openbox", {"--sm-disable"});
    ASSERT_TRUE(wm.waitForStarted(60000)) << "openbox did not start (scripts/setup.sh test installs it)";
    ASSERT_TRUE(waitFor([&] { return x.windowManagerRuns() || !wm.running(); }, 60s) && wm.running())
        << "openbox does not manage the screen: " << wm.readAllStandardError().toStdString();
    startViewer();
    exportWhileHeld([&] { wm.hold(); }, [&] { wm.letGo(); });
}

// The wait window is mapped into a frame that stays unmapped for a while:
// mapped, it is not yet on screen, and a paint now would be lost.
TEST_F(WaitWindowOnScreen, ItsTextIsOnTheScreenBeforeTheExportTakesTheThreadWhenItsFrameIsMappedAfterIt) {
    frames = std::make_unique<FramesLate>(x);
    ASSERT_TRUE(frames->start());
    startViewer();
    exportWhileHeld([&] { frames->hold(); }, [&] { frames->letGo(); });
}

}  // namespace
