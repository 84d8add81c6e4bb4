// Controls: placing in twips within containers, clipping, scroll bar events,
// timers, option button sets, the combo box, labels, image buttons, shapes
// and push buttons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QThread>

#include <functional>

#include "scripted_modal.h"
#include "test_support.h"
#include "toolkit.h"

using qtk_test::near;

// ---------------------------------------------------------------- placing

TEST(Placing, TwipsPlaceTheWidgetOnThePixelAndReadBackAsGiven) {
    qtk::Form form;
    form.setClientSize(12510, 8400);
    qtk::PictureBox bar(form, 2500, 6600, 9000, 245);
    bar.setBorderStyle(0);
    qtk::PictureBox block(bar, 0, 0, 750, 225);
    // Each case pairs a left in twips with the pixel x expected at 15 twips a pixel: 1237.5 / 15 =
    // 82.5 lands on 83, and -300 gives -20, so a left may lie before the container's edge.
    struct Case {
        float left;
        int px;
    } cases[] = {{1650, 110}, {1237.5f, 83}, {8250, 550}, {0, 0}, {-300, -20}};
    for (const auto& c : cases) {
        block.setLeft(c.left);
        // The left reads back exactly as set, not from the pixel: 83 * 15 would give 1245, not
        // 1237.5.
        EXPECT_EQ(block.left(), c.left);
        EXPECT_EQ(block.widget()->x(), c.px) << c.left;
    }
    // Widths keep their twips too: 9000 - 750 leaves the 8250 that the cases place at pixel 550.
    EXPECT_EQ(bar.width() - block.width(), 8250);
    // 2500 / 15 ≈ 166.7 lands on 167 and 245 / 15 ≈ 16.3 on 16; 6600 and 9000 divide evenly into
    // 440 and 600.
    EXPECT_EQ(bar.widget()->geometry(), QRect(167, 440, 600, 16));
    // The client size of 12510 by 8400 twips gives 834 by 560 pixels.
    EXPECT_EQ(form.widget()->size(), QSize(834, 560));
}

TEST(Placing, ChildrenMeasureInTheirContainersCurrentScale) {
    qtk::Form form;
    qtk::PictureBox base(form, 0, 0, 8970, 5415);
    base.setBorderStyle(0);
    qtk::PictureBox canvas(base, 0, 0, 5505, 3705);
    qtk::Shape shape(canvas, 720, 360, 1155, 1605);
    // Switching the base to pixels changes the numbers its child, the canvas, reports: 5505 / 15 =
    // 367 wide, and the base's own scale width 8970 / 15 = 598.
    base.setScaleMode(qtk::kScalePixels);
    EXPECT_EQ(canvas.width(), 367);
    EXPECT_EQ(base.scaleWidth(), 598);
    // Set while the base measures in pixels, so -40 and 1000 are pixels; back in twips they read
    // -600 and 15000, fifteen times as much.
    canvas.setLeft(-40);
    canvas.setWidth(1000);
    base.setScaleMode(qtk::kScaleTwips);
    EXPECT_EQ(canvas.left(), -600);
    EXPECT_EQ(canvas.width(), 15000);
    EXPECT_EQ(base.scaleWidth(), 8970);
    // The widget keeps the pixels that were set; the height, never touched, stays 3705 / 15 = 247.
    EXPECT_EQ(canvas.widget()->geometry(), QRect(-40, 0, 1000, 247));
    // The canvas's own scale moves its children's numbers, not the children.
    canvas.setBorderStyle(0);
    // From here the shape's numbers are canvas pixels, so move() puts it on exactly those pixels.
    canvas.setScaleMode(qtk::kScalePixels);
    shape.move(100, 50, 412, 250);
    EXPECT_EQ(shape.widget()->geometry(), QRect(100, 50, 412, 250));
    canvas.setScaleMode(qtk::kScaleTwips);
    // Back in twips the shape reads 100 * 15 and 250 * 15.
    EXPECT_EQ(shape.left(), 1500);
    EXPECT_EQ(shape.height(), 3750);
}

