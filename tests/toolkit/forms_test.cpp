// Forms: loading at the first show, unloading with the close query handler,
// controls that start from their design at every load, the registry of
// loaded forms, enabling, hiding and placing, and their repaints while a loop
// pumps events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <ostream>

#include "placement.h"
#include "toolkit.h"

// A place read as a place, not as bytes, when a check fails.
static void PrintTo(const QPoint& p, std::ostream* os) { *os << "(" << p.x() << ", " << p.y() << ")"; }

namespace {

// A dialog whose controls are rebuilt at every load, as the export dialog's are.
class Dialog : public qtk::Form {
public:
    struct Ui {
        explicit Ui(qtk::Form& f) : path(f, 270, 6585, 7215, 495), go(f, 6390, 7455, 1095, 495, "&Export") {}
        qtk::Label path;
        qtk::CommandButton go;
    };
    std::unique_ptr<Ui> ui;
    bool shownBefore = false;  // the form's own field survives unloading
    std::vector<std::string> log;

    Dialog() {
        setCaption("Save File");
        setBorderStyle(qtk::FormBorder::FixedDialog);
        setClientSize(8235, 8850);
        onLoad = [this] { log.push_back("load"); };
        onQueryUnload = [this](int16_t&, int16_t mode) {
            log.push_back("query " + std::to_string(mode));
            shownBefore = true;
        };
        onUnload = [this](int16_t&) { log.push_back("unload"); };
    }

protected:
    void createControls() override { ui = std::make_unique<Ui>(*this); }
    void destroyControls() override { ui.reset(); }
};

bool isLoaded(qtk::Form* f) {
    auto forms = qtk::loadedForms();
    return std::find(forms.begin(), forms.end(), f) != forms.end();
}

}  // namespace

TEST(Forms, FirstShowLoadsOnceAndUnloadRunsTheCloseHandlers) {
    Dialog d;
    EXPECT_FALSE(d.loaded());
    EXPECT_EQ(d.ui, nullptr);
    d.show();
    d.show();  // an open one only comes to the front
    EXPECT_TRUE(d.loaded());
    EXPECT_TRUE(d.visible());
    EXPECT_TRUE(isLoaded(&d));
    ASSERT_NE(d.ui, nullptr);
    d.ui->path.setCaption("/tmp/a.jpg");
    d.ui->go.setEnabled(false);

    d.unload();
    EXPECT_FALSE(d.loaded());
    EXPECT_FALSE(d.visible());
    EXPECT_FALSE(isLoaded(&d));
    EXPECT_TRUE(d.shownBefore);

    d.show();  // loaded afresh from the design
    ASSERT_NE(d.ui, nullptr);
    EXPECT_EQ(d.ui->path.caption(), "");
    EXPECT_TRUE(d.ui->go.enabled());
    std::vector<std::string> want = {"load", "query 1", "unload", "load"};
    EXPECT_EQ(d.log, want);
    d.unload();
}

TEST(Forms, CloseBoxAsksWithModeZeroAndACancelKeepsTheForm) {
    Dialog d;
    int16_t answer = 1;
    d.onQueryUnload = [&](int16_t& cancel, int16_t mode) {
        d.log.push_back("query " + std::to_string(mode));
        cancel = answer;
    };
    d.show();
    d.widget()->close();
    EXPECT_TRUE(d.loaded());
    EXPECT_TRUE(d.visible());
    answer = 0;
    d.widget()->close();
    EXPECT_FALSE(d.loaded());
    EXPECT_FALSE(d.widget()->isVisible());
    std::vector<std::string> want = {"load", "query 0", "query 0", "unload"};
    EXPECT_EQ(d.log, want);
}

TEST(Forms, LoadHandlerThatUnloadsItsFormLeavesNothingShown) {
    qtk::Form f;
    int loads = 0;
    f.onLoad = [&] {
        ++loads;
        f.unload();
    };
    f.show();
    EXPECT_EQ(loads, 1);
    EXPECT_FALSE(f.loaded());
    EXPECT_FALSE(f.widget()->isVisible());
    EXPECT_FALSE(isLoaded(&f));
    EXPECT_EQ(qtk::runApplication(), 0);  // nothing loaded: the program ends at once
    qtk::setQuitWhenLastFormUnloads(false);
}

