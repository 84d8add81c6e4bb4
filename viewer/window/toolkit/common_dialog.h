// The common Open/Save dialog control: the caller sets the filter
// ("Description|pattern", pairs joined by "|") and the file name, shows it, and
// reads the chosen name back. A cancel leaves fileName "".
#pragma once

#include <cstdint>
#include <string>

#include "services.h"

namespace qtk {

class CommonDialog {
public:
    std::string filter;
    std::string fileName;
    int16_t flags = 0;        // property 23
    int16_t maxFileSize = 0;  // property 27

    void showOpen() { fileName = modal().showOpen(request()); }
    void showSave() { fileName = modal().showSave(request()); }

private:
    FileDialogRequest request() const { return FileDialogRequest{filter, fileName, flags, maxFileSize}; }
};

}  // namespace qtk
