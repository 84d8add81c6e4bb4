/*
 * Defines the helpers of recording_modal.h: install() gives a new RecordingModal to qtk::setModal
 * and keeps only a reference to it, while TempProgramFolder makes a unique folder with mkdtemp,
 * sets it as program folder and removes it recursively on destruction.
 */
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "recording_modal.h"

namespace quarrow_test {

RecordingModal& RecordingModal::install() {
    auto m = std::make_unique<RecordingModal>();
    RecordingModal& ref = *m;
    qtk::setModal(std::move(m));
    return ref;
}

TempProgramFolder::TempProgramFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quarrow-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
    qtk::setProgramFolder(path_);
}

TempProgramFolder::~TempProgramFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace quarrow_test