TEST(Forms, UnloadingEveryFormRunsEachCloseHandlerOnceAndSkipsTheOneClosing) {
    Dialog settings, exportDialog;
    qtk::Form main;
    std::vector<std::string> order;
    main.onQueryUnload = [&](int16_t&, int16_t) {
        order.push_back("main");
        qtk::unloadAllForms();
    };
    settings.onQueryUnload = [&](int16_t&, int16_t mode) { order.push_back("settings " + std::to_string(mode)); };
    exportDialog.onQueryUnload = [&](int16_t&, int16_t mode) { order.push_back("export " + std::to_string(mode)); };
    main.show();
    settings.show();
    exportDialog.load();  // loaded but never shown, like a hidden dialog
    main.widget()->close();
    std::vector<std::string> want = {"main", "settings 1", "export 1"};
    EXPECT_EQ(order, want);
    EXPECT_FALSE(main.loaded());
    EXPECT_FALSE(settings.loaded());
    EXPECT_FALSE(exportDialog.loaded());
    EXPECT_TRUE(qtk::loadedForms().empty());
}

TEST(Forms, HideKeepsItLoadedAndDisabledFormTakesNoInput) {
    qtk::Form f;
    f.setClientSize(3000, 3000);
    qtk::CommandButton b(f, 0, 0, 1500, 600, "&Go");
    int clicks = 0;
    b.onClick = [&] { ++clicks; };
    f.show();
    f.hide();
    EXPECT_TRUE(f.loaded());
    EXPECT_FALSE(f.visible());
    f.show();
    f.setEnabled(false);
    EXPECT_FALSE(f.enabled());
    EXPECT_TRUE(b.enabled());  // its own setting is unchanged
    QTest::mouseClick(b.widget(), Qt::LeftButton);
    EXPECT_EQ(clicks, 0);
    f.setEnabled(true);
    QTest::mouseClick(b.widget(), Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    f.unload();
}

TEST(Forms, MainWindowDesignFixedClientAreaCentredAtFirstShow) {
    qtk::Form f;
    f.setCaption("Quarrow Tamsel 1.0");
    f.setBorderStyle(qtk::FormBorder::FixedSingle);
    f.setMaxButton(false);
    f.setClientSize(12510, 8400);
    f.setStartUpPosition(qtk::StartUpPosition::CenterScreen);
    f.show();
    EXPECT_EQ(f.widget()->size(), QSize(834, 560));
    EXPECT_EQ(f.widget()->minimumSize(), f.widget()->maximumSize());  // the user cannot resize it
    EXPECT_FALSE(f.widget()->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(f.widget()->windowTitle(), "Quarrow Tamsel 1.0");
    QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QPoint centre = f.widget()->geometry().center();
    EXPECT_LE(std::abs(centre.x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(centre.y() - screen.center().y()), 1);
    f.unload();
}

// A frame of 496 x 585 (the settings dialog's) opening with a main window's
// frame of 838 x 594 whose picture, 598 x 361, lies 170 px from its left and
// 96 px from its top.
TEST(Forms, AWindowOpensBesideItsOwnerElseWhereItCoversTheLeastOfThePicture) {
    const QSize frame(496, 585);
    struct Case {
        const char* name;
        QRect available, owner, picture;
        QPoint expected;
    };
    const Case cases[] = {
        {"room on the right", {0, 0, 1920, 1050}, {200, 100, 838, 594}, {370, 196, 598, 361}, {1038, 100}},
        {"room on the right, its top moved up into the screen", {0, 0, 1920, 1050}, {200, 600, 838, 594},
         {370, 696, 598, 361}, {1038, 465}},
        {"room on the left only", {0, 0, 1920, 1050}, {1000, 100, 838, 594}, {1170, 196, 598, 361}, {504, 100}},
        // x 0 covers 233 columns of the picture, any other more; every y
        // covers all its rows, so y stays where centring on the owner puts it.
        {"no room: least cover", {0, 0, 1024, 738}, {93, 72, 838, 594}, {263, 168, 598, 361}, {0, 76}},
        // Two screens side by side: on the right one the right edge covers
        // 220 columns, the left edge 346.
        {"no room: least cover at the far edge of a second screen", {1920, 0, 1024, 738}, {1900, 72, 838, 594},
         {2070, 178, 598, 361}, {2448, 76}},
        // Too tall to fit beside the owner: it starts at the top edge, and
        // right of the picture it covers none of it.
        {"taller than the screen", {0, 0, 1920, 560}, {200, -17, 838, 594}, {370, 79, 598, 361}, {968, 0}},
        // On a screen standing upright the picture can stay wholly free below
        // it, nearer the centre of the owner than above it.
        {"no room beside, none covered below", {0, 0, 1080, 1890}, {121, 648, 838, 594}, {291, 744, 598, 361},
         {292, 1105}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qtk::placeClearOf(c.available, c.owner, c.picture, frame), c.expected);
    }
}

namespace {

// A wait window: its timer unloads the window from inside its own tick, and
// its picture button unloads it from inside a mouse handler.
class WaitWindow : public qtk::Form {
public:
    struct Ui {
        explicit Ui(qtk::Form& f) : tmr(f), img(f, 0, 0, 600, 600) {}
        qtk::Timer tmr;
        qtk::Image img;
    };
    std::unique_ptr<Ui> ui;
    int ticks = 0, clicks = 0;

protected:
    void createControls() override {
        ui = std::make_unique<Ui>(*this);
        ui->tmr.onTimer = [this] {
            ++ticks;
            ui->tmr.setEnabled(false);
            unload();
        };
        ui->img.onMouseUp = [this](int16_t, int16_t, float, float) { unload(); };
        ui->img.onClick = [this] { ++clicks; };
    }
    void destroyControls() override { ui.reset(); }
};

}  // namespace

TEST(Forms, HandlersMayUnloadTheFormOfTheirOwnControl) {
    WaitWindow w;
    w.setClientSize(3915, 1290);
    w.show();
    w.ui->tmr.setInterval(10);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.loaded(); }, 60000)) << "the timer never unloaded it";
    EXPECT_EQ(w.ticks, 1);
    EXPECT_EQ(w.ui, nullptr);

    w.show();
    QTest::mouseClick(w.ui->img.widget(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(w.loaded());
    EXPECT_EQ(w.clicks, 0);  // the button went with its window before the click
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the widgets go now
}

// ---------------------------------------------------------------- repaints while a loop pumps events

namespace {

// Counts the paints of one widget and keeps the text a label had at the last.
class PaintLog : public QObject {
public:
    explicit PaintLog(QWidget* w) : w_(w) { w->installEventFilter(this); }
    int paints = 0;
    QString lastText;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == w_ && e->type() == QEvent::Paint) {
            ++paints;
            if (auto* l = qobject_cast<QLabel*>(w_)) lastText = l->text();
        }
        return false;
    }

private:
    QWidget* w_;
};

struct NumberWindow {
    NumberWindow() {
        form.setClientSize(4500, 1500);
        form.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.widget()));
        QTest::qWait(40);  // a display frame and more since anything was painted
    }
    qtk::Form form;
    qtk::Label number{form, 150, 150, 3000, 450, "0"};
};

}  // namespace

