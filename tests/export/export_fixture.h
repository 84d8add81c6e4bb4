// The export tests' fixture: a program folder of the test's own with REELKIT
// in it, scripted dialogs and boxes, a generated clip opened with the clip
// reader at a chosen frame, and the export's windows under a main window.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clip_export.h"
#include "kvr_fixture.h"
#include "recording_modal.h"
#include "scripted_modal.h"
#include "toolkit.h"

namespace exptest {

using Bytes = std::vector<uint8_t>;

// The part of a main window the export touches.
class HostWindow : public qtk::Form {
public:
    qtk::PictureBox picShowAVI{*this, 0, 0, 1500, 1500};
};

// Members are public: table-driven cases arrange the fixture from lambdas.
class ExportTest : public ::testing::Test {
public:
    ExportTest();
    ~ExportTest() override;

    // Puts a link to `library` into the program folder as REELKIT; "" removes it.
    void installReelkit(const std::string& library);
    // Writes a clip of `frames` generated frames into the program folder and
    // opens it as the open command does, with frame `onScreen` extracted.
    void openClip(int frames, int onScreen, int width = 96, int height = 64);
    // Extracts another frame, as a frame change does.
    void showFrame(int index);
    // The export button's path into the dialog: main window off, dialog shown.
    void openDialog();
    // "&Change..." with the save dialog answering `path`.
    void chooseTarget(const std::string& path);
    // Runs events until `done` holds or `ms` pass; returns done().
    bool pumpUntil(const std::function<bool()>& done, int ms = 60000);

    std::string file(const std::string& name) const { return folder_.file(name); }
    // The JPEG bytes of frame k as the clip stores them.
    const Bytes& frameBytes(int k) const { return frames_.at(static_cast<size_t>(k)); }

    quarrow_test::TempProgramFolder folder_;
    qtk::ScriptedModalScope modal;
    quarrow::ViewerState st;
    HostWindow main;
    std::unique_ptr<quarrow::ClipExport> ex;
    quarrow::frmExportVideo* dlg = nullptr;
    std::string clipPath;

protected:
    std::vector<Bytes> frames_;
};

Bytes readFile(const std::string& path);
void writeBytes(const std::string& path, const Bytes& bytes);

// A KVR clip as the viewer's own reader sees it: its frames' bytes, or
// nothing when the reader refuses it.
std::vector<Bytes> clipFrames(const std::string& path);

// While it lives, no file of this process can grow past `bytes`: a write
// beyond fails as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    uint64_t previous_ = 0;
    void (*previousHandler_)(int) = nullptr;
};

// ffprobe's count of the first video stream's frames, decoded (-1 when
// ffprobe reads nothing).
int probeFrameCount(const std::string& path);
std::string probeCodec(const std::string& path);

}  // namespace exptest