TEST(Placing, ContainerClipsItsChildren) {
    qtk::Form form;
    form.setClientSize(100 * 15, 100 * 15);
    form.setBackColor(qtk::rgb(255, 255, 255));
    qtk::Frame frame(form, 10 * 15, 10 * 15, 20 * 15, 20 * 15, "", 0);
    frame.setBackColor(qtk::rgb(0, 0, 255));
    // The child starts 10 pixels into a frame that starts at pixel 10, so it covers form pixels 20
    // to 49, while the frame ends at pixel 29: its part from pixel 30 on must be cut off.
    qtk::PictureBox child(frame, 10 * 15, 10 * 15, 30 * 15, 30 * 15);
    child.setBorderStyle(0);
    child.setBackColor(qtk::rgb(255, 0, 0));
    form.show();
    QImage shot = form.widget()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(25, 25), QColor(255, 0, 0));    // the child inside the frame
    EXPECT_EQ(shot.pixelColor(15, 15), QColor(0, 0, 255));    // the frame itself
    EXPECT_EQ(shot.pixelColor(35, 35), QColor(255, 255, 255));  // the child beyond the frame is cut off
}

// ---------------------------------------------------------------- scroll bars

namespace {

// Counts of onChange and onScroll calls, and the bar's value at each scroll, so a test can tell a
// finished change from a move in progress.
struct BarLog {
    int changes = 0, scrolls = 0;
    std::vector<int> valuesAtScroll;
};

// The handlers hold references to both sb and log, so both must outlive any event the bar still
// raises.
void watch(qtk::ScrollBar& sb, BarLog& log) {
    sb.onChange = [&] { ++log.changes; };
    sb.onScroll = [&] {
        ++log.scrolls;
        log.valuesAtScroll.push_back(sb.value());
    };
}

// The thumb's rectangle as the bar's own style lays it out, built from the bar's current range,
// position and steps, so a press lands on the thumb whatever style is in use.
QRect thumbRect(QScrollBar* bar) {
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.subControls = QStyle::SC_All;
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.singleStep = bar->singleStep();
    opt.pageStep = bar->pageStep();
    if (bar->orientation() == Qt::Horizontal) opt.state |= QStyle::State_Horizontal;
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar);
}

}  // namespace

TEST(ScrollBars, ChangeComesWhenCodeSetsANewValueAndNotForTheSameOne) {
    qtk::Form form;
    qtk::HScrollBar hs(form, 0, 0, 3000, 300);
    BarLog log;
    hs.setMax(100);
    watch(hs, log);
    int seenInside = -1;
    // Replaces the onChange set by watch, still counting into log, and also keeps the value the
    // handler sees while it runs.
    hs.onChange = [&] {
        ++log.changes;
        seenInside = hs.value();
    };
    hs.setValue(40);
    EXPECT_EQ(log.changes, 1);  // synchronously, inside the setter
    EXPECT_EQ(seenInside, 40);
    // The same value again raises no change.
    hs.setValue(40);
    EXPECT_EQ(log.changes, 1);
    hs.setMax(30);  // a new maximum below the value forces it
    EXPECT_EQ(hs.value(), 30);
    EXPECT_EQ(log.changes, 2);
    EXPECT_EQ(seenInside, 30);
    // Raising the maximum to 400 leaves the value 30 alone and raises nothing; only setValue(200)
    // raises the third change, and the step setters raise none.
    hs.setMax(400);
    hs.setValue(200);
    hs.setLargeChange(60);
    // A small change larger than the large change is kept as given.
    hs.setSmallChange(130);
    EXPECT_EQ(log.changes, 3);
    EXPECT_EQ(hs.largeChange(), 60);
    EXPECT_EQ(hs.smallChange(), 130);
    EXPECT_EQ(log.scrolls, 0);
}

