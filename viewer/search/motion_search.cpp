// The motion search behind the two search buttons: one routine for both
// directions. It steps through the clip frame by frame, has each frame
// compared with the one before, and stops at the first frame with a changed
// block inside the search area, which it shows with the blocks marked.
#include <exception>
#include <vector>

#include "analyse_bmp.h"
#include "form1.h"

namespace quarrow {

namespace {

inline constexpr qtk::Color kMarkColour = qtk::rgb(0, 0, 255);
inline constexpr int32_t kMarkSize = 8;

enum class SearchEnd { Running, Hit, EndOfClip, Stop, Close };

class MotionSearch {
public:
    MotionSearch(Form1& form, bool forward)
        : f_(form),
          s_(form.st),
          forward_(forward),
          own_(forward ? s_.form.SearchingForward : s_.form.SearchingBackward),
          other_(forward ? s_.form.SearchingBackward : s_.form.SearchingForward),
          button_(forward ? form.imgRightSearch : form.imgLeftSearch) {}

    void click() {
        OpenSaveFile& w = s_.window;
        Form1Fields& ff = s_.form;
        if (!w.AviLoaded || s_.area.DrawingSearchArea) return;
        f_.StopPlayback();
        if (w.FrameCount == 1) return;
        if (ff.SearchingBackward || ff.SearchingForward) {
            // A running search stops at its next pass; the other direction
            // starts after it when this is the other button.
            own_ = true;
            ff.SearchStopRequest = true;
            return;
        }
        endOfClip_ = false;
        ff.SearchStopRequest = false;
        own_ = true;
        ff.MarkedImageShown = false;
        qtk::doEvents();

        SearchEnd end = SearchEnd::Running;
        try {
            while (end == SearchEnd::Running) end = pass();
        } catch (const qtk::Failure& e) {
            // STILLKIT that cannot be bound, a frame that cannot be extracted or
            // shown: one box, and the search ends like any other, so that the
            // window is not left with a search that never finishes.
            button_.setMousePointer(qtk::kPointerDefault);
            qtk::msgBox(qtk::errorBoxText(handlerName(), e), qtk::MsgIcon::Critical);
        }
        commonEnd();
    }

private:
    const char* handlerName() const { return forward_ ? "imgRightSearch_Click" : "imgLeftSearch_Click"; }

    void step() {
        if (forward_)
            f_.StepFrameForward();
        else
            f_.StepFrameBackward();
        const OpenSaveFile& w = s_.window;
        // Backward: the step wrapped from the first frame to the last one.
        // Forward: the step reached the last frame.
        if (forward_ ? w.CurFrame == -1 : w.CurFrame == w.FrameCount - 1) endOfClip_ = true;
    }

    int32_t analyse() { return AnalyseFrame(s_, s_.window.FramePicFile, s_.form.SearchBlockSize); }

    void fill(bool intoA) {
        s_.analysis.FillBufferA = intoA;
        s_.analysis.FillBufferB = !intoA;
    }
    void reference(bool a, bool b) {
        s_.window.SearchRefA = a;
        s_.window.SearchRefB = b;
    }

    SearchEnd pass() {
        OpenSaveFile& w = s_.window;
        qtk::doEvents();
        button_.setMousePointer(qtk::kPointerHourglass);

        int32_t changed = 0;
        if (w.SearchRefA == w.SearchRefB) {
            // No reference frame: the current frame becomes one, then the
            // first comparison.
            if (endOfClip_) return endOfTheClip();
            fill(true);
            analyse();
            step();
            fill(false);
            reference(true, false);
            changed = analyse();
        } else {
            if (s_.form.SearchStopRequest) return stop();
            if (s_.form.ClosePending) return close();
            const bool intoA = w.SearchRefA;  // (true, false): B holds the previous frame
            fill(intoA);
            reference(!intoA, intoA);
            step();
            changed = analyse();
        }
        if (endOfClip_) reference(true, true);
        if (changed > 0) return examine();
        return SearchEnd::Running;
    }