TEST(Forms, ALoopPumpingEventsRepaintsOncePerDisplayFrameAndItsLastChangeReachesTheScreen) {
    NumberWindow w;
    PaintLog log(w.number.widget());
    // A search's pace: a change and a pump, many times a display frame. On a
    // loaded machine the process may sleep through most of the 100 ms and
    // then make its changes within one frame, so the loop goes on until the
    // screen has followed (the minute only ends a hang).
    QElapsedTimer t;
    t.start();
    int i = 0;
    while (i < 300 || t.elapsed() < 100 || (log.paints < 2 && t.elapsed() < 60000)) {
        w.number.setCaption(std::to_string(++i));
        qtk::doEvents();
    }
    const qint64 elapsed = t.elapsed();
    EXPECT_GE(log.paints, 2) << "the number is not followed on screen while the loop runs";
    EXPECT_LE(log.paints, elapsed / 16 + 2) << i << " changes in " << elapsed << " ms";

    // The loop has ended: the last number is painted without another pump of its own.
    const QString last = QString::number(i);
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.lastText == last; }, 60000)) << log.lastText.toStdString();
}

TEST(Forms, ARepaintThatCodeForcesIsNotHeldBack) {
    NumberWindow w;
    PaintLog log(w.number.widget());
    qtk::doEvents();
    w.number.setCaption("7");
    qtk::doEvents();  // within the display frame of the first pump
    w.number.setCaption("8");
    const int before = log.paints;
    w.form.refresh();  // as a window is painted before a long call that holds the thread
    EXPECT_GT(log.paints, before);
    EXPECT_EQ(log.lastText, "8");
}

// What a window shows before a call that holds the thread: painted now, its
// labels' latest captions included. A window that is not shown is not waited
// for: the hour's bound is never reached, a hang would end in the test's
// time-out instead.
TEST(Forms, PaintingOnScreenPaintsAShownWindowNowAndGoesOnAtOnceForOneNotShown) {
    NumberWindow w;
    PaintLog log(w.number.widget());
    qtk::doEvents();
    w.number.setCaption("7");
    qtk::doEvents();
    w.number.setCaption("8");  // within the display frame of the last pump: held back
    EXPECT_TRUE(w.form.paintOnScreen(std::chrono::hours(1)));
    EXPECT_EQ(log.lastText, "8");

    w.form.hide();
    const int paints = log.paints;
    EXPECT_FALSE(w.form.paintOnScreen(std::chrono::hours(1)));
    EXPECT_EQ(log.paints, paints);
    EXPECT_TRUE(w.form.loaded());

    qtk::Form never;
    EXPECT_FALSE(never.paintOnScreen(std::chrono::hours(1)));
    EXPECT_FALSE(never.loaded()) << "painting does not load a form";
}
