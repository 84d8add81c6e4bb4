// The main window's export button: opens the export dialog over the disabled
// main window, when a clip is open and nothing else holds the picture.
#include "form1.h"

namespace quarrow {

void Form1::imgSave_Click() {
    if (!CommandGuard()) return;
    ForgetMarkedImage();
    StopPlayback();
    setEnabled(false);
    Export.exportVideo.show();
}

}  // namespace quarrow
