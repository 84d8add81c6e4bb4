// The settings dialog: its design and texts, the settings button's two paths,
// OK, Cancel, Default, the close box, drawing mode, and where it opens.
#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <ostream>

#include "draw_rectangle.h"
#include "zoom_fixture.h"

// A place read as a place, not as bytes, when a check fails.
static void PrintTo(const QPoint& p, std::ostream* os) { *os << "(" << p.x() << ", " << p.y() << ")"; }

namespace quarrow_test {
namespace {

// Fixture over an opened clip, with helpers for closing the dialog, drawing a box through drawing
// mode and checking the state every close must leave.
class SettingsTest : public OpenClipTest {
protected:
    quarrow::frmSetting& dlg() { return form->settings; }
    // Asks the dialog to unload as its window's close box would.
    void closeBox() { dlg().requestUnload(qtk::kUnloadControlMenu); }
    // Enters drawing mode with the dialog's button, then drags with the left button, so the dialog
    // must already be loaded.
    void drawBox(float l, float t, float r, float b) {
        dlg().cmdSearchArea_Click();
        form->picShowAVI_MouseDown(qtk::kLeftButton, 0, l, t);
        form->picShowAVI_MouseMove(qtk::kLeftButton, 0, r, b);
        form->picShowAVI_MouseUp(qtk::kLeftButton, 0, r, b);
    }
    // Every way of closing must leave this state: dialog unloaded, main window and canvas enabled,
    // box hidden, drawing mode off, no pending default rectangle and the default pointer.
    void expectClosed() {
        EXPECT_FALSE(dlg().loaded());
        EXPECT_TRUE(form->enabled());
        EXPECT_TRUE(form->picShowAVI.enabled());
        EXPECT_FALSE(form->ShaRect.visible());
        EXPECT_FALSE(st().area.DrawingSearchArea);
        EXPECT_EQ(st().area.DefaultDisplayRect, quarrow::RECT{});
        EXPECT_EQ(form->picShowAVI.mousePointer(), qtk::kPointerDefault);
    }
    bool bandOnScreen() { return form->picShowAVI.screenImage() != form->picShowAVI.image(); }
};

TEST_F(SettingsTest, DesignAndTexts) {
    form->imgSetting_Click();
    ASSERT_TRUE(dlg().loaded());
    EXPECT_EQ(dlg().caption(), "Settings");
    // Dialog and control sizes are compared in the dialog's scale units, not pixels.
    EXPECT_FLOAT_EQ(dlg().scaleWidth(), 7380);
    EXPECT_FLOAT_EQ(dlg().scaleHeight(), 8325);

    struct Place {
        qtk::Control* c;
        float l, t, w, h;
    };
    const Place places[] = {
        {&dlg().lblSettingText, 375, 255, 6570, 1170}, {&dlg().lblSelectArea, 360, 1935, 6600, 1155},
        {&dlg().cmdSearchArea, 300, 3180, 2730, 615},  {&dlg().lblSensitivity, 375, 4365, 6645, 1215},
        {&dlg().cmbSensitivity, 360, 5595, 1695, 390}, {&dlg().cmdOK, 5925, 5925, 975, 615},
        {&dlg().lblRestore, 345, 6540, 4815, 360},     {&dlg().cmdDefault, 330, 6990, 1095, 615},
        {&dlg().cmdCancel, 5985, 7455, 975, 615},
    };
    // Each failure prints the expected left and top, so the failing control can be told apart.
    for (const Place& p : places) {
        EXPECT_FLOAT_EQ(p.c->left(), p.l) << p.l << "," << p.t;
        EXPECT_FLOAT_EQ(p.c->top(), p.t) << p.l << "," << p.t;
        EXPECT_FLOAT_EQ(p.c->width(), p.w) << p.l << "," << p.t;
        EXPECT_FLOAT_EQ(p.c->height(), p.h) << p.l << "," << p.t;
    }

    EXPECT_EQ(dlg().lblSettingText.caption(),
              "The Motion Search feature will scan through your video clip to show you where activity has occurred. "
              "This is a quick way to find out where the game is without having to watch the entire video.");
    EXPECT_EQ(dlg().lblSelectArea.caption(),
              "Click on the \"Motion Search Area\" button. Set the search area in your video window to look for "
              "changes in a specific area. Simply click and drag the red motion search box to the area you want to "
              "confine your search.");
    EXPECT_EQ(dlg().lblSensitivity.caption(),
              "Select the sensitivity level of the Motion Search feature. For a faster scan, use the LOW setting. "
              "Using the HIGH sentivity setting will take longer to scan for events, yet will result in a more "
              "accurate search.");
    EXPECT_EQ(dlg().lblRestore.caption(), "Restore to default search area and sensitivity.");
    EXPECT_EQ(dlg().cmdSearchArea.caption(), "&Set Motion Search Area");
    EXPECT_EQ(dlg().cmdDefault.caption(), "&Default");
    EXPECT_EQ(dlg().cmdOK.caption(), "&OK");
    EXPECT_EQ(dlg().cmdCancel.caption(), "&Cancel");
    // The casts give the initializer list a single element type.
    for (qtk::Control* l : {static_cast<qtk::Control*>(&dlg().lblSettingText), static_cast<qtk::Control*>(&dlg().lblRestore)}) {
        EXPECT_EQ(l->font().name, "Arial");
        EXPECT_DOUBLE_EQ(l->font().size, 12);
        EXPECT_FALSE(l->font().bold);
    }
    EXPECT_EQ(dlg().cmdOK.font().name, "Arial");
    EXPECT_DOUBLE_EQ(dlg().cmdOK.font().size, 11.25);
    EXPECT_TRUE(dlg().cmdOK.font().bold);
    EXPECT_TRUE(dlg().cmbSensitivity.font().bold);

    // The focus moves from "Set Motion Search Area" through the list to Cancel.
    std::vector<QWidget*> chain;
    QWidget* w = dlg().widget();
    // Qt's focus chain is circular, so the walk stops when it is back at the dialog. Only direct
    // children that take focus by Tab are kept, in chain order.
    for (QWidget* n = w->nextInFocusChain(); n != w; n = n->nextInFocusChain())
        if ((n->focusPolicy() & Qt::TabFocus) && n->parentWidget() == w) chain.push_back(n);
    const std::vector<QWidget*> order{dlg().cmdSearchArea.widget(), dlg().cmbSensitivity.widget(),
                                      dlg().cmdDefault.widget(), dlg().cmdOK.widget(), dlg().cmdCancel.widget()};
    EXPECT_EQ(chain, order);
}

TEST_F(SettingsTest, TheFirstOpeningSetsMediumWhicheverWayItCloses) {
    const std::pair<const char*, std::function<void()>> closes[] = {
        {"cancel", [&] { dlg().cmdCancel_Click(); }},
        {"close box", [&] { closeBox(); }},
    };
    // Both flags are cleared so each pass takes the first-opening path, and the sensitivity is
    // emptied to show that the opening itself sets Medium.
    for (const auto& [name, close] : closes) {
        SCOPED_TRACE(name);
        form->settings.ShownBefore = false;
        st().form.SettingsOpened = false;
        st().analysis.Sensitivity = "";
        form->imgSetting_Click();
        EXPECT_EQ(dlg().cmbSensitivity.text(), "Medium");
        // The first opening writes Medium into the state at once, so a close without OK still
        // leaves Medium and drops the Low chosen in the list.
        EXPECT_EQ(st().analysis.Sensitivity, "Medium");
        // Asserted so that the list reads below stay in range.
        ASSERT_EQ(dlg().cmbSensitivity.listCount(), 3);
        EXPECT_EQ(dlg().cmbSensitivity.list(0), "High");
        EXPECT_EQ(dlg().cmbSensitivity.list(1), "Medium");
        EXPECT_EQ(dlg().cmbSensitivity.list(2), "Low");
        dlg().cmbSensitivity.setText("Low");
        close();
        EXPECT_EQ(st().analysis.Sensitivity, "Medium");
        expectClosed();
    }
}

TEST_F(SettingsTest, ATypedTextIsKeptAndShownAtTheNextOpening) {
    form->imgSetting_Click();
    // The list takes free text: a value not in the list is committed by OK as typed.
    dlg().cmbSensitivity.setText("medium-ish");
    dlg().cmdOK_Click();
    EXPECT_EQ(st().analysis.Sensitivity, "medium-ish");
    expectClosed();
    form->imgSetting_Click();
    EXPECT_EQ(dlg().cmbSensitivity.text(), "medium-ish");
    EXPECT_EQ(dlg().cmbSensitivity.listCount(), 3);  // a new list at every load

    // Cancel after choosing Low keeps the committed text.
    dlg().cmbSensitivity.setText("Low");
    dlg().cmdCancel_Click();
    EXPECT_EQ(st().analysis.Sensitivity, "medium-ish");
    form->imgSetting_Click();
    EXPECT_EQ(dlg().cmbSensitivity.text(), "medium-ish");
}

TEST_F(SettingsTest, DefaultThenCancel) {
    form->imgSetting_Click();
    dlg().cmbSensitivity.setText("Low");
    dlg().cmdOK_Click();
    form->imgSetting_Click();
    drawBox(100, 60, 300, 200);
    dlg().cmdOK_Click();
    // The committed area after OK, kept to compare with once Default has been undone.
    const quarrow::RECT display = st().area.DisplaySearchRect;
    const quarrow::RECT image = st().area.ImageSearchRect;
    ASSERT_EQ(display, (quarrow::RECT{100, 60, 300, 200}));

    form->imgSetting_Click();
    // Default commits Medium at once but only marks the default area as pending, drawing the box
    // there while the dialog stays open.
    dlg().cmdDefault_Click();
    EXPECT_EQ(st().analysis.Sensitivity, "Medium");
    EXPECT_EQ(dlg().cmbSensitivity.text(), "Medium");
    EXPECT_TRUE(st().area.DefaultPending);
    EXPECT_TRUE(form->ShaRect.visible());
    EXPECT_FLOAT_EQ(form->ShaRect.left(), 50);  // the default margins
    EXPECT_FLOAT_EQ(form->ShaRect.top(), 80);
    EXPECT_TRUE(dlg().loaded());

    // Cancel drops the pending area and restores the committed rectangles, while the Medium set by
    // Default stays.
    dlg().cmdCancel_Click();
    EXPECT_EQ(st().analysis.Sensitivity, "Medium");
    EXPECT_FALSE(st().area.DefaultPending);
    EXPECT_EQ(st().area.DisplaySearchRect, display);
    EXPECT_EQ(st().area.ImageSearchRect, image);
    expectClosed();
}

// With no OK before it, Cancel still restores the area that was current when the dialog opened.
TEST_F(SettingsTest, DefaultThenCancelBeforeAnyOkLeavesTheArea) {
    const quarrow::RECT display = st().area.DisplaySearchRect;
    const quarrow::RECT image = st().area.ImageSearchRect;
    form->imgSetting_Click();
    dlg().cmdDefault_Click();
    dlg().cmdCancel_Click();
    EXPECT_EQ(st().area.DisplaySearchRect, display);
    EXPECT_EQ(st().area.ImageSearchRect, image);
}

TEST_F(SettingsTest, TheCloseBoxCommitsNothingAndDoesNotRepaint) {
    form->imgSetting_Click();
    dlg().cmbSensitivity.setText("High");
    const quarrow::RECT image = st().area.ImageSearchRect;
    drawBox(100, 60, 300, 200);
    ASSERT_TRUE(bandOnScreen());
    // The close box leaves the drawn display rectangle as drawn but not carried into
    // ImageSearchRect. The sensitivity stays as the first opening committed it, and the band stays
    // on screen because nothing repaints.
    closeBox();
    expectClosed();
    EXPECT_EQ(st().analysis.Sensitivity, "Medium");
    EXPECT_EQ(st().area.DisplaySearchRect, (quarrow::RECT{100, 60, 300, 200}));
    EXPECT_EQ(st().area.ImageSearchRect, image);
    EXPECT_TRUE(bandOnScreen());
}

TEST_F(SettingsTest, OkAndCancelRepaintTheFrame) {
    // Both OK and Cancel repaint the current frame, which clears the band.
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        form->imgSetting_Click();
        drawBox(100, 60, 300, 200);
        ASSERT_TRUE(bandOnScreen());
        ok ? dlg().cmdOK_Click() : dlg().cmdCancel_Click();
        EXPECT_FALSE(bandOnScreen());
        EXPECT_TRUE(showsFrame(clip, 0));
        expectClosed();
    }
}

TEST_F(SettingsTest, AFramePictureThatCannotBeLoadedStillLetsTheDialogClose) {
    form->imgSetting_Click();
    // The frame's picture file is deleted before OK, so the repaint cannot load it; the dialog
    // must still close, and the frame is still expected on screen.
    ASSERT_TRUE(qtk::deleteFile(st().window.FramePicFile));
    dlg().cmdOK_Click();
    expectClosed();
    EXPECT_TRUE(showsFrame(clip, 0));
}

TEST_F(SettingsTest, TheFirstTimePathIsRefusedWithoutAClipWhileDrawingOrSearching) {
    for (const StateChange& r : GuardRefusals()) {
        SCOPED_TRACE(r.name);
        // Playback is started first so a refusal can be seen to leave it running; the first-time
        // path would stop it.
        form->imgRightPlay_Click();
        ASSERT_TRUE(playing());
        // Each refusal's change is made on the state and undone from this copy, so the cases stay
        // independent.
        const quarrow::ViewerState saved = st();
        r.set(st());
        form->imgSetting_Click();
        EXPECT_FALSE(dlg().loaded());
        EXPECT_FALSE(st().form.SettingsOpened);
        EXPECT_TRUE(form->enabled());
        EXPECT_TRUE(playing());
        form->StopPlayback();
        st() = saved;
    }
}

TEST_F(SettingsTest, TheFirstOpeningStopsPlaybackAndLaterOnesDoNot) {
    form->imgRightPlay_Click();
    form->imgSetting_Click();
    EXPECT_FALSE(playing());
    EXPECT_TRUE(st().form.SettingsOpened);
    EXPECT_TRUE(dlg().loaded());
    EXPECT_FALSE(form->enabled());
    EXPECT_TRUE(form->ShaRect.visible());
    // SettingsOpened stays set after this OK, so the next opening takes the later path.
    dlg().cmdOK_Click();

    form->imgRightPlay_Click();
    form->imgSetting_Click();
    EXPECT_TRUE(playing());
    EXPECT_TRUE(dlg().loaded());
    EXPECT_FALSE(form->enabled());
    // Only a search refuses the later path.
    dlg().cmdCancel_Click();
    // The search flag is set directly on the state and cleared again after the check.
    st().form.SearchingForward = true;
    form->imgSetting_Click();
    EXPECT_FALSE(dlg().loaded());
    st().form.SearchingForward = false;
    form->StopPlayback();
}

TEST_F(SettingsTest, TheAreaBoxShowsTheAreaOfTheCurrentView) {
    // Opened at the fitted view, first shown at level 2: the box is rebuilt
    // for the canvas.
    form->imgZoomIn_Click();
    form->imgSetting_Click();
    const quarrow::RECT r = st().area.DisplaySearchRect;
    EXPECT_EQ(r, (quarrow::RECT{100, 160, 1096, 562}));
    EXPECT_FLOAT_EQ(form->ShaRect.left(), 100);
    EXPECT_FLOAT_EQ(form->ShaRect.top(), 160);
    EXPECT_FLOAT_EQ(form->ShaRect.width(), 996);
    EXPECT_FLOAT_EQ(form->ShaRect.height(), 402);
}

TEST_F(SettingsTest, TheSettingsButtonDuringDrawingBringsTheDialogBack) {
    form->imgSetting_Click();
    dlg().cmbSensitivity.setText("Low");
    // Default leaves a pending default area and puts Medium in the list, replacing the Low typed
    // before.
    dlg().cmdDefault_Click();
    const quarrow::RECT pending = st().area.DefaultDisplayRect;
    drawBox(100, 60, 300, 200);
    dlg().cmdSearchArea_Click();  // drawing again, main window enabled
    ASSERT_TRUE(form->enabled());
    EXPECT_FALSE(form->ShaRect.visible());
    // While drawing, the settings button only brings the loaded dialog back. The list keeps
    // Medium, and the pending default, not the box just drawn, becomes the shown area.
    form->imgSetting_Click();
    EXPECT_TRUE(dlg().loaded());
    EXPECT_TRUE(st().area.DrawingSearchArea);  // not loaded again
    EXPECT_EQ(dlg().cmbSensitivity.text(), "Medium");
    EXPECT_FALSE(form->enabled());
    EXPECT_EQ(st().area.DisplaySearchRect, pending);  // the pending default
    EXPECT_TRUE(form->ShaRect.visible());
    EXPECT_FLOAT_EQ(form->ShaRect.left(), static_cast<float>(pending.left));
    // The pending default is what OK confirms.
    dlg().cmdOK_Click();
    EXPECT_EQ(st().area.DisplaySearchRect, pending);
}

TEST_F(SettingsTest, SetMotionSearchAreaEntersDrawingMode) {
    form->imgSetting_Click();
    ASSERT_TRUE(form->ShaRect.visible());
    // Run twice to show that the button enters drawing mode again after a box was accepted.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        dlg().cmdSearchArea_Click();
        EXPECT_TRUE(st().area.DrawingSearchArea);
        EXPECT_TRUE(form->enabled());
        EXPECT_FALSE(form->ShaRect.visible());
        EXPECT_EQ(form->picShowAVI.mousePointer(), qtk::kPointerCrosshair);
        EXPECT_EQ(form->picShowAVI.scaleMode(), qtk::kScalePixels);
        EXPECT_TRUE(form->picShowAVI.enabled());
        EXPECT_TRUE(dlg().loaded());
        drawBox(100, 60, 300, 200);
        EXPECT_TRUE(form->ShaRect.visible());
    }
    // The commands of the main window refuse meanwhile.
    dlg().cmdSearchArea_Click();
    // ZoomPercent staying at 100 shows the zoom command was refused during drawing.
    form->imgZoomIn_Click();
    EXPECT_EQ(st().form.ZoomPercent, 100);

