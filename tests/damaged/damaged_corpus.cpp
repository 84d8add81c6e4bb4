#include "damaged_corpus.h"

#include <cstring>

#include "kvr_fixture.h"

namespace damaged {

namespace {

// Offsets of the fixed header's chunks and lists: LIST hdrl, avih, LIST strl,
// strh, strf, JUNK, LIST movi.
constexpr uint32_t kHeaderChunks[] = {12, 24, 88, 100, 164, 212, 224};
// The header test reads up to byte 215 (the JUNK tag): a shorter file is refused.
constexpr uint32_t kHeaderTestEnd = 216;

struct Good {
    kvrfix::Clip clip;
    std::vector<Bytes> frames;
};

const Good& good() {
    static const Good g = [] {
        kvrfix::SceneOptions s;
        s.width = kWidth;
        s.height = kHeight;
        s.frames = kFrames;
        s.motionFrames = {2};
        s.objectLeft = 8;
        s.objectTop = 8;  // inside the rows the search tests
        s.parity = kvrfix::Parity::AllEven;
        Good made;
        made.frames = kvrfix::renderFrames(s);
        kvrfix::ClipOptions o;
        o.width = kWidth;
        o.height = kHeight;
        made.clip = kvrfix::buildClip(made.frames, o);
        return made;
    }();
    return g;
}

std::string num(uint32_t v) { return std::to_string(v); }

Case cutAt(uint32_t cut, const std::string& where) {
    const Good& g = good();
    const kvrfix::Clip& c = g.clip;
    Case k;
    k.name = "cut_at_" + num(cut) + "_" + where;
    k.bytes.assign(c.bytes.begin(), c.bytes.begin() + cut);

    if (cut == 0)
        k.open = {Open::EmptyFileBox};
    else if (cut < kHeaderTestEnd)
        k.open = {Open::BadTypeBox};
    else if (cut < c.indexOffset + 4)
        k.open = {Open::NoFrames};  // no whole "idx1" tag left
    else if (cut < c.indexOffset + 8)
        k.open = {Open::NoFrames};  // the index's size reads as 0
    else
        k.open = {Open::Opens};  // past the entries left, the chunks' own sizes lead the walk

    const uint32_t firstFrameHead = c.chunkOffset[0] + 8;
    if (cut < firstFrameHead) {
        k.source = Source::Refused;  // no frame chunk to find
    } else {
        // Without the index, or with one the file ends inside, the reader
        // lists every chunk whose header is in the file; a chunk whose data
        // was cut cannot be read.
        k.source = Source::AllFrames;
        for (int f = 0; f < kFrames; ++f)
            if (cut >= c.chunkOffset[f] + 8 && cut < c.dataOffset[f] + g.frames[f].size())
                k.source = Source::SomeUnreadable;
    }
    return k;
}

Case patched(const std::string& name, std::vector<Open> open, Source source, void (*patch)(Bytes&, const kvrfix::Clip&)) {
    Case k;
    k.name = name;
    k.bytes = good().clip.bytes;
    patch(k.bytes, good().clip);
    k.open = std::move(open);
    k.source = source;
    return k;
}

void orHighBit(Bytes& b, size_t at) { kvrfix::putU32(b, at, kvrfix::getU32(b, at) | 0x80000000u); }

size_t entry(const kvrfix::Clip& c, int k) { return c.indexOffset + 8 + 16 * static_cast<size_t>(k); }

std::vector<Case> makeCorpus() {
    const kvrfix::Clip& c = good().clip;
    std::vector<Case> all;

    // Truncated at every chunk boundary: where each chunk starts and where its
    // data starts.
    all.push_back(cutAt(0, "empty"));
    for (uint32_t at : kHeaderChunks) {
        all.push_back(cutAt(at, "header_chunk"));
        all.push_back(cutAt(at + 8, "header_chunk_data"));
    }
    for (int f = 0; f < kFrames; ++f) {
        all.push_back(cutAt(c.chunkOffset[f], "frame_" + std::to_string(f)));
        all.push_back(cutAt(c.chunkOffset[f] + 8, "frame_" + std::to_string(f) + "_data"));
    }
    all.push_back(cutAt(c.indexOffset, "index"));
    all.push_back(cutAt(c.indexOffset + 4, "index_size"));
    for (int e = 0; e < kFrames; ++e)
        all.push_back(cutAt(static_cast<uint32_t>(entry(c, e)), "index_entry_" + std::to_string(e)));

    // Sizes with the high bit set. The viewer reads frame and index sizes and
    // refuses them; REELKIT reads list and index sizes, and checks each
    // frame's chunk against its index entry. A chunk and its entry that
    // disagree on the size give the frame the size after which the next
    // chunk starts, here the index's; an index that does not fit the frame
    // list is not used, and the chunks are walked.
    all.push_back(patched("high_bit_frame_chunk_size", {Open::TableErrorBox}, Source::AllFrames,
                          [](Bytes& b, const kvrfix::Clip& c) { orHighBit(b, c.chunkOffset[1] + 4); }));
    all.push_back(patched("high_bit_index_entry_size", {Open::TableErrorBox}, Source::AllFrames,
                          [](Bytes& b, const kvrfix::Clip& c) { orHighBit(b, entry(c, 1) + 12); }));
    all.push_back(patched("high_bit_index_chunk_size", {Open::TableErrorBox}, Source::AllFrames,
                          [](Bytes& b, const kvrfix::Clip& c) { orHighBit(b, c.indexOffset + 4); }));
    all.push_back(patched("high_bit_riff_size", {Open::Opens}, Source::AllFrames,
                          [](Bytes& b, const kvrfix::Clip&) { kvrfix::putU32(b, 4, 0xFFFFFFF0u); }));
    all.push_back(patched("high_bit_header_list_size", {Open::Opens}, Source::Refused,
                          [](Bytes& b, const kvrfix::Clip&) { orHighBit(b, 16); }));
    // A list size that ends nowhere a chunk stands: the list ends at the
    // index after the frames, which the reader then uses.
    all.push_back(patched("high_bit_movi_list_size", {Open::Opens}, Source::AllFrames,
                          [](Bytes& b, const kvrfix::Clip&) { orHighBit(b, 228); }));

    // An index pointing past the end of the file: every entry (the reader's
    // check of the first entry fails and it walks the chunks at once), or
    // only the last one (found wrong when it is read). The chunks hold every
    // frame.
    all.push_back(patched("index_offsets_past_end", {Open::Opens}, Source::AllFrames, [](Bytes& b, const kvrfix::Clip& c) {
        for (int e = 0; e < kFrames; ++e) kvrfix::putU32(b, entry(c, e) + 8, kvrfix::getU32(b, entry(c, e) + 8) + 0x01000000u);
    }));
    all.push_back(patched("index_last_offset_past_end", {Open::Opens}, Source::AllFrames,
                          [](Bytes& b, const kvrfix::Clip& c) {
                              const size_t at = entry(c, kFrames - 1) + 8;
                              kvrfix::putU32(b, at, kvrfix::getU32(b, at) + 0x01000000u);
                          }));
    // The last frame's size runs past the end; the viewer's walk never uses it.
    all.push_back(patched("index_last_size_past_end", {Open::Opens}, Source::AllFrames,
                          [](Bytes& b, const kvrfix::Clip& c) { kvrfix::putU32(b, entry(c, kFrames - 1) + 12, 0x01000000u); }));

    // Zero-sized frames: chunks of 8 bytes, index sizes 0.
    {
        Case k;
        k.name = "zero_sized_frames";
        kvrfix::ClipOptions o;
        o.width = kWidth;
        o.height = kHeight;
        k.bytes = kvrfix::buildClip(std::vector<Bytes>(kFrames), o).bytes;
        k.open = {Open::OpenErrorBox};  // an empty frame file is no picture
        // Valid frames that hold no picture: TOWMV puts its stand-in (black)
        // in their places, as TOAVI copies them empty.
        k.source = Source::AllFrames;
        all.push_back(std::move(k));
    }

    // A header claiming 32767 x 32767 frames around small pictures.
    {
        Case k = patched("frame_size_32767", {Open::Opens}, Source::AllFrames, [](Bytes& b, const kvrfix::Clip&) {
            for (size_t at : {64, 68, 176, 180}) kvrfix::putU32(b, at, 32767);
        });
        k.width = k.height = 32767;
        k.oversized = true;
        all.push_back(std::move(k));
    }

    // A JPEG cut in half: the chunk and the index agree on the shorter size.
    {
        Case k;
        k.name = "jpeg_cut_in_half";
        std::vector<Bytes> frames = good().frames;
        frames[1].resize(frames[1].size() / 2 / 2 * 2);  // kept even, so no pad byte
        kvrfix::ClipOptions o;
        o.width = kWidth;
        o.height = kHeight;
        k.bytes = kvrfix::buildClip(frames, o).bytes;
        k.open = {Open::Opens};
        k.source = Source::AllFrames;
        k.undecodable = true;
        all.push_back(std::move(k));
    }

    // A file that is "idx1" and nothing else.
    {
        Case k;
        k.name = "all_idx1";
        for (int i = 0; i < 1024; ++i) k.bytes.insert(k.bytes.end(), {'i', 'd', 'x', '1'});
        k.open = {Open::BadTypeBox};
        k.source = Source::Refused;
        all.push_back(std::move(k));
    }
    return all;
}

}  // namespace

const std::vector<Case>& corpus() {
    static const std::vector<Case> all = makeCorpus();
    return all;
}

}  // namespace damaged
