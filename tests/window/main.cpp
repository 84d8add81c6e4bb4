// One QApplication for every test program that drives windows, headless, with a runtime and a
// temporary folder of this process's own, so the single-instance locks of tests running side by
// side never meet.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "qt_pool.h"
#include "toolkit.h"

namespace {

// A new private folder in the temporary folder, named in `variable`; "" when none could be made.
std::string ownFolder(const char* variable, const std::string& base) {
    std::string path = base + "/quarrow-window-XXXXXX";
    if (!::mkdtemp(path.data())) return std::string();
    ::setenv(variable, path.c_str(), 1);
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Both made in the temporary folder the process was given, before TMPDIR points elsewhere.
    const std::string base = std::filesystem::temp_directory_path().string();
    const std::string runtime = ownFolder("XDG_RUNTIME_DIR", base);
    const std::string tmp = ownFolder("TMPDIR", base);
    QApplication app(argc, argv);
    qtk::setQuitWhenLastFormUnloads(false);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    // The window converts and scales its pictures on Qt's pool threads.
    if (!quarrow_test::endQtPoolThreads()) rc = 1;
    std::error_code ec;
    for (const std::string& folder : {runtime, tmp})
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    return rc;
}
