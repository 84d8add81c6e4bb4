// A main window on a fresh program folder, with scripted dialogs and synthetic
// clips whose frames can be told apart on the canvas.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "form1.h"
#include "kvr_fixture.h"
#include "recording_modal.h"
#include "scripted_modal.h"

namespace quarrow_test {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<quarrow::Form1>();
        form->show();
    }
    void TearDown() override {
        if (form && form->loaded()) form->unload();
        form.reset();
    }

    quarrow::ViewerState& st() { return form->st; }

    // Writes a clip of the scene into the test's folder and returns its path.
    std::string makeClip(const std::string& name, const kvrfix::SceneOptions& s, kvrfix::ClipOptions o = {}) {
        frames_[name] = kvrfix::renderFrames(s);
        o.width = static_cast<uint32_t>(s.width);
        o.height = static_cast<uint32_t>(s.height);
        const std::string path = folder.file(name);
        kvrfix::writeFile(path, kvrfix::buildClip(frames_[name], o).bytes);
        return path;
    }
    std::string makeClip(const std::string& name, int frames, int width = 640, int height = 480) {
        kvrfix::SceneOptions s;
        s.width = width;
        s.height = height;
        s.frames = frames;
        return makeClip(name, s);
    }

    // A small clip whose frame `bad` keeps its size but is no picture.
    std::string makeClipWithBadFrame(const std::string& name, int frames, int bad) {
        kvrfix::SceneOptions s;
        s.width = 160;
        s.height = 120;
        s.frames = frames;
        auto bytes = kvrfix::renderFrames(s);
        auto& f = bytes.at(static_cast<size_t>(bad));
        f.assign(f.size(), 0x55);
        kvrfix::ClipOptions o;
        o.width = 160;
        o.height = 120;
        const std::string path = folder.file(name);
        kvrfix::writeFile(path, kvrfix::buildClip(bytes, o).bytes);
        frames_[name] = bytes;
        return path;
    }

    // Opens a clip through the open button's command and the scripted dialog.
    void open(const std::string& path) {
        modal->answerOpen(path);
        form->imgFile_Click();
    }

    // Frame k of a clip made here, decoded as the canvas loads it.
    QImage framePicture(const std::string& clip, int k) {
        const std::string path = folder.file("expected.jpg");
        kvrfix::writeFile(path, frames_.at(clip).at(static_cast<size_t>(k)));
        return qtk::readPictureFile(path);
    }
    // The canvas holds frame k of the clip.
    bool showsFrame(const std::string& clip, int k) {
        return form->picShowAVI.hasPicture() && form->picShowAVI.picture() == framePicture(clip, k);
    }

    // The frame index of the picture on the canvas, -1 when none of the clip's.
    int shownFrame(const std::string& clip) {
        for (size_t k = 0; k < frames_.at(clip).size(); ++k)
            if (showsFrame(clip, static_cast<int>(k))) return static_cast<int>(k);
        return -1;
    }

    TempProgramFolder folder;
    qtk::ScriptedModalScope modal;
    std::unique_ptr<quarrow::Form1> form;

private:
    std::map<std::string, std::vector<std::vector<uint8_t>>> frames_;
};

}  // namespace quarrow_test
