// Non-visual toolkit services the viewer relies on: modal boxes and file
// dialogs behind one replaceable interface, file tests and byte access by
// 1-based position, the program's folder, and event pumping. Nothing here
// needs a widget, so the clip reader and its tests use it without a window.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "failure.h"

namespace qtk {

inline constexpr const char* kProgramTitle = "Quarrow Tamsel";

enum class MsgIcon { None, Critical };

struct FileDialogRequest {
    std::string filter;    // "Description|pattern|Description|pattern"
    std::string fileName;  // initial name
    int16_t flags = 0;     // common dialog property 23
    int16_t maxFileSize = 0;  // common dialog property 27
};

// Every modal interaction goes through this, so tests can script answers and
// record what the user would have seen.
class Modal {
public:
    virtual ~Modal() = default;
    // title "" means the program's title.
    virtual void messageBox(const std::string& text, MsgIcon icon, const std::string& title) = 0;
    // A cancel gives "".
    virtual std::string showOpen(const FileDialogRequest& req) = 0;
    virtual std::string showSave(const FileDialogRequest& req) = 0;
};

// The process-wide modal interface; the window toolkit installs the real one,
// tests install a scripted one. Returns the previous one.
Modal& modal();
std::unique_ptr<Modal> setModal(std::unique_ptr<Modal> m);

// Shows a message box; an empty title gives the program's title.
void msgBox(const std::string& text, MsgIcon icon = MsgIcon::None, const std::string& title = "");

// The program's folder without a trailing separator: the folder of the
// running executable unless a test has set another.
std::string programFolder();
void setProgramFolder(const std::string& folder);
// programFolder() + "/" + name
std::string inProgramFolder(const std::string& name);

// The failure a file operation's errno stands for (file not found,
// permission denied, ...), with its number and description.
Failure errnoFailure(int err);

// FileExists: false for "" and for anything that is not a regular file.
bool fileExists(const std::string& path);
// Deletes a file; false when it could not be removed.
bool deleteFile(const std::string& path);

// Byte access to a file opened for reading, positions 1-based. Every failure
// throws qtk::Failure with a number and description.
class ByteReader {
public:
    // Throws on a missing or unreadable file, and at once on anything that is
    // not a regular file (a folder, a named pipe, a device).
    explicit ByteReader(const std::string& path);
    ~ByteReader();
    ByteReader(const ByteReader&) = delete;
    ByteReader& operator=(const ByteReader&) = delete;

    int64_t length() const { return length_; }
    // Reads up to n bytes at 1-based position pos; returns how many were read
    // (fewer at the end of the file, none past it).
    size_t readAt(int64_t pos, void* dst, size_t n);
    void close();

private:
    int fd_ = -1;
    int64_t length_ = 0;
};

// Writes a whole file anew, replacing what holds the name only once every
// byte is written (platform::ReplacementFile: through a link, the file it
// leads to). Throws qtk::Failure. A write that fails (a full disk) leaves
// the old file as it was, or nothing where nothing was; only a file in a
// folder that takes no new file is written in place, and is then left with
// what was written.
void writeWholeFile(const std::string& path, const void* data, size_t n);

// The program's temporary files in its folder are its own: before one is
// written in place, whatever else holds its name (a symbolic link, a file
// that another name shares, a file of another owner, a pipe, a device) is
// removed and a new file made, so nothing is ever written through that name
// into another file. A folder of that name is not removed: the write fails.
//
// Opens the temporary file at path for writing in place, made anew when
// create is set and there is none; -1 when there is none and create is not
// set. st describes the open file. Throws qtk::Failure.
int openOwnFile(const std::string& path, bool create, struct stat& st);
// Writes a temporary file of the program's own in place, whole, cut to the
// new length; a write that fails leaves what was written. Throws qtk::Failure.
void writeOwnFile(const std::string& path, const void* data, size_t n);

}  // namespace qtk