TEST(ScrollBars, DraggingTheThumbScrollsAndTheReleaseChanges) {
    qtk::Form form;
    form.setClientSize(400 * 15, 100 * 15);
    qtk::HScrollBar hs(form, 0, 0, 300 * 15, 20 * 15);
    hs.setMax(400);
    hs.setLargeChange(60);
    form.show();
    BarLog log;
    watch(hs, log);
    auto* bar = static_cast<QScrollBar*>(hs.widget());
    QRect thumb = thumbRect(bar);
    ASSERT_TRUE(thumb.isValid());
    QPoint at = thumb.center();
    QTest::mousePress(bar, Qt::LeftButton, {}, at);
    // Five moves of 20 pixels each; at least 3 scrolls are expected, so moves merged by the event
    // queue do not fail the test.
    for (int i = 1; i <= 5; ++i) QTest::mouseMove(bar, at + QPoint(i * 20, 0));
    // The release lands where the last move did, 100 pixels on, so it ends the drag with exactly
    // one change and the last scroll already carried the final value.
    QTest::mouseRelease(bar, Qt::LeftButton, {}, at + QPoint(100, 0));
    EXPECT_GE(log.scrolls, 3);
    EXPECT_EQ(log.changes, 1);
    ASSERT_FALSE(log.valuesAtScroll.empty());
    EXPECT_GT(log.valuesAtScroll.back(), 0);  // the value follows the thumb while it moves
    EXPECT_EQ(log.valuesAtScroll.back(), hs.value());
}

TEST(ScrollBars, ArrowClickChangesBySmallChange) {
    qtk::Form form;
    form.setClientSize(200 * 15, 200 * 15);
    qtk::VScrollBar vs(form, 0, 0, 20 * 15, 150 * 15);
    vs.setMax(120);
    vs.setSmallChange(80);
    vs.setLargeChange(90);
    form.show();
    BarLog log;
    watch(vs, log);
    auto* bar = static_cast<QScrollBar*>(vs.widget());
    // The action a click on the down arrow triggers: the value steps by the small change, 0 + 80,
    // within the maximum 120, and counts as a change, not a scroll.
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(vs.value(), 80);
    EXPECT_EQ(log.changes, 1);
    EXPECT_EQ(log.scrolls, 0);
}

// ---------------------------------------------------------------- timers

namespace {

// Pumps events as a busy handler calling doEvents does, for a fixed time: for
// checking that something does not happen.
void pumpFor(int ms) {
    QElapsedTimer t;
    t.start();
    // Elapsed time, not the number of pumps, ends the loop; the 2 ms sleep keeps it from spinning.
    while (t.elapsed() < ms) {
        qtk::doEvents();
        QThread::msleep(2);
    }
}

// Pumps events the same way until `done` holds, however long a loaded machine
// takes to deliver the ticks; gives up after a minute.
void pumpUntil(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    // The minute bound keeps a timer that never ticks from hanging the test; the caller's
    // expectation then fails instead.
    while (!done() && t.elapsed() < 60000) {
        qtk::doEvents();
        QThread::msleep(2);
    }
}

}  // namespace

TEST(Timers, IntervalZeroNeverTicksAndAPositiveOneTicksFromTheEventLoopOnly) {
    qtk::Form form;
    qtk::Timer tmr(form);
    int ticks = 0;
    tmr.onTimer = [&] { ++ticks; };
    form.load();
    EXPECT_TRUE(tmr.enabled());
    // Enabled by default yet with interval 0, the timer must not tick over 80 ms of pumping.
    pumpFor(80);
    EXPECT_EQ(ticks, 0);  // enabled, interval 0

    tmr.setInterval(10);
    // Sixty ms is six intervals of 10, yet no tick arrives until events are pumped.
    QThread::msleep(60);  // a handler busy without pumping sees no tick
    EXPECT_EQ(ticks, 0);
    pumpUntil([&] { return ticks >= 2; });
    EXPECT_GE(ticks, 2);

    tmr.setEnabled(false);
    int at = ticks;
    // After disabling, 60 ms of pumping adds nothing.
    pumpFor(60);
    EXPECT_EQ(ticks, at);
}

TEST(Timers, TickIsNotDeliveredAgainWhileItsHandlerRuns) {
    qtk::Form form;
    qtk::Timer tmr(form);
    int depth = 0, maxDepth = 0, ticks = 0;
    tmr.onTimer = [&] {
        ++ticks;
        maxDepth = std::max(maxDepth, ++depth);
        // The first tick pumps for 60 ms, about twelve intervals of 5 ms; maxDepth staying 1 shows
        // no tick ran inside it, and ticks reaching 2 shows the timer goes on afterwards.
        if (ticks == 1) pumpFor(60);  // like a search loop pumping events
        --depth;
    };
    form.load();
    tmr.setInterval(5);
    pumpUntil([&] { return ticks >= 2; });
    EXPECT_GE(ticks, 2);
    EXPECT_EQ(maxDepth, 1);
}

