// One playback tick (extract the next frame, load and paint it, and let the
// window repaint) for a 1280 x 720 clip, against the 30 ms between two ticks
// at the fastest speed. A ratio below 1 keeps the speed; above it, playback
// runs slower than its speed. Also prints a bare decode of the same frame.
// Run by hand: bench_playback_tick [ticks]
#include <QApplication>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "form1.h"
#include "kvr_fixture.h"
#include "scripted_modal.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

}  // namespace

int main(int argc, char** argv) {
    const int ticks = argc > 1 ? std::atoi(argv[1]) : 200;
    if (ticks < 1) {
        std::fprintf(stderr, "usage: bench_playback_tick [ticks]\n");
        return 2;
    }
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::string folder = (std::filesystem::temp_directory_path() / "quarrow-bench-tick-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return 1;
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);  // a lock of its own
    QApplication app(argc, argv);
    qtk::setProgramFolder(folder);

    kvrfix::SceneOptions scene;
    scene.width = 1280;
    scene.height = 720;
    scene.frames = 30;
    scene.quality = 85;
    scene.motionFrames = {5, 10, 15, 20, 25};
    const std::string clip = folder + "/bench.kvr";
    kvrfix::writeFile(clip, kvrfix::buildSceneClip(scene).bytes);

    int rc = 0;
    {
        qtk::ScriptedModalScope modal;
        modal->answerOpen(clip);
        quarrow::Form1 form;
        form.show();
        form.imgFile_Click();
        if (!form.st.window.AviLoaded) {
            std::fprintf(stderr, "the clip did not open\n");
            rc = 1;
        } else {
            for (int i = 0; i < 5; ++i) form.imgRightPlay_Click();  // 5X
            const double interval = form.tmrControlDisplay.interval();
            form.tmrControlDisplay.setEnabled(false);  // ticks are driven here, one after another

            // Warm-up, then the measured ticks; playback restarts when it ends.
            for (int i = 0; i < 10; ++i) form.tmrControlDisplay_Timer();
            double tickTotal = 0;
            for (int i = 0; i < ticks; ++i) {
                if (!form.st.form.PlayingForward) {
                    for (int k = 0; k < 5; ++k) form.imgRightPlay_Click();
                    form.tmrControlDisplay.setEnabled(false);
                }
                const auto t0 = Clock::now();
                form.tmrControlDisplay_Timer();
                QCoreApplication::processEvents();  // the repaint the screen needs
                tickTotal += ms(t0, Clock::now());
            }
            const double perTick = tickTotal / ticks;

            // Baseline in the same run: decoding the frame file alone.
            double decodeTotal = 0;
            for (int i = 0; i < ticks; ++i) {
                const auto t0 = Clock::now();
                const QImage img = qtk::readPictureFile(form.st.window.FramePicFile);
                decodeTotal += ms(t0, Clock::now());
                if (img.isNull()) rc = 1;
            }
            const double perDecode = decodeTotal / ticks;

            std::printf("playback tick, 1280 x 720, %d ticks\n", ticks);
            std::printf("  tick (extract, load, paint, repaint): %8.3f ms\n", perTick);
            std::printf("  interval at 5X:                       %8.3f ms\n", interval);
            std::printf("  ratio tick / interval:                %8.3f\n", perTick / interval);
            std::printf("  bare decode of the frame file:        %8.3f ms (tick / decode %.2f)\n", perDecode,
                        perTick / perDecode);
        }
        form.unload();
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return rc;
}
