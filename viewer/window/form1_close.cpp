// Closing the viewer: every other window unloaded, the temporary files gone.
#include "form1.h"

namespace quarrow {

std::vector<std::string> Form1::TemporaryFiles() const {
    return {st.window.FramePicFile, qtk::inProgramFolder(kComparisonBitmap), qtk::inProgramFolder(kMarkedPicture)};
}

void Form1::DeleteTemporaryFiles() {
    for (const std::string& path : TemporaryFiles())
        if (qtk::fileExists(path)) qtk::deleteFile(path);
}

void Form1::Form_QueryUnload(int16_t& /*Cancel*/, int16_t /*UnloadMode*/) {
    // A copy that found another one running owns none of the files in the
    // program's folder.
    if (secondInstance_) return;
    if (SearchRuns()) {
        st.form.ClosePending = true;
        return;
    }
    qtk::unloadAllForms();
    DeleteTemporaryFiles();
}

}  // namespace quarrow
