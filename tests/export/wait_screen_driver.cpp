// Not a test by itself: the viewer's side of the on-screen wait-window test
// (wait_screen_test.cpp), run in a process of its own on the display the test
// made. It opens a clip in the real main window, sets up a 200-frame Windows
// Media export in the real export dialog (its file dialogs scripted) and,
// once the test says "go", presses Export. REELKIT in its program folder is
// the stand-in whose TOWMV calls the hook below: it tells the test the export
// has taken the thread (the file "started", holding the wait window's window
// id) and holds the thread until the test has looked at the screen (the file
// "release").
//
//   wait_screen_driver <program folder>
//
// Exit code 0 when TOWMV ran once and the export ended without a box.
#include <dlfcn.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "form1.h"
#include "kvr_fixture.h"
#include "qt_pool.h"
#include "scripted_modal.h"

namespace {

namespace fs = std::filesystem;

fs::path g_folder;
quarrow::Form1* g_form = nullptr;
int g_calls = 0;

// A file made whole at once: the test never reads one half written.
bool writeWhole(const fs::path& path, const std::string& text) {
    const fs::path part = path.string() + ".part";
    {
        std::ofstream out(part, std::ios::trunc);
        out << text;
        if (!out) return false;
    }
    std::error_code ec;
    fs::rename(part, path, ec);
    return !ec;
}

// The stand-in TOWMV: holds the thread, as the real one does while it
// writes the video, until the test releases it; two minutes end a test
// that died meanwhile.
int32_t HoldingTowmv(const char*, const char*, int32_t, int32_t, int32_t, int32_t, int32_t) {
    ++g_calls;
    const auto id = static_cast<unsigned long long>(g_form->Export.wait.widget()->winId());
    if (!writeWhole(g_folder / "started", std::to_string(id))) return 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!fs::exists(g_folder / "release") && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 1;
}

// Runs the events, sleeping between them, until `done` holds or `limit` passes.
bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    QTimer wake;
    wake.start(10);
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

int fail(const char* what) {
    std::fprintf(stderr, "wait_screen_driver: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return fail("usage: wait_screen_driver <program folder>");
    g_folder = argv[1];
    QApplication app(argc, argv);
    qtk::setProgramFolder(g_folder.string());
    qtk::ScriptedModalScope modal;

    void* probe = ::dlopen((g_folder / "libreelkit.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!probe) return fail(::dlerror());
    using Hook = int32_t (*)(const char*, const char*, int32_t, int32_t, int32_t, int32_t, int32_t);
    auto setHook = reinterpret_cast<void (*)(Hook)>(::dlsym(probe, "probe_set_hook"));
    if (!setHook) return fail("REELKIT in the program folder is not the stand-in");
    setHook(&HoldingTowmv);

    kvrfix::SceneOptions scene;
    scene.width = 160;
    scene.height = 120;
    scene.frames = 30;
    kvrfix::ClipOptions clip;
    clip.width = 160;
    clip.height = 120;
    const std::string clipPath = (g_folder / "clip.kvr").string();
    kvrfix::writeFile(clipPath, kvrfix::buildClip(kvrfix::renderFrames(scene), clip).bytes);

    int rc = 0;
    {
        quarrow::Form1 form;
        g_form = &form;
        form.show();
        modal->answerOpen(clipPath);
        form.imgFile_Click();
        if (!form.st.window.AviLoaded) return fail("the clip did not open");
        form.imgSave.onClick();
        quarrow::frmExportVideo& dialog = form.Export.exportVideo;
        dialog.optSave200WMV.setValue(true);
        modal->answerSave((g_folder / "v.wmv").string());
        dialog.cmdChageSaveAddr.click();
        // As a user sees it before pressing Export.
        if (!dialog.paintOnScreen(std::chrono::seconds(60))) return fail("the export dialog never came on screen");

        if (!writeWhole(g_folder / "ready", "")) return fail("cannot write to the program folder");
        if (!runUntil([] { return fs::exists(g_folder / "go"); }, std::chrono::seconds(120)))
            return fail("the test never said go");
        dialog.cmdExportFile.click();
        if (!runUntil([&] { return !form.Export.wait.loaded() && !dialog.loaded(); }, std::chrono::seconds(180)))
            rc = fail("the export did not end");
        else if (g_calls != 1)
            rc = fail("TOWMV did not run once");
        for (const qtk::ShownBox& box : modal->boxes()) {
            std::fprintf(stderr, "box: %s\n", box.text.c_str());
            rc = 1;
        }
        qtk::unloadAllForms();
        g_form = nullptr;
    }
    ::dlclose(probe);
    // The main window scales its pictures on Qt's pool threads.
    if (!quarrow_test::endQtPoolThreads()) rc = fail("Qt's pool threads did not end");
    return rc;
}
