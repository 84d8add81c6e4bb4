// Zoom and pan: the two zoom buttons, the layout of the picture area for a
// zoom level, and the scroll bars that move the zoomed canvas.
#include <QImage>

#include "form1.h"

namespace quarrow {

namespace {

constexpr float kScrollBarThickness = 300;  // twips

// Scroll-bar settings per zoom level: maximum = unit x level.
constexpr int16_t kHorizontalUnit = 200;
constexpr int16_t kHorizontalSmallChange = 130;
constexpr int16_t kHorizontalLargeChange = 60;
constexpr int16_t kVerticalUnit = 60;
constexpr int16_t kVerticalSmallChange = 80;
constexpr int16_t kVerticalLargeChange = 90;

int16_t ZoomLevel(int16_t percent) { return static_cast<int16_t>((percent - 100) / 10); }

// The thumb's place as a fraction of its bar, kept from one level to the
// next; the first zoomed level centres it.
float ThumbFraction(const qtk::ScrollBar& bar, int16_t level) {
    if (level == 2) return 0.5f;
    return qtk::f32(static_cast<double>(bar.value()) / bar.max());
}

void ScaleBar(qtk::ScrollBar& bar, int16_t level, float fraction, int16_t unit, int16_t large, int16_t small) {
    bar.setMax(qtk::narrow16(static_cast<int64_t>(unit) * level));
    bar.setMin(0);
    // Level, fraction and unit are single precision; their product is not.
    bar.setValue(qtk::round16(static_cast<double>(static_cast<float>(level)) * static_cast<double>(fraction) *
                              static_cast<double>(static_cast<float>(unit))));
    bar.setLargeChange(large);
    bar.setSmallChange(small);
}

// The canvas's offset for a bar's value: 0 puts its near edge on the
// viewport's, the maximum its far edge.
float PanOffset(const qtk::ScrollBar& bar, float canvasSize, float viewportSize) {
    const int32_t d = qtk::round32(static_cast<double>(canvasSize) - viewportSize);
    const float r = qtk::f32(static_cast<double>(bar.value()) / bar.max());
    return qtk::f32(static_cast<double>(r) * -static_cast<double>(d));
}

}  // namespace

void Form1::imgZoomIn_Click() {
    if (!CommandGuard()) return;
    StopPlayback();
    if (st.form.ZoomPercent > 150) return;
    st.form.ZoomPercent = qtk::add16(st.form.ZoomPercent, 10);
    // 110 would look like 100: a step in always magnifies.
    if (st.form.ZoomPercent == 110) st.form.ZoomPercent = 120;
    st.window.ZoomActive = true;
    ApplyZoom(st.form.ZoomPercent);
}

void Form1::imgZoomOut_Click() {
    if (!CommandGuard()) return;
    StopPlayback();
    if (st.form.ZoomPercent <= 100) return;
    st.form.ZoomPercent = qtk::sub16(st.form.ZoomPercent, 10);
    ApplyZoom(st.form.ZoomPercent);
}

void Form1::ApplyZoom(int16_t z) {
    const int16_t level = ZoomLevel(z);
    if (level == 0) return;  // the fitted view stays as level 1 drew it

    setMousePointer(qtk::kPointerHourglass);
    struct RestorePointer {
        Form1& f;
        ~RestorePointer() { f.setMousePointer(qtk::kPointerDefault); }
    } restore{*this};

    picBase.setScaleMode(qtk::kScaleTwips);
    picShowAVI.setScaleMode(qtk::kScaleTwips);
    if (level == 1) {
        VS1.setValue(0);
        HS1.setValue(0);
        picShowAVI.cls();
        if (VS1.visible() && HS1.visible()) {
            VS1.hide();
            HS1.hide();
            picBase.setWidth(picBase.width() + kScrollBarThickness);
            picBase.setHeight(picBase.height() + kScrollBarThickness);
        }
        picShowAVI.setHeight(static_cast<float>(st.window.PictureHeight));
        picShowAVI.setWidth(static_cast<float>(st.window.PictureWidth));
        st.clip.DisplayPictureHeight = qtk::round32(fraBox.height());
        st.clip.DisplayPictureWidth = qtk::round32(fraBox.width());
        // The frame on screen is reloaded at its natural size; a file that has
        // gone or is damaged leaves the picture the canvas holds.
        try {
            picShowAVI.setPicture(qtk::readPictureFile(st.window.FramePicFile));
        } catch (const qtk::Failure&) {
        }
        PaintCanvas(static_cast<float>(st.clip.DisplayPictureWidth), static_cast<float>(st.clip.DisplayPictureHeight));
        st.window.ZoomActive = false;
    } else {
        picBase.setWidth(fraBox.width() - kScrollBarThickness);
        picBase.setHeight(fraBox.height() - kScrollBarThickness);
        st.clip.DisplayPictureHeight = qtk::round32(qtk::f32(static_cast<double>(level) * fraBox.height()));
        st.clip.DisplayPictureWidth = qtk::round32(qtk::f32(static_cast<double>(level) * fraBox.width()));
        picShowAVI.setHeight(static_cast<float>(st.clip.DisplayPictureHeight));
        picShowAVI.setWidth(static_cast<float>(st.clip.DisplayPictureWidth));
        PaintCanvas(static_cast<float>(st.clip.DisplayPictureWidth), static_cast<float>(st.clip.DisplayPictureHeight));
        SetupScrollBars();
    }
    // A bar that already held its new value raised no change: place the
    // canvas from the final values, so the picture always matches the thumbs.
    PanHorizontally();
    PanVertically();
}

void Form1::SetupScrollBars() {
    const int16_t level = ZoomLevel(st.form.ZoomPercent);
    HS1.setVisible(static_cast<float>(st.clip.DisplayPictureWidth) != picBase.width());
    VS1.setVisible(static_cast<float>(st.clip.DisplayPictureHeight) != picBase.height());

    const float h = ThumbFraction(HS1, level);
    ScaleBar(HS1, level, h, kHorizontalUnit, kHorizontalLargeChange, kHorizontalSmallChange);
    const float v = ThumbFraction(VS1, level);
    ScaleBar(VS1, level, v, kVerticalUnit, kVerticalLargeChange, kVerticalSmallChange);

    const float W = fraBox.width();
    const float H = fraBox.height();
    HS1.setLeft(0);
    HS1.setTop(H - kScrollBarThickness);
    HS1.setWidth(W - kScrollBarThickness);
    VS1.setWidth(kScrollBarThickness);
    VS1.setLeft(W - kScrollBarThickness);
    VS1.setTop(0);
    VS1.setHeight(H - kScrollBarThickness);
}

void Form1::PanHorizontally() {
    picBase.setScaleMode(qtk::kScaleTwips);
    picShowAVI.setScaleMode(qtk::kScaleTwips);
    picShowAVI.setLeft(PanOffset(HS1, picShowAVI.width(), picBase.width()));
}

void Form1::PanVertically() {
    picBase.setScaleMode(qtk::kScaleTwips);
    picShowAVI.setScaleMode(qtk::kScaleTwips);
    picShowAVI.setTop(PanOffset(VS1, picShowAVI.height(), picBase.height()));
}

void Form1::HS1_Scroll() { PanHorizontally(); }

void Form1::HS1_Change() {
    PanHorizontally();
    picShowAVI.setFocus();
}

void Form1::VS1_Scroll() { PanVertically(); }

void Form1::VS1_Change() {
    PanVertically();
    picShowAVI.setFocus();
}

// Neither bar keeps the focus: the canvas takes it where it can.
void Form1::HS1_GotFocus() { picShowAVI.setFocus(); }

void Form1::VS1_GotFocus() { picShowAVI.setFocus(); }

}  // namespace quarrow
