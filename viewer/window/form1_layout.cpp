// The main window's design and its start-up.
#include <utility>

#include "form1.h"
#include "instance.h"

namespace quarrow {

namespace {

// The seek bar and its thumb share this colour, so without their artwork they read as one green
// strip.
constexpr qtk::Color kSeekGreen = qtk::rgb(36, 141, 16);

// The artwork ships as resources; without them the window works unchanged,
// only plainer.
void loadArt(qtk::Image& img, const char* name) {
    // Each name maps to a PNG under the ":/ui/" resource prefix; a missing or unreadable one is
    // skipped and the image stays blank.
    try {
        img.loadPicture(std::string(":/ui/") + name + ".png");
    } catch (const qtk::Failure&) {
    }
}

// The same lookup for the seek-bar thumb, which is a picture box rather than an image.
void loadArt(qtk::PictureBox& box, const char* name) {
    try {
        box.loadPicture(std::string(":/ui/") + name + ".png");
    } catch (const qtk::Failure&) {
    }
}

}  // namespace

// The design properties are set first and the handlers bound last, so no handler can fire while a
// control is still half set up.
Form1::Form1() {
    setCaption(kWindowTitle);
    setBorderStyle(qtk::FormBorder::FixedSingle);
    setMaxButton(false);
    setClientSize(12510, 8400);
    setStartUpPosition(qtk::StartUpPosition::CenterScreen);
    setFont(qtk::Font{"MS Sans Serif", 9.75});

    fraBox.setBorderStyle(0);

    picBase.setBorderStyle(0);
    picBase.setBackColor(qtk::kSysWindowText);

    picShowAVI.setBorderStyle(0);
    // AutoSize makes the canvas take each loaded picture's own size; the open command reads
    // PictureWidth and PictureHeight back from the canvas right after loading, so it depends on
    // this.
    picShowAVI.setAutoSize(true);
    // AutoRedraw keeps whatever is painted or drawn on the canvas, including search marks, across
    // repaints.
    picShowAVI.setAutoRedraw(true);

    // The search-area outline and both scroll bars stay out of sight until a clip is opened or
    // zoomed.
    ShaRect.hide();
    VS1.hide();
    HS1.hide();

    picBar.setBorderStyle(0);
    picBar.setBackColor(kSeekGreen);
    imgBar.setStretch(true);
    picBlock.setBorderStyle(0);
    picBlock.setBackColor(kSeekGreen);

    lblImageID.setFont(qtk::Font{"Arial", 11.25, true});
    lblImageID.setBackStyle(0);
    lblImageID.setAutoSize(true);

    // With no playback at start, no speed indicator is shown.
    for (qtk::Image* ind : ForwardIndicators()) ind->hide();
    for (qtk::Image* ind : BackwardIndicators()) ind->hide();

    LoadArtwork();

    onLoad = [this] { Form_Load(); };
    onQueryUnload = [this](int16_t& cancel, int16_t mode) { Form_QueryUnload(cancel, mode); };

    imgFile.onClick = [this] { imgFile_Click(); };
    imgSave.onClick = [this] { imgSave_Click(); };
    imgBegin.onClick = [this] { imgBegin_Click(); };
    imgEnd.onClick = [this] { imgEnd_Click(); };
    imgLeftStep.onClick = [this] { imgLeftStep_Click(); };
    imgRightStep.onClick = [this] { imgRightStep_Click(); };
    imgRightPlay.onClick = [this] { imgRightPlay_Click(); };
    imgLeftPlay.onClick = [this] { imgLeftPlay_Click(); };
    imgPausePlay.onClick = [this] { imgPausePlay_Click(); };
    imgLeftSearch.onClick = [this] { imgLeftSearch_Click(); };
    imgRightSearch.onClick = [this] { imgRightSearch_Click(); };
    tmrControlDisplay.onTimer = [this] { tmrControlDisplay_Timer(); };
    imgSetting.onClick = [this] { imgSetting_Click(); };
    imgZoomIn.onClick = [this] { imgZoomIn_Click(); };
    imgZoomOut.onClick = [this] { imgZoomOut_Click(); };
    HS1.onScroll = [this] { HS1_Scroll(); };
    HS1.onChange = [this] { HS1_Change(); };
    HS1.onGotFocus = [this] { HS1_GotFocus(); };
    VS1.onScroll = [this] { VS1_Scroll(); };
    VS1.onChange = [this] { VS1_Change(); };
    VS1.onGotFocus = [this] { VS1_GotFocus(); };
    picShowAVI.onMouseDown = [this](int16_t b, int16_t s, float x, float y) { picShowAVI_MouseDown(b, s, x, y); };
    picShowAVI.onMouseMove = [this](int16_t b, int16_t s, float x, float y) { picShowAVI_MouseMove(b, s, x, y); };
    picShowAVI.onMouseUp = [this](int16_t b, int16_t s, float x, float y) { picShowAVI_MouseUp(b, s, x, y); };

    picBlock.onMouseDown = [this](int16_t b, int16_t s, float x, float y) { picBlock_MouseDown(b, s, x, y); };
    picBar.onMouseMove = [this](int16_t b, int16_t s, float x, float y) { picBar_MouseMove(b, s, x, y); };
    picBar.onMouseUp = [this](int16_t b, int16_t s, float x, float y) { picBar_MouseUp(b, s, x, y); };
    imgBar.onMouseDown = [this](int16_t b, int16_t s, float x, float y) { imgBar_MouseDown(b, s, x, y); };
    imgBar.onMouseUp = [this](int16_t b, int16_t s, float x, float y) { imgBar_MouseUp(b, s, x, y); };
}

// Defaulted here, where the hidden picture box held by the unique_ptr is a complete type.
Form1::~Form1() = default;

// Background and icon share one try, so a background that fails to load also skips the icon.
void Form1::LoadArtwork() {
    try {
        setPicture(qtk::readPictureFile(":/ui/background.png"));
        setIcon(qtk::readPictureFile(":/ui/icon.png"));
    } catch (const qtk::Failure&) {
    }
    const std::pair<qtk::Image*, const char*> art[] = {
        {&imgFile, "imgFile"},         {&imgSetting, "imgSetting"},     {&imgSave, "imgSave"},
        {&imgBegin, "imgBegin"},       {&imgEnd, "imgEnd"},             {&imgLeftStep, "imgLeftStep"},
        {&imgRightStep, "imgRightStep"}, {&imgLeftPlay, "imgLeftPlay"}, {&imgPausePlay, "imgPausePlay"},
        {&imgRightPlay, "imgRightPlay"}, {&imgLeftSearch, "imgLeftSearch"}, {&imgRightSearch, "imgRightSearch"},
        {&imgZoomOut, "imgZoomOut"},   {&imgZoomIn, "imgZoomIn"},       {&imgCfile, "imgCfile"},
        {&imgCsetting, "imgCsetting"}, {&imgCsave, "imgCsave"},         {&imgCbe, "imgCbe"},
        {&imgCstep, "imgCstep"},       {&imgCplay, "imgCplay"},         {&imgCsearch, "imgCsearch"},
        {&imgCzoom, "imgCzoom"},       {&img1X, "img1X"},               {&img2X, "img2X"},
        {&img3X, "img3X"},             {&img4X, "img4X"},               {&img5X, "img5X"},
        {&img1XN, "img1XN"},           {&img2XN, "img2XN"},             {&img3XN, "img3XN"},
        {&img4XN, "img4XN"},           {&img5XN, "img5XN"},             {&imgBar, "imgBar"},
    };
    // The table's names are exactly the member names, so each control's resource file carries its
    // control's name.
    for (const auto& [img, name] : art) {
        // Every picture fills its design place, whatever size it was drawn at.
        img->setStretch(true);
        loadArt(*img, name);
    }
    loadArt(picBlock, "picBlock");
}

void Form1::Form_Load() {
    try {
        // secondInstance_ makes Form_QueryUnload return at once, so closing this copy never
        // deletes the files that the running copy uses.
        if (qtk::anotherInstanceRuns()) {
            // The running copy keeps its window and its files; this one ends.
            secondInstance_ = true;
            unload();
            return;
        }
        st.area.DisplaySearchRect = RECT{};
        st.form.PlayingForward = false;
        st.form.PlayingBackward = false;
        st.window.ZoomActive = false;
        picShowAVI.hide();
        tmrControlDisplay.setEnabled(false);
        st.form.FirstOpenPending = true;
        st.form.SettingsOpened = false;
        // The comparison starts with blocks of 16 pixels and an unzoomed picture at 100 percent.
        st.form.SearchBlockSize = 16;
        st.form.ZoomPercent = 100;
        HS1.setMax(100);
        VS1.setMax(100);
        // Equal SearchRefA and SearchRefB mean there is no reference frame, so the first search
        // pass analyses the current frame as a reference before any comparison.
        st.window.SearchRefA = true;
        st.window.SearchRefB = true;
        // picBase fills the frame, and its size in twips is the display size that the first
        // painting fits each picture into.
        picBase.setWidth(fraBox.width());
        picBase.setHeight(fraBox.height());
        st.clip.DisplayPictureHeight = qtk::round32(picBase.height());
        st.clip.DisplayPictureWidth = qtk::round32(picBase.width());
        lblImageID.hide();
        // This box is never shown; a missing interface bitmap throws here and ends start-up with
        // everything above already set.
        pic = std::make_unique<qtk::PictureBox>(*this, 0, 0, 1500, 1500);
        pic->hide();
        pic->loadPicture(qtk::inProgramFolder(kInterfaceBitmap));
    } catch (const std::exception&) {
        // A start-up step that fails ends start-up quietly; the window opens
        // with what was set so far.
    }
}

}  // namespace quarrow