    SearchEnd examine() {
        button_.setMousePointer(qtk::kPointerDefault);
        const AnalyseBMP& a = s_.analysis;
        const RECT& area = s_.area.ImageSearchRect;
        std::vector<BlockPoint> inside;
        for (const BlockPoint& changed : a.ChangedBlock) {
            const int16_t row = qtk::narrow16(changed.Y);
            const int16_t col = qtk::narrow16(changed.X);
            if (row < 0 || col < 0 || static_cast<size_t>(row) >= a.BlockOrigin.size() ||
                static_cast<size_t>(col) >= a.BlockOrigin[row].size())
                continue;
            const BlockPoint origin = a.BlockOrigin[row][col];
            if (area.left <= origin.X && origin.X <= area.right && area.top <= origin.Y && origin.Y <= area.bottom)
                inside.push_back(origin);
        }
        if (inside.empty()) {
            qtk::doEvents();
            return SearchEnd::Running;
        }
        hit(inside);
        return SearchEnd::Hit;
    }

    void hit(const std::vector<BlockPoint>& inside) {
        OpenSaveFile& w = s_.window;
        Form1Fields& ff = s_.form;
        f_.picBase.setScaleMode(qtk::kScalePixels);
        f_.picShowAVI.setScaleMode(qtk::kScalePixels);
        f_.picShowAVI.loadPicture(w.FramePicFile);
        // The marks belong in the kept picture, which is what gets saved and
        // shown: whatever a drawing of the search area left the canvas in.
        f_.picShowAVI.setAutoRedraw(true);
        f_.picShowAVI.setDrawWidth(1);
        for (const BlockPoint& p : inside)
            f_.picShowAVI.lineBox(static_cast<float>(p.X), static_cast<float>(p.Y), static_cast<float>(p.X + kMarkSize),
                                  static_cast<float>(p.Y + kMarkSize), kMarkColour);
        ff.HitFramePath = w.FramePicFile;
        ff.MarkedImagePath = qtk::inProgramFolder(kMarkedPicture);
        f_.picShowAVI.savePicture(ff.MarkedImagePath);
        w.FramePicFile = ff.MarkedImagePath;
        f_.ShowCurrentFrame();
        w.FramePicFile = ff.HitFramePath;
        ff.MarkedImageShown = true;
    }

    SearchEnd endOfTheClip() {
        button_.setMousePointer(qtk::kPointerDefault);
        endOfClip_ = false;
        s_.form.SearchStopRequest = false;
        f_.imgPausePlay_Click();
        f_.ShowCurrentFrame();
        return SearchEnd::EndOfClip;
    }

    SearchEnd stop() {
        s_.form.SearchStopRequest = false;
        f_.imgPausePlay_Click();
        button_.setMousePointer(qtk::kPointerDefault);
        return SearchEnd::Stop;
    }

    SearchEnd close() {
        button_.setMousePointer(qtk::kPointerDefault);
        return SearchEnd::Close;
    }

    void commonEnd() {
        Form1Fields& ff = s_.form;
        reference(true, true);
        own_ = false;
        if (other_) {
            other_ = false;
            // The queued direction runs whole, nested in this one.
            if (forward_)
                f_.imgLeftSearch_Click();
            else
                f_.imgRightSearch_Click();
        }
        if (ff.ClosePending) {
            ff.ClosePending = false;
            qtk::unloadAllForms();
            f_.DeleteTemporaryFiles();
        }
    }

    Form1& f_;
    ViewerState& s_;
    const bool forward_;
    bool& own_;
    bool& other_;
    qtk::Image& button_;
    bool endOfClip_ = false;
};

}  // namespace

void Form1::imgLeftSearch_Click() { MotionSearch(*this, false).click(); }

void Form1::imgRightSearch_Click() { MotionSearch(*this, true).click(); }

}  // namespace quarrow
