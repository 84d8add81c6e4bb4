// Opening a clip: the Open dialog, the clip reader's tests, frame 0 on the
// canvas, and the first-open or re-open layout.
#include <new>

#include "draw_rectangle.h"
#include "form1.h"
#include "separate_mjpg.h"

namespace quarrow {

namespace {

// The open command's error box names no procedure of its own.
constexpr const char* kOpenErrorName = "ModuleName | ProcedureName";

size_t characterCount(const std::string& utf8) {
    size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

void Form1::imgFile_Click() {
    if (SearchRuns() || (st.window.AviLoaded && st.area.DrawingSearchArea)) return;

    // An open that is refused once the new name was taken leaves no clip
    // counted as open, and stops a playback that would step through a frame
    // table that no longer belongs to the picture on screen.
    auto refuse = [this] {
        st.window.AviLoaded = false;
        StopPlayback();
    };

    try {
        dlgOpenAVI.filter = kOpenFilter;
        dlgOpenAVI.flags = 1;
        dlgOpenAVI.maxFileSize = 1000;
        dlgOpenAVI.fileName = "";
        dlgOpenAVI.showOpen();
        const std::string name = dlgOpenAVI.fileName;
        if (characterCount(name) < 3) return;

        st.window.OpenFileName = name;
        st.window.AviLoaded = InitialAviInfo(st, name);
        if (!st.window.AviLoaded) return refuse();
        st.window.FrameCount = SaveAviChunk(st, name);
        if (st.window.FrameCount == 0) return refuse();

        st.window.CurFrame = 0;
        st.window.FramePicFile = ExtractAviFrame(st, name, 0);
        if (!qtk::fileExists(st.window.FramePicFile)) return refuse();

        // Every size below is in twips, whatever scale the last search-area
        // computation left the boxes in.
        picBase.setScaleMode(qtk::kScaleTwips);
        picShowAVI.setScaleMode(qtk::kScaleTwips);
        // Loaded before the canvas is shown, so a frame that is no picture
        // leaves the display as it was.
        picShowAVI.loadPicture(st.window.FramePicFile);
        picShowAVI.show();

        const SearchAreaView view{picBase, picShowAVI, ShaRect};
        auto recordSizes = [this] {
            st.window.PictureHeight = qtk::round32(picShowAVI.height());
            st.window.PictureWidth = qtk::round32(picShowAVI.width());
            st.clip.DisplayPictureHeight = qtk::round32(fraBox.height());
            st.clip.DisplayPictureWidth = qtk::round32(fraBox.width());
        };

        if (st.form.FirstOpenPending) {
            st.form.SettingsOpened = false;
            HS1.hide();
            VS1.hide();
            st.form.SeekTrackLength = qtk::round32(picBar.width() - picBlock.width());
            SynchronizeSeekBar();
            lblImageID.show();
            // Every frame is fitted to the display area, smaller ones as well
            // as larger ones, so each clip looks the same and later frames are
            // painted from the sizes recorded here.
            recordSizes();
            PaintCanvas(static_cast<float>(st.clip.DisplayPictureWidth),
                        static_cast<float>(st.clip.DisplayPictureHeight));
            st.form.FirstOpenPending = false;
            InitialSearchArea(st, view);
        } else {
            if (VS1.visible() && HS1.visible()) {
                st.form.ZoomPercent = 100;
                VS1.hide();
                HS1.hide();
                picShowAVI.move(0, 0);
                picBase.setWidth(picBase.width() + 300);
                picBase.setHeight(picBase.height() + 300);
            }
            st.form.MarkedImagePath = "";
            recordSizes();
            PaintCanvas(static_cast<float>(st.clip.DisplayPictureWidth),
                        static_cast<float>(st.clip.DisplayPictureHeight));
            st.window.ZoomActive = false;
            StopPlayback();
            st.window.CurFrame = 0;
            SynchronizeSeekBar();
            InitialSearchArea(st, view);
        }
    } catch (const qtk::Failure& f) {
        refuse();
        qtk::msgBox(qtk::errorBoxText(kOpenErrorName, f), qtk::MsgIcon::Critical);
    } catch (const std::bad_alloc&) {
        refuse();
        qtk::msgBox(qtk::errorBoxText(kOpenErrorName, qtk::kErrOutOfMemory, "Out of memory"), qtk::MsgIcon::Critical);
    }
}

}  // namespace quarrow
