#include "export_outcome.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "clip_export.h"
#include "separate_mjpg.h"

namespace quarrow {

namespace {

// A clip's frames follow its fixed 236-byte header, whose last tag opens the
// frame list.
constexpr int64_t kClipFramesAt = 236;
constexpr int64_t kMoviTagAt = 232;
// A video's data object: its GUID, size, file id, packet count and two
// reserved bytes before the first packet.
constexpr int64_t kAsfDataObjectHeader = 50;
constexpr std::array<uint8_t, 16> kAsfHeaderGuid{0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr std::array<uint8_t, 16> kAsfDataGuid{0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                               0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// A regular file opened for reading, with its length.
class ReadOnly {
public:
    explicit ReadOnly(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) length_ = st.st_size;
    }
    ~ReadOnly() {
        if (fd_ >= 0) ::close(fd_);
    }
    ReadOnly(const ReadOnly&) = delete;
    ReadOnly& operator=(const ReadOnly&) = delete;

    int64_t length() const { return length_; }
    // Exactly n bytes at a 0-based offset, or false.
    bool read(int64_t offset, void* dst, size_t n) const {
        if (offset < 0 || offset > length_ || static_cast<int64_t>(n) > length_ - offset) return false;
        return ::pread(fd_, dst, n, offset) == static_cast<ssize_t>(n);
    }

private:
    int fd_ = -1;
    int64_t length_ = -1;
};

uint32_t u32(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

uint64_t u64(const uint8_t* b) { return static_cast<uint64_t>(u32(b)) | static_cast<uint64_t>(u32(b + 4)) << 32; }

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The file an export wrote through `target`: a link's target, not the link.
std::string writtenFile(const std::string& target) {
    char* real = ::realpath(target.c_str(), nullptr);
    if (!real) return target;
    std::string out(real);
    std::free(real);
    return out;
}

}  // namespace

TargetBefore::TargetBefore(const std::string& target) : target_(target) {
    existed_ = ::stat(target.c_str(), &before_) == 0;
}

bool TargetBefore::writtenSince() const {
    struct stat now {};
    if (::stat(target_.c_str(), &now) != 0 || !S_ISREG(now.st_mode)) return false;
    if (!existed_) return true;
    // A new file put in the target's place is another file; truncating or
    // writing the old one in place changes its change time, even when it
    // ends up as long as it was. An old file that a failed export kept is
    // neither.
    return now.st_dev != before_.st_dev || now.st_ino != before_.st_ino || now.st_size != before_.st_size ||
           !sameTime(now.st_mtim, before_.st_mtim) || !sameTime(now.st_ctim, before_.st_ctim);
}

bool ClipHoldsFrames(const std::string& path) {
    const ReadOnly in(path);
    std::array<uint8_t, 12> riff{};
    std::array<uint8_t, 4> movi{};
    if (!in.read(0, riff.data(), riff.size()) || std::memcmp(riff.data(), "RIFF", 4) != 0 ||
        std::memcmp(riff.data() + 8, "AVI ", 4) != 0 || !in.read(kMoviTagAt, movi.data(), movi.size()) ||
        std::memcmp(movi.data(), "movi", 4) != 0)
        return false;
    // Each step moves on by at least a chunk header, so the walk ends.
    std::array<uint8_t, 8> chunk{};
    for (int64_t pos = kClipFramesAt; in.read(pos, chunk.data(), chunk.size());) {
        const uint32_t size = u32(chunk.data() + 4);
        if (std::memcmp(chunk.data(), "idx1", 4) == 0) break;
        const int64_t end = pos + 8 + static_cast<int64_t>(size);
        if (std::memcmp(chunk.data(), "00dc", 4) == 0 && size > 0 && end <= in.length()) return true;
        pos = end + (size & 1u);
    }
    return false;
}

bool ClipShowsFrames(const std::string& path) {
    try {
        if (TestClipHeader(path).verdict != HeaderVerdict::Clip) return false;
        SeparateMJPG table;
        const int16_t frames = BuildFrameTable(table, path);
        const int64_t length = ReadOnly(path).length();
        // An entry of the table that points at no byte of the file would only
        // give an empty frame file, which no picture can be loaded from.
        for (int16_t k = 0; k < frames; ++k) {
            const auto i = static_cast<size_t>(k);
            if (table.FrameSize[i] > 0 && table.FramePos[i] >= 1 && table.FramePos[i] <= length) return true;
        }
        return false;
    } catch (const std::exception&) {
        // Where the open command would show its error box and open nothing.
        return false;
    }
}

bool VideoHoldsFrames(const std::string& path) {
    const ReadOnly in(path);
    std::array<uint8_t, 24> header{};
    if (!in.read(0, header.data(), header.size()) ||
        std::memcmp(header.data(), kAsfHeaderGuid.data(), kAsfHeaderGuid.size()) != 0)
        return false;
    const uint64_t headerSize = u64(header.data() + 16);
    if (headerSize > static_cast<uint64_t>(INT64_MAX - kAsfDataObjectHeader)) return false;
    std::array<uint8_t, 16> data{};
    if (!in.read(static_cast<int64_t>(headerSize), data.data(), data.size()) ||
        std::memcmp(data.data(), kAsfDataGuid.data(), kAsfDataGuid.size()) != 0)
        return false;
    // The packet count in the data object is filled in only when the writing
    // ends well; the packets themselves are what counts.
    return in.length() > static_cast<int64_t>(headerSize) + kAsfDataObjectHeader;
}

std::string FailedExportText(ExportFormat format, const std::string& target, const TargetBefore& before) {
    const bool clip = format == ExportFormat::Clip;
    if (before.writtenSince()) {
        const std::string file = writtenFile(target);
        if (clip && ClipShowsFrames(file)) return std::string(kClipIncompleteText) + "\r\n" + target;
        // Frames this viewer cannot find stay all the same: other readers
        // walk the chunks of a clip without an index.
        if (clip && ClipHoldsFrames(file)) return std::string(kClipUnindexedText) + "\r\n" + target;
        if (!clip && VideoHoldsFrames(file)) return std::string(kVideoIncompleteText) + "\r\n" + target;
        ::unlink(file.c_str());
    }
    return std::string(clip ? kClipNotCreatedText : kVideoNotCreatedText) + "\r\n" + target;
}

}  // namespace quarrow