    // Without a clip the button does nothing.
    dlg().cmdCancel_Click();
    form->imgSetting_Click();
    // The clip flag is cleared while the dialog is open and the main window disabled; the button
    // then neither enters drawing mode nor enables the main window.
    st().window.AviLoaded = false;
    dlg().cmdSearchArea_Click();
    EXPECT_FALSE(st().area.DrawingSearchArea);
    EXPECT_FALSE(form->enabled());
}

TEST_F(SettingsTest, AMarkedHitGivesWayToItsPlainFrame) {
    const std::string plain = st().window.FramePicFile;
    QImage marked = framePicture(clip, 0).convertToFormat(QImage::Format_RGB888);
    marked.setPixelColor(10, 10, Qt::blue);
    marked.save(QString::fromStdString(folder.file("temp.bmp")), "BMP");
    st().form.MarkedImagePath = folder.file("temp.bmp");
    st().form.HitFramePath = plain;
    st().form.MarkedImageShown = true;
    // The marked picture is drawn on screen, then FramePicFile points back at the plain frame, so
    // only the screen shows the hit.
    st().window.FramePicFile = st().form.MarkedImagePath;
    form->ShowCurrentFrame();
    st().window.FramePicFile = plain;
    ASSERT_FALSE(showsFrame(clip, 0));

    form->imgSetting_Click();
    // Opening the settings forgets the hit by emptying its path and shows the plain frame.
    EXPECT_EQ(st().form.MarkedImagePath, "");
    EXPECT_EQ(st().window.FramePicFile, plain);
    EXPECT_TRUE(showsFrame(clip, 0));
    // A click on the picture no longer switches.
    dlg().cmdOK_Click();
    form->picShowAVI_MouseUp(qtk::kLeftButton, 0, 5, 5);
    EXPECT_TRUE(showsFrame(clip, 0));
}

