// Putting the picture named by FramePicFile on the canvas, fitted to the
// viewport or at the zoomed size.
#include <QImage>

#include "form1.h"

namespace quarrow {

void Form1::PaintCanvas(float width, float height) {
    if (picShowAVI.width() < width) picShowAVI.setWidth(width);
    if (picShowAVI.height() < height) picShowAVI.setHeight(height);
    picShowAVI.paintPicture(qtk::RectF{0, 0, width, height},
                            qtk::RectF{0, 0, static_cast<float>(st.window.PictureWidth),
                                       static_cast<float>(st.window.PictureHeight)});
}

void Form1::ShowCurrentFrame() {
    picBase.setScaleMode(qtk::kScaleTwips);
    picShowAVI.setScaleMode(qtk::kScaleTwips);
    // Read before the canvas is touched: a file that is no picture fails here
    // and leaves the canvas, its size and its place as they were.
    const QImage picture = qtk::readPictureFile(st.window.FramePicFile);
    if (st.window.ZoomActive) {
        picShowAVI.cls();
        const auto left = static_cast<float>(qtk::round32(picShowAVI.left()));
        const auto top = static_cast<float>(qtk::round32(picShowAVI.top()));
        picShowAVI.move(0, 0);
        picShowAVI.setHeight(static_cast<float>(st.window.PictureHeight));
        picShowAVI.setWidth(static_cast<float>(st.window.PictureWidth));
        picShowAVI.setPicture(picture);
        picShowAVI.setHeight(static_cast<float>(st.clip.DisplayPictureHeight));
        picShowAVI.setWidth(static_cast<float>(st.clip.DisplayPictureWidth));
        PaintCanvas(static_cast<float>(st.clip.DisplayPictureWidth), static_cast<float>(st.clip.DisplayPictureHeight));
        picShowAVI.setLeft(left);
        picShowAVI.setTop(top);
    } else {
        picShowAVI.setPicture(picture);
        PaintCanvas(picBase.width(), picBase.height());
    }
}

void Form1::ShowFrameIfPresent() {
    if (!qtk::fileExists(st.window.FramePicFile)) return;
    try {
        ShowCurrentFrame();
    } catch (const qtk::Failure&) {
        // A damaged frame, or one removed since the test: the previous
        // picture stays, as when no frame file was written.
    }
}

}  // namespace quarrow
