#include "separate_mjpg.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "checked.h"
#include "failure.h"
#include "services.h"

namespace quarrow {

namespace {

constexpr int32_t kErrSubscript = 9;
constexpr size_t kScanBlock = 256 * 1024;
constexpr size_t kWindow = 256 * 1024;
constexpr int64_t kMaxPosition = std::numeric_limits<int32_t>::max();

const char* const kEmptyFileText = "The file doesn't exist or no content in it.";
const char* const kBadTypeText = "The file type is unvalid!";

bool sameTag(const uint8_t* bytes, const char* tag, size_t n) { return std::memcmp(bytes, tag, n) == 0; }

// Reads n bytes at a 1-based position; what lies past the end of the file reads
// as zero bytes, as a record read there would.
void readZeroFilled(qtk::ByteReader& in, int64_t pos, uint8_t* dst, size_t n) {
    const size_t got = in.readAt(pos, dst, n);
    std::fill(dst + got, dst + n, uint8_t{0});
}

int32_t littleSigned32(const uint8_t* b) {
    const uint32_t u = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                       static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    return static_cast<int32_t>(u);
}

// A 32-bit size read byte by byte: a most significant byte of 128 or more does
// not fit a signed 32-bit number and is an overflow.
int32_t byteQuad(const uint8_t* b) {
    if (b[3] >= 128) qtk::overflow();
    return littleSigned32(b);
}

// Any exception as the failure an error box shows.
qtk::Failure asFailure(const std::exception& e) {
    if (const auto* f = dynamic_cast<const qtk::Failure*>(&e)) return *f;
    if (dynamic_cast<const std::bad_alloc*>(&e)) return qtk::Failure(qtk::kErrOutOfMemory, "Out of memory");
    return qtk::Failure(qtk::kErrDeviceIo, std::string("Device I/O error: ") + e.what());
}

// Forward reads through a window of the file, so the frame walk does not go to
// the file once per chunk header.
class WindowedReader {
public:
    // A small file needs no more window than its own length.
    explicit WindowedReader(qtk::ByteReader& in)
        : in_(in), buf_(static_cast<size_t>(std::clamp<int64_t>(in.length(), 0, kWindow))) {}

    void read(int64_t pos, uint8_t* dst, size_t n) {
        if (pos >= start_ && pos + static_cast<int64_t>(n) <= start_ + static_cast<int64_t>(len_)) {
            std::memcpy(dst, buf_.data() + (pos - start_), n);
            return;
        }
        if (pos > in_.length() || n > buf_.size()) {
            readZeroFilled(in_, pos, dst, n);
            return;
        }
        start_ = pos;
        len_ = buf_.size();
        readZeroFilled(in_, pos, buf_.data(), len_);
        std::memcpy(dst, buf_.data(), n);
    }

    int32_t quad(int64_t pos) {
        uint8_t b[4];
        read(pos, b, 4);
        return byteQuad(b);
    }

    bool tagAt(int64_t pos, const char* tag) {
        uint8_t b[4];
        read(pos, b, 4);
        return sameTag(b, tag, 4);
    }

private:
    qtk::ByteReader& in_;
    std::vector<uint8_t> buf_;
    int64_t start_ = 0;
    size_t len_ = 0;
};

// The highest 1-based position at which `tag` lies whole inside the file, or 0.
int64_t findLast(qtk::ByteReader& in, const char* tag) {
    const size_t n = std::strlen(tag);
    const int64_t length = in.length();
    if (length < static_cast<int64_t>(n)) return 0;
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(kScanBlock, length)));
    int64_t end = length;  // last byte of the block, 1-based
    for (;;) {
        const int64_t start = std::max<int64_t>(1, end - static_cast<int64_t>(kScanBlock) + 1);
        const size_t len = static_cast<size_t>(end - start + 1);
        readZeroFilled(in, start, buf.data(), len);
        // Candidates are the tag's first character, from the last whole place back.
        for (size_t upto = len - n + 1; upto > 0;) {
            const void* hit = ::memrchr(buf.data(), tag[0], upto);
            if (!hit) break;
            const size_t i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - buf.data());
            if (sameTag(buf.data() + i, tag, n)) return start + static_cast<int64_t>(i);
            upto = i;
        }
        if (start == 1) return 0;
        end = start + static_cast<int64_t>(n) - 2;  // the next block overlaps by n - 1 bytes
    }
}