TEST_F(SettingsTest, ZoomedRepaintKeepsThePan) {
    form->imgZoomIn_Click();
    form->imgZoomIn_Click();
    // The scroll bar values pan the zoomed canvas; its position before and after OK must match, so
    // the repaint keeps both the pan and the zoom.
    form->HS1.setValue(450);
    form->VS1.setValue(30);
    const float left = form->picShowAVI.left(), top = form->picShowAVI.top();
    form->imgSetting_Click();
    dlg().cmdSearchArea_Click();
    dlg().cmdOK_Click();
    EXPECT_FLOAT_EQ(form->picShowAVI.left(), left);
    EXPECT_FLOAT_EQ(form->picShowAVI.top(), top);
    EXPECT_FLOAT_EQ(form->picShowAVI.width(), 3 * 8970);
}

// A widget's rectangle in global screen coordinates, so rectangles from different windows can be
// compared.
QRect onScreen(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

// How much of the picture a frame at that place covers, in pixels.
qint64 cover(const QRect& frame, const QRect& picture) {
    const QRect c = frame & picture;
    // The area is computed in 64 bits; an empty overlap counts as zero.
    return c.isEmpty() ? 0 : qint64{c.width()} * c.height();
}

// The offscreen screen (800 x 800) is narrower than the main window and the
// dialog side by side; moved partly off it, the main window leaves room on
// either side.
TEST_F(SettingsTest, ItOpensWhereThePictureStaysFreeAndStaysPutWhileOpen) {
    QWidget* main = form->widget();
    QWidget* dialog = dlg().widget();
    const QRect screen = main->screen()->availableGeometry();
    const int mainWidth = main->frameGeometry().width();
    struct Case {
        const char* name;
        std::function<int(int dialogWidth)> mainLeft;  // where the main window's frame starts
        bool room;
    };
    // The cases must stay in this order. The first ignores dialogWidth, which is still 0 on its
    // pass, and the dialog width measured there places the main window in the two later cases,
    // with 8 pixels to spare.
    const Case cases[] = {
        {"as the viewer starts", [&](int) { return main->frameGeometry().left(); }, false},
        {"room on the left", [&](int dialogWidth) { return screen.left() + dialogWidth + 8; }, true},
        {"room on the right",
         [&](int dialogWidth) { return screen.left() + screen.width() - dialogWidth - 8 - mainWidth; }, true},
    };
    int dialogWidth = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint mainAt(c.mainLeft(dialogWidth), main->frameGeometry().top());
        main->move(mainAt);
        // Window moves are asynchronous, so the test waits until the frame has reached the place.
        ASSERT_TRUE(QTest::qWaitFor([&] { return main->frameGeometry().topLeft() == mainAt; }));

        // A real click on the settings button, so the viewer places the dialog as it would for a
        // user.
        QTest::mouseClick(form->imgSetting.widget(), Qt::LeftButton, {}, QPoint(5, 5));
        ASSERT_TRUE(dlg().visible());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        const QRect frame = dialog->frameGeometry();
        dialogWidth = frame.width();
        // The visible picture is the part of the canvas that lies inside the viewport.
        const QRect picture = onScreen(form->picShowAVI.widget()) & onScreen(form->picBase.widget());
        ASSERT_FALSE(picture.isEmpty());
        EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y();
        if (c.room) {
            EXPECT_FALSE(frame.intersects(main->frameGeometry())) << frame.x() << "," << frame.y();
            EXPECT_FALSE(frame.intersects(picture)) << frame.x() << "," << frame.y();
        } else {
            // The premise of the no-room case: the screen is narrower than the main window plus
            // two dialog widths.
            ASSERT_LT(screen.width(), mainWidth + 2 * dialogWidth) << "the screen has room beside the main window";
            // Tries every position of the dialog's size inside the screen and expects the chosen
            // one to cover no more of the picture than the least of them.
            qint64 least = cover(frame, picture);
            for (int y = screen.top(); y + frame.height() <= screen.top() + screen.height(); ++y)
                for (int x = screen.left(); x + frame.width() <= screen.left() + screen.width(); ++x)
                    least = std::min(least, cover(QRect(QPoint(x, y), frame.size()), picture));
            EXPECT_EQ(cover(frame, picture), least) << frame.x() << "," << frame.y();
        }

        // The user moves the dialog and goes drawing; the settings button
        // then only brings it to the front, where the user put it.
        const QPoint movedTo = screen.topLeft() + QPoint(3, 5);
        dialog->move(movedTo);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->frameGeometry().topLeft() == movedTo; }));
        // Entering drawing mode enables the main window; the settings button then disables it
        // again by bringing the dialog back.
        QTest::mouseClick(dlg().cmdSearchArea.widget(), Qt::LeftButton);
        ASSERT_TRUE(form->enabled());
        QTest::mouseClick(form->imgSetting.widget(), Qt::LeftButton, {}, QPoint(5, 5));
        ASSERT_FALSE(form->enabled());
        // Pending events are processed so that any move of the dialog would show before the check.
        qtk::doEvents();
        EXPECT_EQ(dialog->frameGeometry().topLeft(), movedTo);
        QTest::mouseClick(dlg().cmdOK.widget(), Qt::LeftButton);
        ASSERT_FALSE(dlg().loaded());
    }
}

// Real clicks on the settings button and on OK must open and close the dialog just as the handlers
// called directly do.
TEST_F(SettingsTest, RealClicksOpenAndCloseIt) {
    QTest::mouseClick(form->imgSetting.widget(), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(dlg().loaded());
    EXPECT_TRUE(dlg().visible());
    QTest::mouseClick(dlg().cmdOK.widget(), Qt::LeftButton);
    expectClosed();
}

}  // namespace
}  // namespace quarrow_test
