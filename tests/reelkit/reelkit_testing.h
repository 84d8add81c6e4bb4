// Helpers for REELKIT's tests: a private temporary folder, whole-file access,
// the expected clip header laid out from its field offsets (independently of
// the writer's own assembly), and a builder for hand-made AVI files.
#pragma once

#include "kvr_fixture.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace rktest {

using Bytes = std::vector<uint8_t>;

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "reelkit-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline uint32_t u32At(const Bytes& b, size_t at)
{
    return uint32_t{b.at(at)} | uint32_t{b.at(at + 1)} << 8 | uint32_t{b.at(at + 2)} << 16 |
           uint32_t{b.at(at + 3)} << 24;
}

inline std::string tagAt(const Bytes& b, size_t at)
{
    return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

inline void putU32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

inline void putTag(Bytes& b, size_t at, const char* tag)
{
    std::memcpy(b.data() + at, tag, 4);
}

struct HeaderValues {
    uint32_t riffSize = 0xFEFFFE2Bu;
    uint32_t mainFlags = 0x110;
    uint32_t frames = 0;
    uint32_t moviSize = 0xFEFFFE2Bu;
    uint32_t width = 0;
    uint32_t height = 0;
};

// The 236-byte header a 5 frames-per-second MJPG clip must carry: the
// fixture's own layout of it, with the values that change at close.
inline Bytes expectedHeader(const HeaderValues& v)
{
    kvrfix::ClipOptions options;
    options.width = v.width;
    options.height = v.height;
    Bytes h = kvrfix::buildClip({}, options).bytes;
    h.resize(236);
    putU32(h, 4, v.riffSize);
    putU32(h, 44, v.mainFlags);
    putU32(h, 48, v.frames);
    putU32(h, 140, v.frames);
    putU32(h, 228, v.moviSize);
    return h;
}

inline Bytes tagged(const char* tag, uint32_t size)
{
    Bytes b(8);
    putTag(b, 0, tag);
    putU32(b, 4, size);
    return b;
}

inline void append(Bytes& to, const Bytes& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        append(all, p);
    return all;
}

// A chunk with its pad byte.
inline Bytes chunk(const char* tag, const Bytes& data)
{
    Bytes b(8 + data.size() + data.size() % 2, 0);
    putTag(b, 0, tag);
    putU32(b, 4, static_cast<uint32_t>(data.size()));
    std::copy(data.begin(), data.end(), b.begin() + 8);
    return b;
}

inline Bytes list(const char* listTag, const char* type, const Bytes& content)
{
    Bytes b(12 + content.size());
    putTag(b, 0, listTag);
    putU32(b, 4, static_cast<uint32_t>(content.size() + 4));
    putTag(b, 8, type);
    std::copy(content.begin(), content.end(), b.begin() + 12);
    return b;
}

// A stream list: a 56-byte stream header of the given type and a format chunk.
inline Bytes streamList(const char* type, bool withFormat = true)
{
    Bytes strh(56, 0);
    putTag(strh, 0, type);
    putTag(strh, 4, "MJPG");
    Bytes content = chunk("strh", strh);
    if (withFormat)
        append(content, chunk("strf", Bytes(40, 0)));
    return list("LIST", "strl", content);
}

struct IndexEntry {
    std::string tag;
    uint32_t flags;
    uint32_t offset;
    uint32_t size;
};

inline Bytes indexChunk(const std::vector<IndexEntry>& entries, const char* tag = "idx1")
{
    Bytes data;
    for (const IndexEntry& e : entries) {
        Bytes one(16);
        putTag(one, 0, e.tag.c_str());
        putU32(one, 4, e.flags);
        putU32(one, 8, e.offset);
        putU32(one, 12, e.size);
        append(data, one);
    }
    return chunk(tag, data);
}

// Lays out a RIFF file: whatever goes before the movi list, the movi list's
// chunks (their positions remembered), then whatever follows.
class AviBuilder {
public:
    explicit AviBuilder(const char* riff = "RIFF", const char* form = "AVI ")
    {
        bytes_ = list(riff, form, {});
    }
    AviBuilder& add(const Bytes& raw)
    {
        append(bytes_, raw);
        return *this;
    }
    AviBuilder& beginMovi(const char* listTag = "LIST", const char* type = "movi")
    {
        moviSizeAt_ = bytes_.size() + 4;
        append(bytes_, list(listTag, type, {}));
        moviOffset_ = static_cast<uint32_t>(bytes_.size());
        return *this;
    }
    // A chunk inside movi; its position is kept for the index.
    AviBuilder& frame(const char* tag, const Bytes& data)
    {
        positions_.push_back(static_cast<uint32_t>(bytes_.size()));
        append(bytes_, chunk(tag, data));
        return *this;
    }
    AviBuilder& endMovi()
    {
        putU32(bytes_, moviSizeAt_, static_cast<uint32_t>(bytes_.size() - (moviSizeAt_ + 4)));
        return *this;
    }
    Bytes finish()
    {
        putU32(bytes_, 4, static_cast<uint32_t>(bytes_.size() - 8));
        return bytes_;
    }
    const std::vector<uint32_t>& positions() const { return positions_; }
    uint32_t moviOffset() const { return moviOffset_; }

private:
    Bytes bytes_;
    size_t moviSizeAt_ = 0;
    uint32_t moviOffset_ = 0;
    std::vector<uint32_t> positions_;
};

// Distinct, recognisable frame bytes.
inline Bytes pattern(size_t size, uint8_t seed)
{
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>(seed * 31 + i * 7 + 1);
    return b;
}

struct FrameIn {
    size_t size;
    int32_t key;
};

struct ClipFrame {
    Bytes data;
    int32_t key;
};

// A finished 5 frames-per-second clip of these frames, laid out by hand.
inline Bytes clipOf(const std::vector<ClipFrame>& frames, uint32_t width, uint32_t height)
{
    Bytes body;
    std::vector<IndexEntry> entries;
    for (const ClipFrame& f : frames) {
        uint32_t pos = 236 + static_cast<uint32_t>(body.size());
        entries.push_back({"00dc", f.key != 0 ? 0x10u : 0u, pos - 232, static_cast<uint32_t>(f.data.size())});
        append(body, chunk("00dc", f.data));
    }
    Bytes index = indexChunk(entries);
    HeaderValues v;
    v.riffSize = static_cast<uint32_t>(236 + body.size() + index.size() - 8);
    v.mainFlags = 0x110;
    v.frames = static_cast<uint32_t>(frames.size());
    v.moviSize = static_cast<uint32_t>(4 + body.size());
    v.width = width;
    v.height = height;
    Bytes clip = expectedHeader(v);
    append(clip, body);
    append(clip, index);
    return clip;
}

// A clip of pattern frames, frame i made from seed i.
inline Bytes expectedClip(const std::vector<FrameIn>& frames, uint32_t width, uint32_t height)
{
    std::vector<ClipFrame> all;
    for (size_t i = 0; i < frames.size(); ++i)
        all.push_back({pattern(frames[i].size, static_cast<uint8_t>(i)), frames[i].key});
    return clipOf(all, width, height);
}

// The frames of a finished clip laid out as this system writes them, found
// through its index (data at entry offset + 240); none when the index does
// not fit the file.
inline std::vector<Bytes> framesOf(const Bytes& clip)
{
    if (clip.size() < 244)
        return {};
    const size_t count = u32At(clip, 48);
    if (clip.size() < 244 + 16 * count)
        return {};
    const size_t entries = clip.size() - 16 * count;
    std::vector<Bytes> frames;
    for (size_t k = 0; k < count; ++k) {
        const size_t at = size_t{u32At(clip, entries + 16 * k + 8)} + 240;
        const size_t size = u32At(clip, entries + 16 * k + 12);
        if (at > clip.size() || size > clip.size() - at)
            return {};
        frames.emplace_back(clip.begin() + static_cast<long>(at), clip.begin() + static_cast<long>(at + size));
    }
    return frames;
}

// Writes beyond a byte limit fail part-way, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        previousHandler_ = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previous_);
        signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_{};
    sighandler_t previousHandler_;
};

}  // namespace rktest
