/*
 * Builds the export tests' world and small helpers around it. The constructor makes a shown main
 * window and the ClipExport under it, points `dlg` at its export dialog and links REELKIT into the
 * program folder. openClip renders and writes a KVR and opens it through the viewer's reader
 * functions; it must run before the export's buttons act. openDialog and chooseTarget repeat the
 * user's steps against the scripted modal. The free helpers read and write bytes, read a written
 * clip back with the viewer's own reader, cap file growth with rlimit, and ask ffprobe about a
 * video.
 */
#include "export_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "separate_mjpg.h"

namespace exptest {

namespace {

// Wraps `s` in single quotes for the shell and turns each embedded quote into '\'' (close, escaped
// quote, reopen). For example, it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Reads the command's whole standard output in 4096-byte chunks and strips trailing CR and LF. It
// returns "" if popen fails.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace

// Quitting on the last form's unload is turned off, so tests can unload every form. `dlg` points
// into `ex` and is valid only while `ex` lives.
ExportTest::ExportTest() {
    qtk::setQuitWhenLastFormUnloads(false);
    main.setCaption("host");
    main.show();
    ex = std::make_unique<quarrow::ClipExport>(st, main, main.picShowAVI);
    dlg = &ex->exportVideo;
    installReelkit(REELKIT_LIBRARY);
}

// The forms are unloaded while the ClipExport that owns the dialog still exists.
ExportTest::~ExportTest() {
    qtk::unloadAllForms();
    ex.reset();
}

// Any earlier link is removed first, and its error, such as no file, is ignored. An empty library
// leaves no REELKIT.
void ExportTest::installReelkit(const std::string& library) {
    std::error_code ec;
    std::filesystem::remove(file(quarrow::kReelkitFile), ec);
    if (!library.empty()) std::filesystem::create_symlink(library, file(quarrow::kReelkitFile));
}

// For frames = 4, the motion frames are {1, 2}. The reader must accept the file and count every
// frame before the window state is set as the open command sets it.
void ExportTest::openClip(int frames, int onScreen, int width, int height) {
    kvrfix::SceneOptions scene;
    scene.width = width;
    scene.height = height;
    scene.frames = frames;
    scene.quality = 60;
    scene.motionFrames = {1, frames / 2};
    scene.parity = kvrfix::Parity::Alternate;
    frames_ = kvrfix::renderFrames(scene);
    kvrfix::ClipOptions opts;
    opts.width = static_cast<uint32_t>(width);
    opts.height = static_cast<uint32_t>(height);
    clipPath = file("clip.kvr");
    kvrfix::writeFile(clipPath, kvrfix::buildClip(frames_, opts).bytes);

    ASSERT_TRUE(quarrow::InitialAviInfo(st, clipPath));
    ASSERT_EQ(quarrow::SaveAviChunk(st, clipPath), frames);
    st.window.OpenFileName = clipPath;
    // FrameCount and CurFrame are 16-bit, hence the casts.
    st.window.FrameCount = static_cast<int16_t>(frames);
    st.window.AviLoaded = true;
    showFrame(onScreen);
}

void ExportTest::showFrame(int index) {
    st.window.CurFrame = static_cast<int16_t>(index);
    st.window.FramePicFile = quarrow::ExtractAviFrame(st, clipPath, static_cast<int16_t>(index));
}

// The main window is turned off first, as the export button does; closing the dialog turns it back
// on.
void ExportTest::openDialog() {
    main.setEnabled(false);
    dlg->show();
}

// The answer is queued before the click because Change shows the save dialog during the click.
void ExportTest::chooseTarget(const std::string& path) {
    modal->answerSave(path);
    dlg->cmdChageSaveAddr.click();
}

// Handles events in slices of up to 20 ms. The final done() lets a condition met in the last slice
// still count.
bool ExportTest::pumpUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// A missing file gives empty bytes.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A fresh ViewerState leaves the test's `st` untouched. FramePos is 1-based, so a FramePos of 101
// with a size of 50 takes bytes 100 to 149. The end is clamped to the file's size.
std::vector<Bytes> clipFrames(const std::string& path) {
    // The reader's boxes, if any, stay out of the test's record.
    std::unique_ptr<qtk::Modal> previous = qtk::setModal(std::make_unique<quarrow_test::RecordingModal>());
    std::vector<Bytes> out;
    quarrow::ViewerState other;
    if (quarrow::InitialAviInfo(other, path)) {
        const int16_t n = quarrow::SaveAviChunk(other, path);
        const Bytes all = readFile(path);
        for (int16_t k = 0; k < n; ++k) {
            const size_t pos = static_cast<size_t>(other.clip.FramePos[static_cast<size_t>(k)] - 1);
            const size_t size = static_cast<size_t>(other.clip.FrameSize[static_cast<size_t>(k)]);
            out.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(pos),
                             all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), pos + size)));
        }
    }
    qtk::setModal(std::move(previous));
    return out;
}

// With SIGXFSZ ignored, a write past the limit fails instead of ending the process. Only the soft
// limit is changed, and it is saved for the destructor.
FileSizeLimit::FileSizeLimit(uint64_t bytes) {
    previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    previous_ = limit.rlim_cur;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// Puts back the saved soft limit, then the saved signal handler.
FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = previous_;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, previousHandler_);
}

// -count_frames decodes the stream, and nw=1:nk=1 prints only the number. Output that is not a
// number gives 0 through atoi.
int probeFrameCount(const std::string& path) {
    const std::string out = run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=nb_read_frames -of default=nw=1:nk=1 " + quoted(path));
    return out.empty() ? -1 : std::atoi(out.c_str());
}

// This is the codec name of the first video stream, or "" if there is none.
std::string probeCodec(const std::string& path) {
    return run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of default=nw=1:nk=1 " +
               quoted(path));
}

}  // namespace exptest