// The lowest 1-based position at which `tag` lies whole inside the file, or 0.
int64_t findFirst(qtk::ByteReader& in, const char* tag) {
    const size_t n = std::strlen(tag);
    const int64_t length = in.length();
    std::vector<uint8_t> buf(static_cast<size_t>(std::clamp<int64_t>(length, 0, kScanBlock)));
    for (int64_t start = 1; start + static_cast<int64_t>(n) - 1 <= length;) {
        const size_t len = static_cast<size_t>(std::min<int64_t>(kScanBlock, length - start + 1));
        readZeroFilled(in, start, buf.data(), len);
        const auto hit = std::search(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(len), tag, tag + n);
        if (hit != buf.begin() + static_cast<std::ptrdiff_t>(len)) return start + (hit - buf.begin());
        if (start + static_cast<int64_t>(len) - 1 >= length) break;
        start += static_cast<int64_t>(len - n + 1);  // overlap by n - 1 bytes
    }
    return 0;
}

int32_t position(int64_t v) {
    if (v > kMaxPosition) qtk::overflow();
    return static_cast<int32_t>(v);
}

}  // namespace

HeaderTest TestClipHeader(const std::string& path) {
    qtk::ByteReader in(path);
    HeaderTest out;
    if (in.length() == 0) return out;
    std::array<uint8_t, 12> riff{};
    readZeroFilled(in, 1, riff.data(), riff.size());
    out.verdict = HeaderVerdict::NotAClip;
    if (sameTag(riff.data(), "RIFF", 4) && !sameTag(riff.data() + 8, "AVI ", 4)) return out;
    std::array<uint8_t, 64> avih{};
    readZeroFilled(in, 25, avih.data(), avih.size());
    if (!sameTag(avih.data(), "avih", 4)) return out;
    std::array<uint8_t, 8> junk{};
    readZeroFilled(in, 213, junk.data(), junk.size());
    if (!sameTag(junk.data(), "JUNK", 4)) return out;
    out.verdict = HeaderVerdict::Clip;
    out.width = littleSigned32(avih.data() + 40);
    out.height = littleSigned32(avih.data() + 44);
    return out;
}

bool InitialAviInfo(ViewerState& st, const std::string& path) {
    try {
        const HeaderTest header = TestClipHeader(path);
        if (header.verdict == HeaderVerdict::Empty) {
            qtk::msgBox(kEmptyFileText);
            return false;
        }
        if (header.verdict == HeaderVerdict::NotAClip) {
            qtk::msgBox(kBadTypeText, qtk::MsgIcon::Critical, "Warning");
            return false;
        }
        st.clip.AviFileName = path;
        st.clip.AviHeight = header.height;
        st.clip.AviWidth = header.width;
        return true;
    } catch (const std::exception& e) {
        qtk::msgBox(qtk::errorBoxText("InitialAviInfo", asFailure(e)), qtk::MsgIcon::Critical);
        return false;
    }
}

