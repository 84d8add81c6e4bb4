/*
 * Answers Open and Save dialogs from separate queues and records each box and each answered
 * dialog; ScriptedModalScope installs one through setModal and restores the replaced Modal when it
 * goes.
 */
#include "scripted_modal.h"

#include <iostream>

namespace qtk {

void ScriptedModal::messageBox(const std::string& text, MsgIcon icon, const std::string& title) {
    boxes_.push_back(ShownBox{text, icon, title.empty() ? kProgramTitle : title});
    if (onBox) onBox(boxes_.back());
}

std::string ScriptedModal::showOpen(const FileDialogRequest& req) { return answer(false, req); }
std::string ScriptedModal::showSave(const FileDialogRequest& req) { return answer(true, req); }

std::string ScriptedModal::answer(bool save, const FileDialogRequest& req) {
    auto& queue = save ? saveAnswers_ : openAnswers_;
    // An empty queue counts and reports the dialog, then throws, so such a dialog is never added
    // to dialogs_.
    if (queue.empty()) {
        ++unscripted_;
        std::string what = std::string("unscripted ") + (save ? "Save" : "Open") + " dialog (filter \"" + req.filter + "\")";
        std::cerr << "ScriptedModal: " << what << "\n";
        throw UnscriptedDialog(what);
    }
    std::string a = queue.front();
    queue.pop_front();
    dialogs_.push_back(ShownDialog{save, req, a});
    return a;
}

ScriptedModalScope::ScriptedModalScope() {
    auto m = std::make_unique<ScriptedModal>();
    // Taken before the move, since m is empty afterwards.
    modal_ = m.get();
    previous_ = setModal(std::move(m));
}

ScriptedModalScope::~ScriptedModalScope() { setModal(std::move(previous_)); }

}  // namespace qtk
