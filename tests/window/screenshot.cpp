// Opens a clip in the main window through a scripted Open dialog, steps a few
// frames, lets the window paint and writes what it shows to a PNG file.
#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "form1.h"
#include "scripted_modal.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: window_screenshot <clip> <out.png> [frames to step]\n");
        return 2;
    }
    QApplication app(argc, argv);
    qtk::ScriptedModalScope modal;
    modal->answerOpen(argv[1]);
    quarrow::Form1 form;
    form.show();
    form.imgFile_Click();
    const int steps = argc > 3 ? std::atoi(argv[3]) : 0;
    for (int i = 0; i < steps; ++i) form.imgRightStep_Click();
    int rc = 1;
    QTimer::singleShot(1500, [&] {
        rc = form.widget()->grab().save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
        for (const auto& box : modal->boxes()) std::fprintf(stderr, "box: %s\n", box.text.c_str());
        app.quit();
    });
    app.exec();
    form.unload();
    return rc;
}