TEST(Timers, TimerOfAnUnloadedFormStops) {
    qtk::Form form;
    qtk::Timer tmr(form);
    int ticks = 0;
    tmr.onTimer = [&] { ++ticks; };
    tmr.setInterval(5);
    // The interval is set before the form is loaded, so nothing may tick until load().
    pumpFor(40);
    EXPECT_EQ(ticks, 0);  // not loaded yet
    form.load();
    pumpUntil([&] { return ticks > 0; });
    EXPECT_GT(ticks, 0);
    form.unload();
    int at = ticks;
    pumpFor(40);
    EXPECT_EQ(ticks, at);
}

// ---------------------------------------------------------------- option buttons

TEST(OptionButtons, OneSetPerContainerAndClickWhenSetByCodeOrUser) {
    qtk::Form form;
    form.setClientSize(8235, 8850);
    qtk::Frame frame1(form, 225, 300, 7740, 8115, "Export Image or Video Clip (beginning at current picture)");
    qtk::OptionButton jpg(frame1, 240, 480, 2655, 375, "Current Image(*.JPG)");
    qtk::Frame kvr(frame1, 225, 1635, 3135, 1815, "VideoType_KVR");
    qtk::OptionButton kvr50(kvr, 150, 495, 2730, 285, "50 images video clip");
    qtk::OptionButton kvr100(kvr, 135, 960, 2730, 285, "100 images video clip");
    form.show();
    std::vector<std::string> clicks;
    jpg.onClick = [&] { clicks.push_back("jpg"); };
    kvr50.onClick = [&] { clicks.push_back("kvr50"); };
    kvr100.onClick = [&] { clicks.push_back("kvr100"); };

    jpg.setValue(true);
    // Sets follow the direct container: kvr lies inside frame1 yet forms its own set with kvr50
    // and kvr100.
    kvr50.setValue(true);  // another container: jpg stays set
    EXPECT_TRUE(jpg.value());
    EXPECT_TRUE(kvr50.value());
    kvr100.setValue(true);  // same container: kvr50 goes
    EXPECT_FALSE(kvr50.value());
    // Only a button becoming set raises its click: neither setting jpg again, nor clearing it, nor
    // kvr50 losing its value to kvr100 adds to clicks.
    jpg.setValue(true);  // already set: no second click
    jpg.setValue(false);
    EXPECT_FALSE(jpg.value());
    // A user click near the left edge, halfway down, sets kvr50, clears kvr100 and raises the
    // fourth click.
    QTest::mouseClick(kvr50.widget(), Qt::LeftButton, {}, QPoint(5, kvr50.widget()->height() / 2));
    EXPECT_TRUE(kvr50.value());
    EXPECT_FALSE(kvr100.value());
    std::vector<std::string> want = {"jpg", "kvr50", "kvr100", "kvr50"};
    EXPECT_EQ(clicks, want);
}

// ---------------------------------------------------------------- combo box

TEST(ComboBox, EditableTextAndListKeepApart) {
    qtk::Form form;
    qtk::ComboBox cmb(form, 360, 5595, 1695, 390);
    int changes = 0, clicks = 0;
    cmb.onChange = [&] { ++changes; };
    cmb.onClick = [&] { ++clicks; };
    cmb.setText("Medium");
    // Filling the list touches neither the text nor onChange: changes stays at the 1 from
    // setText("Medium").
    for (const char* s : {"High", "Medium", "Low"}) cmb.addItem(s);
    EXPECT_EQ(cmb.text(), "Medium");  // filling the list keeps the text
    EXPECT_EQ(cmb.listCount(), 3);
    EXPECT_EQ(cmb.list(2), "Low");
    EXPECT_EQ(changes, 1);
    cmb.setText("very high");
    EXPECT_EQ(cmb.text(), "very high");
    // A text that matches no item leaves no item selected.
    EXPECT_EQ(cmb.listIndex(), -1);
    EXPECT_EQ(cmb.listCount(), 3);  // a typed text is not added
    // Choosing an item by index puts its text in the edit and raises onClick.
    cmb.setListIndex(0);
    EXPECT_EQ(cmb.text(), "High");
    EXPECT_EQ(clicks, 1);
    // Clearing empties the list only; the text stays.
    cmb.clear();
    EXPECT_EQ(cmb.listCount(), 0);
    EXPECT_EQ(cmb.text(), "High");

    form.show();
    cmb.setText("");
    // Keys go to the focus proxy when the combo has one, else to the combo itself, so the typed
    // letters reach the edit.
    QTest::keyClicks(cmb.widget()->focusProxy() ? cmb.widget()->focusProxy() : cmb.widget(), "Low");
    EXPECT_EQ(cmb.text(), "Low");
    EXPECT_GE(changes, 3);
}

