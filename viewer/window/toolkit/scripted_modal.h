// A Modal for tests: dialogs take their answers from a queue, and every box and
// dialog is recorded. A dialog without a scripted answer is a test fault: it is
// counted, reported on stderr and thrown as UnscriptedDialog.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "services.h"

namespace qtk {

struct ShownBox {
    std::string text;
    MsgIcon icon = MsgIcon::None;
    std::string title;
};

struct ShownDialog {
    bool save = false;  // false: Open dialog
    FileDialogRequest request;
    std::string answer;
};

class UnscriptedDialog : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class ScriptedModal : public Modal {
public:
    // Answers for the next Open / Save dialogs, in order; "" scripts a cancel.
    void answerOpen(std::string path) { openAnswers_.push_back(std::move(path)); }
    void answerSave(std::string path) { saveAnswers_.push_back(std::move(path)); }

    const std::vector<ShownBox>& boxes() const { return boxes_; }
    const std::vector<ShownDialog>& dialogs() const { return dialogs_; }
    // Dialogs shown with no answer left in their queue.
    int unscripted() const { return unscripted_; }
    size_t pendingAnswers() const { return openAnswers_.size() + saveAnswers_.size(); }
    void clearRecord() {
        boxes_.clear();
        dialogs_.clear();
    }

    // Runs while a box is "on screen" (after it was recorded).
    std::function<void(const ShownBox&)> onBox;

    void messageBox(const std::string& text, MsgIcon icon, const std::string& title) override;
    std::string showOpen(const FileDialogRequest& req) override;
    std::string showSave(const FileDialogRequest& req) override;

private:
    std::string answer(bool save, const FileDialogRequest& req);

    std::deque<std::string> openAnswers_, saveAnswers_;
    std::vector<ShownBox> boxes_;
    std::vector<ShownDialog> dialogs_;
    int unscripted_ = 0;
};

// Installs a ScriptedModal for its lifetime and puts the previous Modal back.
class ScriptedModalScope {
public:
    ScriptedModalScope();
    ~ScriptedModalScope();
    ScriptedModalScope(const ScriptedModalScope&) = delete;
    ScriptedModalScope& operator=(const ScriptedModalScope&) = delete;

    ScriptedModal& operator*() const { return *modal_; }
    ScriptedModal* operator->() const { return modal_; }

private:
    ScriptedModal* modal_;
    std::unique_ptr<Modal> previous_;
};

}  // namespace qtk
