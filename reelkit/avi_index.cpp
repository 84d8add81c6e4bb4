// The index and its check: which base its offsets count from, whether it
// holds as a whole before any frame is taken through it, and what a frame's
// chunk says of its entry when the frame is read.
#include "avi_read.h"

namespace reelkit::detail {

namespace {

// The offset counts from the base in the layout's 32-bit arithmetic: a chunk
// before the base has an offset that went round.
uint64_t chunk_at(uint32_t offset, uint32_t base)
{
    return uint32_t{offset + base};
}

enum class Space { Clear, HoldsFrame, Unwalkable };

// Walks the chunks from pos on up to `to`, which lie between two frames of an
// index: Clear when they hold no frame of the video stream, pos then at or
// past `to`; HoldsFrame, pos on a frame; Unwalkable, what cannot be walked
// (bytes that are no chunk, a damaged chunk, zeros that hide what they
// wiped), which says nothing against the entries around it.
Space walk_space(Cursor& c, uint64_t& pos, uint64_t to)
{
    uint8_t head[8];
    for (;;) {
        const Step step = next_step(c, pos, to, head);
        if (step == Step::End)
            return Space::Clear;
        if (step != Step::Chunk)
            return Space::Unwalkable;
        if (is_list(head))
            pos += 12;
        else if (is_video_frame(c.avi(), head))
            return Space::HoldsFrame;
        else
            pos = next_chunk(c, pos + 8, size_of(head));
    }
}

// Whether the entry for `chunk` lies where its frame may be, seen from the
// chunks between the frame before and it. False for a frame that the index
// leaves out, or a chunk that runs over the entry's place. An entry that
// points into its own frame's chunk (a bit of its offset flipped) is
// damaged, and `damaged` is set: the frame is sought between its neighbours.
bool gap_leaves_out_no_frame(Cursor& c, uint64_t from, uint64_t chunk, bool& damaged)
{
    uint64_t pos = from;
    const Space space = walk_space(c, pos, chunk);
    if (space == Space::Unwalkable)
        return true;
    if (space == Space::Clear)
        return pos == chunk;
    uint8_t head[8];
    const bool overlaps = c.read(pos, head, 8) && pos + 8 + uint64_t{size_of(head)} > chunk;
    uint8_t there[4];
    damaged = overlaps && !(c.read(chunk, there, 4) && is_video_frame(c.avi(), there));
    return damaged;
}

// The frame table from the index's frame entries, whose chunks stand at
// their offsets from `base`: the entries must lie inside the frame list in
// order, the first on the list's first frame chunk, with no frame of the
// video stream left out between two of them. An entry out of place (one
// overlapping its neighbours, pointing past the list or into its own chunk)
// is one damaged entry where the chunks between its neighbours hold exactly
// one whole frame: that frame is its. Only spaces between entries that do not
// follow one another are read.
bool check_index(AVI_file* avi, Cursor& c, const std::vector<AVI_index_entry>& entries, uint32_t base)
{
    const AVI_frame_list& list = avi->lists.front();
    avi->frames.clear();
    bool have_prev = false;
    uint64_t prev_data = 0;
    uint32_t prev_size = 0;
    auto chain = [&] { return have_prev ? next_chunk(c, prev_data, prev_size) : list.begin; };
    for (size_t i = 0; i < entries.size(); ++i) {
        const AVI_index_entry& e = entries[i];
        const uint64_t chunk = chunk_at(e.offset, base);
        const uint64_t data = chunk + 8, end = data + e.size;
        const bool last = i + 1 == entries.size();
        const uint64_t next = last ? list.end : chunk_at(entries[i + 1].offset, base);
        const uint64_t prev_end = have_prev ? prev_data + prev_size : list.begin;
        bool in_place = data <= UINT32_MAX && chunk >= prev_end && end <= list.end && (last || end <= next);
        if (in_place) {
            const bool follows = chunk == prev_end || (have_prev && (prev_size & 1u) != 0 && chunk == prev_end + 1);
            bool damaged = false;
            if (!follows && !gap_leaves_out_no_frame(c, chain(), chunk, damaged))
                return false;
            in_place = !damaged;
        }
        if (!in_place) {
            if (last)
                break;  // the walk on from the frame before finds it
            const std::optional<FoundChunk> only = only_frame_between(c, chain(), next);
            if (!only)
                return false;
            avi->frames.push_back({e.flags, only->size, only->data, FrameProof::Listed});
        } else {
            avi->frames.push_back({e.flags, e.size, data, FrameProof::Listed});
        }
        have_prev = true;
        prev_data = avi->frames.back().offset;
        prev_size = avi->frames.back().size;
    }
    return !avi->frames.empty();
}

}  // namespace

std::vector<AVI_index_entry> frame_entries(const AVI_file* avi)
{
    std::vector<AVI_index_entry> entries;
    for (int32_t k = 0; k < avi->index_count; ++k) {
        const AVI_index_entry e = AVI_index_entry_at(avi, k);
        if (tag_equal(e.chunk_id, avi->frame_tag, 3))
            entries.push_back(e);
    }
    return entries;
}

ChunkCheck check_chunk(Cursor& c, const AVI_frame_entry& e, const uint8_t* head)
{
    const AVI_file* avi = c.avi();
    const uint64_t list_end = avi->lists.front().end;
    const uint32_t header_size = size_of(head);
    if (is_video_frame(avi, head)) {
        if (header_size == e.size || leads_to_chunk(c, e.offset, e.size, list_end))
            return ChunkCheck::Read;
        return leads_to_chunk(c, e.offset, header_size, list_end) ? ChunkCheck::OtherSize : ChunkCheck::Unreadable;
    }
    // The place, the size and the chunk after it all confirm the entry; only
    // a bit of the tag is off.
    if (is_one_bit_off_video(avi, head) && header_size == e.size && leads_to_chunk(c, e.offset, e.size, list_end))
        return ChunkCheck::TagOff;
    return ChunkCheck::NotAFrame;
}

std::optional<uint32_t> confirmed_size(AVI_file* avi, Cursor& c, int32_t k)
{
    const AVI_frame_entry& e = avi->frames[static_cast<size_t>(k)];
    if (e.proof == FrameProof::Proven)
        return e.size;
    uint8_t head[8];
    if (e.proof == FrameProof::Lost || e.offset < 8 || !c.read(e.offset - 8, head, 8))
        return std::nullopt;
    switch (check_chunk(c, e, head)) {
    case ChunkCheck::Read:
    case ChunkCheck::TagOff:
        return e.size;
    case ChunkCheck::OtherSize:
        return size_of(head);
    default:
        return std::nullopt;
    }
}

bool index_goes_on_after(AVI_file* avi, int32_t k)
{
    const auto count = static_cast<int32_t>(avi->frames.size());
    // The last frame has no entry after it to disagree with: whatever is
    // wrong there is that frame's own.
    if (k + 1 >= count)
        return true;
    if (avi->entries_found.size() != static_cast<size_t>(count)) {
        avi->entries_found.assign(static_cast<size_t>(count), EntryFound::Unasked);
        avi->next_unrefuted.assign(static_cast<size_t>(count), 0);
    }
    auto after = [&](int32_t j) {
        const int32_t skip = avi->next_unrefuted[static_cast<size_t>(j)];
        return skip > j ? skip : j + 1;
    };
    Cursor c(avi);
    int32_t found = k + 1;
    for (; found < count; found = after(found)) {
        EntryFound& answer = avi->entries_found[static_cast<size_t>(found)];
        if (answer == EntryFound::Unasked)
            answer = confirmed_size(avi, c, found) ? EntryFound::Yes : EntryFound::No;
        if (answer == EntryFound::Yes)
            break;
    }
    // Every entry passed on the way fails: the next time, each leads
    // straight to where this search ended.
    for (int32_t j = k + 1; j < found;) {
        const int32_t next = after(j);
        avi->next_unrefuted[static_cast<size_t>(j)] = found;
        j = next;
    }
    return found < count;
}

bool frames_from_index(AVI_file* avi)
{
    const std::vector<AVI_index_entry> entries = frame_entries(avi);
    if (entries.empty() || avi->lists.empty())
        return false;
    // The offsets count from this layout's fixed place of the frame list, or
    // from wherever the list's own tag lies, as other AVI writers count them.
    // The first entry whose chunk stands at its offset from either decides,
    // so a first frame damaged in place does not; the index must then hold
    // as a whole from that base.
    const uint32_t bases[2] = {AVI_MOVI_POSITION, static_cast<uint32_t>(avi->lists.front().begin - 4)};
    Cursor c(avi);
    for (const AVI_index_entry& e : entries) {
        bool tried = false;
        for (int b = 0; b < (bases[0] == bases[1] ? 1 : 2); ++b) {
            uint8_t head[8];
            if (!c.read(chunk_at(e.offset, bases[b]), head, 8) || !tag_equal(head, e.chunk_id))
                continue;
            tried = true;
            if (check_index(avi, c, entries, bases[b])) {
                avi->index_base = bases[b];
                return true;
            }
        }
        if (tried)
            break;
    }
    avi->frames.clear();
    return false;
}

}  // namespace reelkit::detail