// ---------------------------------------------------------------- labels

TEST(Labels, CaptionWrapsAtWordsUnlessTheLabelSizesItself) {
    qtk::Form form;
    form.setClientSize(400 * 15, 300 * 15);
    form.setBackColor(qtk::rgb(255, 255, 255));
    // A label 80 pixels wide and 200 tall: the eight words cannot fit on one line.
    qtk::Label wrapped(form, 0, 0, 80 * 15, 200 * 15, "one two three four five six seven eight");
    wrapped.setBackStyle(0);
    wrapped.setForeColor(qtk::rgb(0, 0, 0));
    form.show();
    QImage shot = wrapped.widget()->grab().toImage();
    int lineHeight = QFontMetrics(wrapped.widget()->font()).height();
    // True when any pixel in rows from to to - 1 is darker than mid-gray, that is, has ink; rows
    // past the picture are skipped.
    auto inkInRows = [&](int from, int to) {
        for (int y = from; y < to && y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (qGray(shot.pixel(x, y)) < 128) return true;
        return false;
    };
    EXPECT_TRUE(inkInRows(0, lineHeight));
    // Ink in the third line's rows shows the caption wrapped onto at least three lines.
    EXPECT_TRUE(inkInRows(2 * lineHeight, 3 * lineHeight));  // a third line exists

    qtk::Label number(form, 2530, 6825 - 6000, 180, 270, "1");
    number.setFont({"Arial", 11.25, true});
    // With autosize on, the width follows the caption while the left stays at 2530.
    number.setAutoSize(true);
    float narrow = number.width();
    number.setCaption("1234");
    EXPECT_GT(number.width(), narrow);
    EXPECT_EQ(number.left(), 2530);
    EXPECT_EQ(static_cast<QLabel*>(number.widget())->text(), "1234");
    // Markup in a caption shows as its characters.
    number.setCaption("<b>x</b>");  // plain text, never markup
    EXPECT_EQ(static_cast<QLabel*>(number.widget())->textFormat(), Qt::PlainText);
}

TEST(Labels, ACaptionSetWhileALoopPumpsEventsIsReadBackAtOnceAndShownByTheNextRepaint) {
    qtk::Form form;
    form.setClientSize(400 * 15, 300 * 15);
    qtk::Label number(form, 150, 150, 180, 270, "1");
    number.setFont({"Arial", 11.25, true});
    number.setAutoSize(true);
    form.show();
    const float narrow = number.width();
    // The first QLabel under the form, which here is the one number shows.
    QLabel* shown = form.widget()->findChild<QLabel*>();
    ASSERT_NE(shown, nullptr);

    // The caption set right after a pump must read back and resize at once, before any repaint.
    qtk::doEvents();  // as the search pumps between its frames
    number.setCaption("1234");
    EXPECT_EQ(number.caption(), "1234");
    EXPECT_GT(number.width(), narrow);
    EXPECT_EQ(static_cast<QLabel*>(number.widget())->text(), "1234");

    qtk::doEvents();
    number.setCaption("12");
    // After the forced repaint the shown width matches the label's twips width turned into pixels.
    form.refresh();  // a forced repaint shows the caption it has now
    EXPECT_EQ(shown->text(), "12");
    EXPECT_EQ(shown->width(), qtk::twipsToPixels(number.width()));

    {
        // A label that goes before its caption was shown is simply forgotten.
        qtk::Label gone(form, 150, 900, 180, 270, "a");
        // The caption set below is still waiting for a repaint when gone is destroyed at the
        // brace; number must still update afterwards.
        qtk::doEvents();
        gone.setCaption("b");
    }
    qtk::doEvents();
    number.setCaption("123");
    // No forced repaint here: the event loop alone must show "123", waited for up to a minute.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown->text() == "123"; }, 60000)) << shown->text().toStdString();
}

// ---------------------------------------------------------------- image buttons

TEST(ImageButtons, ClickOnLeftReleaseInsideAndCoordinatesInTheContainersScale) {
    qtk::Form form;
    form.setClientSize(700 * 15, 100 * 15);
    qtk::PictureBox bar(form, 2500, 600, 9000, 245);
    bar.setBorderStyle(0);
    qtk::Image track(bar, 0, 0, 9000, 225);
    track.setStretch(true);
    // A 633 by 15 picture stretched into the image's 600 by 15 pixels.
    track.setPicture(qtk_test::halves(633, 15, QColor(10, 10, 10), QColor(200, 200, 200)));
    form.show();
    int clicks = 0;
    std::vector<std::string> downs;
    track.onClick = [&] { ++clicks; };
    track.onMouseDown = [&](int16_t b, int16_t, float x, float y) {
        downs.push_back(std::to_string(b) + " " + std::to_string(int(x)) + " " + std::to_string(int(y)));
    };
    // Pixel (100, 5) in a bar that measures in twips reads 1500, 75; the left button reports 1,
    // the right 2.
    QTest::mouseClick(track.widget(), Qt::LeftButton, {}, QPoint(100, 5));
    // A right click raises a mouse down but no click, so clicks ends at 2 from the two left
    // clicks.
    QTest::mouseClick(track.widget(), Qt::RightButton, {}, QPoint(100, 5));
    bar.setScaleMode(qtk::kScalePixels);
    // With the bar now in pixels, pixel (7, 3) reads 7, 3.
    QTest::mouseClick(track.widget(), Qt::LeftButton, {}, QPoint(7, 3));
    EXPECT_EQ(clicks, 2);
    std::vector<std::string> want = {"1 1500 75", "2 1500 75", "1 7 3"};
    EXPECT_EQ(downs, want);
    EXPECT_EQ(track.widget()->size(), QSize(600, 15));  // stretched: keeps its own size

    qtk::Image own(form, 0, 0, 150, 150);
    // A 50 by 15 pixel picture in an unstretched image makes it 750 by 225 twips instead of 150 by
    // 150.
    own.setPicture(QImage(50, 15, QImage::Format_RGB32));
    EXPECT_EQ(own.width(), 750);  // not stretched: takes the picture's size
    EXPECT_EQ(own.height(), 225);
}

// ---------------------------------------------------------------- shape and buttons

TEST(Shapes, RectangleBorderHasItsColourAndWidthInside) {
    qtk::Form form;
    form.setClientSize(200 * 15, 200 * 15);
    form.setBackColor(qtk::rgb(255, 255, 255));
    // Fifty by 40 pixels from pixel 10: columns 10 to 59 and rows 10 to 49.
    qtk::Shape rect(form, 10 * 15, 10 * 15, 50 * 15, 40 * 15);
    rect.setBorderColor(qtk::rgb(255, 0, 0));
    rect.setBorderWidth(3);
    form.show();
    QImage shot = form.widget()->grab().toImage();
    // A 3 pixel border drawn inside the bounds: columns 10, 11 and 12 are red and 13 is white;
    // (59, 49) is the rectangle's last pixel, and (9, 30) lies just outside.
    EXPECT_EQ(shot.pixelColor(10, 30), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(12, 30), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(13, 30), QColor(255, 255, 255));
    EXPECT_EQ(shot.pixelColor(59, 49), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(9, 30), QColor(255, 255, 255));
    EXPECT_EQ(shot.pixelColor(35, 30), QColor(255, 255, 255));  // hollow
    rect.hide();
    EXPECT_FALSE(rect.visible());
    // Hidden, the shape leaves the form's white behind.
    EXPECT_EQ(form.widget()->grab().toImage().pixelColor(10, 30), QColor(255, 255, 255));
}

TEST(CommandButtons, AccessKeyAndClickRaiseClickOnlyWhenEnabled) {
    qtk::Form form;
    form.setClientSize(300 * 15, 200 * 15);
    qtk::CommandButton ok(form, 300, 300, 975, 615, "&OK");
    qtk::CommandButton other(form, 300, 1500, 975, 615, "&Cancel");
    int clicks = 0, others = 0;
    ok.onClick = [&] { ++clicks; };
    other.onClick = [&] { ++others; };
    form.show();
    QApplication::setActiveWindow(form.widget());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.widget(), 60000));
    // Alt+O is the access key of "&OK", so only ok's handler may fire.
    QTest::keyClick(form.widget(), Qt::Key_O, Qt::AltModifier);
    // The access key presses the button visibly, so the click comes a moment later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicks != 0; }, 60000));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(others, 0);
    QTest::mouseClick(ok.widget(), Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
    ok.setEnabled(false);
    // Disabled, neither a mouse click nor click() from code raises onClick; the count stays 2.
    QTest::mouseClick(ok.widget(), Qt::LeftButton);
    ok.click();
    EXPECT_EQ(clicks, 2);
    EXPECT_FALSE(ok.enabled());
}

