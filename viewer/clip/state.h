// The viewer's state for the whole run, one plain struct per code module and
// one for the main-window fields that several modules use. The main window owns
// one ViewerState and hands it to every module; there are no globals, so each
// test starts from the start-up values below.
//
// Member initialisers are the values after the main window's start-up; a value
// that start-up does not set is 0, false or empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarrow {

// Left, top, right, bottom; right and bottom are far edges. The layout the
// focus-rectangle drawing takes.
struct RECT {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    friend bool operator==(const RECT&, const RECT&) = default;
};

struct BlockPoint {
    int32_t X = 0;
    int32_t Y = 0;
    friend bool operator==(const BlockPoint&, const BlockPoint&) = default;
};

// The clip and its frame table. The three arrays have AviFrameCount + 1
// elements once a table is built; the last one stays 0 and is never a frame.
struct SeparateMJPG {
    std::string AviFileName;
    int32_t AviWidth = 0;
    int32_t AviHeight = 0;
    int32_t AviFrameCount = 0;
    std::vector<int32_t> IndexFrameSize;
    std::vector<int32_t> FrameSize;
    std::vector<int32_t> FramePos;  // 1-based position of each frame's first JPEG byte
    int32_t ExtractedFrameIndex = 0;
    int32_t ExtractedFramePos = 0;
    int32_t ExtractedFrameSize = 0;
    int32_t DisplayPictureWidth = 8970;  // twips
    int32_t DisplayPictureHeight = 5415;  // twips
};

// State the windows share.
struct OpenSaveFile {
    bool AviLoaded = false;
    bool ZoomActive = false;
    // (true, true): no previous frame; (true, false): buffer B holds the
    // previous frame and the next goes into A; (false, true): the reverse.
    bool SearchRefA = true;
    bool SearchRefB = true;
    std::string OpenFileName;
    std::string FramePicFile;
    int16_t FrameCount = 0;
    int16_t CurFrame = 0;  // -1 and FrameCount are the end markers of stepping
    int32_t PictureWidth = 0;   // twips
    int32_t PictureHeight = 0;  // twips
    std::string WmvSourceFile;
    int32_t WmvStartFrame = 0;
    int32_t WmvFrameCount = 0;
    std::string WmvTargetFile;
};

// The motion-search area, in display pixels, frame pixels and ratios.
struct DrawRectangle {
    RECT DisplaySearchRect;
    RECT ImageSearchRect;
    bool DrawingSearchArea = false;
    float SearchAreaLeftRatio = 0.0f;
    float SearchAreaRightRatio = 0.0f;
    float SearchAreaTopRatio = 0.0f;
    float SearchAreaBottomRatio = 0.0f;
    RECT DefaultDisplayRect;
    RECT SavedDisplaySearchRect;
    RECT SavedImageSearchRect;
    RECT DefaultImageSearchRect;
    bool DefaultPending = false;
};

// The block comparison of the motion search.
struct AnalyseBMP {
    std::string Sensitivity;
    bool FillBufferA = false;
    bool FillBufferB = false;
    std::vector<std::vector<BlockPoint>> BlockOrigin;  // [block row][block column]
    std::vector<BlockPoint> ChangedBlock;
    int32_t ChangedCount = 0;
    int16_t BlockRows = 0;
    int16_t BlockCols = 0;
    int16_t DiffThreshold = 0;
    std::vector<int32_t> BlockMeanA;
    std::vector<int32_t> BlockMeanB;
    int32_t PixelCount = 0;
    std::vector<float> GrayValue;
};

// Fields of the main window that modules other than the window use.
struct Form1Fields {
    bool SearchingForward = false;
    bool SearchingBackward = false;
    bool SearchStopRequest = false;
    bool ClosePending = false;
    std::string MarkedImagePath;
    std::string HitFramePath;
    bool MarkedImageShown = false;
    int16_t SearchBlockSize = 16;
    bool SettingsOpened = false;
    bool FirstOpenPending = true;
    int16_t ZoomPercent = 100;
    bool PlayingForward = false;
    bool PlayingBackward = false;
    int32_t SeekTrackLength = 0;  // twips
};

struct ViewerState {
    SeparateMJPG clip;
    OpenSaveFile window;
    DrawRectangle area;
    AnalyseBMP analysis;
    Form1Fields form;
};

}  // namespace quarrow
