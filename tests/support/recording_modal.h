// Test helpers without Qt: a modal interface that records every message box and
// answers the file dialogs from a queue, and a program folder of the test's own.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "services.h"

namespace quarrow_test {

struct ShownBox {
    std::string text;
    qtk::MsgIcon icon;
    std::string title;
    friend bool operator==(const ShownBox&, const ShownBox&) = default;
};

// Install with install(); every box lands in `boxes`, dialogs take their
// answers from `answers` and cancel when it is empty.
class RecordingModal : public qtk::Modal {
public:
    std::vector<ShownBox> boxes;
    std::deque<std::string> answers;

    void messageBox(const std::string& text, qtk::MsgIcon icon, const std::string& title) override {
        boxes.push_back({text, icon, title});
    }
    std::string showOpen(const qtk::FileDialogRequest&) override { return next(); }
    std::string showSave(const qtk::FileDialogRequest&) override { return next(); }

    // Makes a fresh recorder the process's modal interface and returns it.
    static RecordingModal& install();

private:
    std::string next() {
        if (answers.empty()) return "";
        std::string a = answers.front();
        answers.pop_front();
        return a;
    }
};

// A new empty folder under the system's temporary folder, set as the program's
// folder for the test and removed with everything in it afterwards.
class TempProgramFolder {
public:
    TempProgramFolder();
    ~TempProgramFolder();
    TempProgramFolder(const TempProgramFolder&) = delete;
    TempProgramFolder& operator=(const TempProgramFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace quarrow_test