TEST(Focus, ScrollBarReportsFocusAndSetFocusSkipsWhatCannotTakeIt) {
    qtk::Form form;
    form.setClientSize(300 * 15, 200 * 15);
    qtk::HScrollBar hs(form, 0, 0, 3000, 300);
    qtk::PictureBox canvas(form, 0, 600, 1500, 1500);
    form.show();
    QApplication::setActiveWindow(form.widget());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.widget(), 60000));
    // Focus starts on the canvas so hs.setFocus below really moves it.
    canvas.setFocus();
    ASSERT_TRUE(canvas.hasFocus());
    int got = 0;
    hs.onGotFocus = [&] {
        ++got;
        canvas.setFocus();  // the bar hands the focus on at once
    };
    // onGotFocus runs inside setFocus: got is 1 right after, and the canvas holds the focus again.
    hs.setFocus();
    EXPECT_EQ(got, 1);
    EXPECT_TRUE(canvas.hasFocus());
    canvas.setEnabled(false);
    hs.onGotFocus = nullptr;
    // With no handler the bar keeps the focus, and setFocus on the disabled canvas leaves it
    // there.
    hs.setFocus();
    canvas.setFocus();  // disabled: nothing happens
    EXPECT_TRUE(hs.hasFocus());
}

TEST(Focus, TabFollowsTheGivenOrder) {
    qtk::Form form;
    form.setClientSize(300 * 15, 300 * 15);
    qtk::CommandButton a(form, 0, 0, 1000, 400, "&A");
    qtk::CommandButton b(form, 0, 600, 1000, 400, "&B");
    qtk::CommandButton c(form, 0, 1200, 1000, 400, "&C");
    // The order c, a, b differs from the creation order a, b, c, so Tab from c reaching a, then b,
    // shows the given order is used.
    qtk::setTabOrder({&c, &a, &b});
    form.show();
    QApplication::setActiveWindow(form.widget());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.widget(), 60000));
    c.setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(a.hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(b.hasFocus());
}

TEST(Failures, AFailureEscapingAHandlerIsShownNotThrown) {
    qtk::ScriptedModalScope modal;
    qtk::Form form;
    qtk::CommandButton b(form, 0, 0, 1000, 400, "&Go");
    // The failure leaves onClick; click() must return normally and show it as one critical box
    // carrying its number and text.
    b.onClick = [] { throw qtk::Failure(481, "Invalid picture"); };
    b.click();
    ASSERT_EQ(modal->boxes().size(), 1u);
    EXPECT_EQ(modal->boxes()[0].icon, qtk::MsgIcon::Critical);
    EXPECT_NE(modal->boxes()[0].text.find("481"), std::string::npos);
    EXPECT_NE(modal->boxes()[0].text.find("Invalid picture"), std::string::npos);
}