int16_t BuildFrameTable(SeparateMJPG& c, const std::string& path) {
    qtk::ByteReader in(path);
    // Every position below is a signed 32-bit number.
    if (in.length() > kMaxPosition) qtk::overflow();

    const int64_t p = findLast(in, "idx1");
    if (p == 0) {
        c.AviFrameCount = 0;
        c.IndexFrameSize.assign(1, 0);
        c.FrameSize.assign(1, 0);
        c.FramePos.assign(1, 0);
        return 0;
    }

    WindowedReader r(in);
    const int32_t indexBytes = r.quad(position(p + 4));
    const int32_t count = indexBytes / 16;
    // The frame count is a 16-bit number; refuse a bigger index before any
    // table is made for it.
    if (count > std::numeric_limits<int16_t>::max()) qtk::overflow();
    c.AviFrameCount = count;
    c.IndexFrameSize.assign(static_cast<size_t>(count) + 1, 0);

    const bool indexSizes = r.tagAt(position(p + 8), "00dc");
    // An index cut short with its clip holds fewer entries than it claims;
    // the entries the file does not hold whole give no size.
    const int32_t wholeEntries =
        static_cast<int32_t>(std::clamp<int64_t>((in.length() - (p + 7)) / 16, 0, count));
    if (indexSizes) {
        for (int32_t k = 0; k < wholeEntries; ++k)
            c.IndexFrameSize[k] = r.quad(position(p + 20 + 16 * static_cast<int64_t>(k)));
    }

    c.FramePos.assign(static_cast<size_t>(count) + 1, 0);
    c.FrameSize.assign(static_cast<size_t>(count) + 1, 0);
    const int64_t j = count > 0 ? findFirst(in, "movi00dc") : 0;
    if (j > 0) {
        c.FrameSize[0] = r.quad(position(j + 8));
        c.FramePos[0] = position(j + 12);
        for (int32_t k = 1; k < count; ++k) {
            // Without index sizes the chunks' own sizes lead from one frame
            // to the next.
            const int32_t step = indexSizes && k - 1 < wholeEntries ? c.IndexFrameSize[k - 1] : c.FrameSize[k - 1];
            int64_t q = static_cast<int64_t>(c.FramePos[k - 1]) + step + 4;
            // After odd-sized data a pad byte may precede the next chunk;
            // where the tag stands says whether it does.
            if (step % 2 == 1 && !r.tagAt(position(q - 4), "00dc") && r.tagAt(position(q - 3), "00dc")) ++q;
            c.FrameSize[k] = r.quad(position(q));
            c.FramePos[k] = position(q + 4);
        }
    }
    return qtk::narrow16(c.AviFrameCount);
}

int16_t SaveAviChunk(ViewerState& st, const std::string& path) {
    try {
        return BuildFrameTable(st.clip, path);
    } catch (const std::exception& e) {
        qtk::msgBox(qtk::errorBoxText("SaveAviChunk", asFailure(e)), qtk::MsgIcon::Critical);
        return 0;
    }
}

std::vector<uint8_t> ReadFrameBytes(const std::string& path, int32_t pos, int32_t size) {
    qtk::ByteReader in(path);
    // Only what the file holds from the frame's position on.
    const int64_t available = pos >= 1 ? in.length() - pos + 1 : 0;
    std::vector<uint8_t> bytes(static_cast<size_t>(std::clamp<int64_t>(std::min<int64_t>(size, available), 0,
                                                                       std::numeric_limits<int32_t>::max())));
    // The file may have shrunk since its length was taken.
    bytes.resize(in.readAt(pos, bytes.data(), bytes.size()));
    return bytes;
}

std::string ExtractAviFrame(ViewerState& st, const std::string& path, int16_t index) {
    SeparateMJPG& c = st.clip;
    if (index < 0 || static_cast<size_t>(index) >= c.FrameSize.size() ||
        static_cast<size_t>(index) >= c.FramePos.size())
        throw qtk::Failure(kErrSubscript, "Subscript out of range");
    c.ExtractedFrameIndex = index;
    c.ExtractedFrameSize = c.FrameSize[index];
    c.ExtractedFramePos = c.FramePos[index];
    try {
        const std::vector<uint8_t> bytes = ReadFrameBytes(path, c.ExtractedFramePos, c.ExtractedFrameSize);
        const std::string frameFile = qtk::inProgramFolder(kFrameFileName);
        qtk::writeOwnFile(frameFile, bytes.data(), bytes.size());
        return frameFile;
    } catch (const std::exception& e) {
        throw asFailure(e);
    }
}

}  // namespace quarrow
