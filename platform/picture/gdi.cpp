/*
 * Emulates GDI handles on plain memory: every DC, DIB section and memory block is created on the
 * heap and recorded in one registry, whose mutex each call takes before touching a handle, so a
 * handle not found there makes the call fail. DIB pixels and block bytes come from a small cache
 * of recently freed large buffers and go back to it on deletion. A new DIB section's pixels are
 * not zeroed at once: the object is marked blank, and the zeroing happens only when GetObjectA,
 * GetDIBits or a bits pointer exposes them. selectedDib hands that flag to the renderer and clears
 * it.
 */
#include "gdi.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "gdi_internal.h"

namespace gdi {

// Each non-stock bitmap is selected into at most one DC, recorded in selectedIn; the stock bitmap
// never records one, since any number of DCs may hold it.
struct GdiObject {
    bool stock = false;
    int32_t width = 0;
    int32_t height = 0;
    // Bytes per row, from dibStride24; the stock bitmap's 4 is only reported, as it has no pixels.
    int64_t stride = 0;
    uint8_t* bits = nullptr;
    // The buffer's real size from the cache, possibly above stride x height, and what must be
    // handed back with bits.
    size_t capacity = 0;
    // Set and cleared only by SelectObject and DeleteDC; DeleteObject refuses while it is set.
    DeviceContext* selectedIn = nullptr;
    // The pixels hold nothing yet and must read as zeros, as a new DIB
    // section's do; cleared only when something reads them before a renderer
    // has written them whole.
    bool blank = false;
};

// Never null after CreateCompatibleDC, which starts it at the stock bitmap.
struct DeviceContext {
    GdiObject* selected = nullptr;
};

// size is what the caller asked for and GlobalSize reports; capacity is the buffer's real size,
// which may be larger when a cached buffer is reused.
struct MemoryBlock {
    uint8_t* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    uint32_t locks = 0;
};

namespace {

// The 1 x 1 monochrome bitmap every new memory DC starts with. It lives for
// the whole process and may be selected into any number of DCs.
GdiObject stockBitmap{true, 1, 1, 4, nullptr, 0, nullptr};

// Every live handle is in one of these; a call given anything else fails.
struct Registry {
    // Also guards the fields of the objects themselves (selected, selectedIn, blank, locks), not
    // only these sets.
    std::mutex lock;
    std::unordered_set<const GdiObject*> bitmaps;
    std::unordered_set<const DeviceContext*> dcs;
    std::unordered_set<const MemoryBlock*> blocks;
};

// A function-local static, built on first use, so a call made during another file's static
// initialisation still finds it ready.
Registry& registry() {
    static Registry r;
    return r;
}

// Large buffers of DIBs and memory blocks freed lately, kept for the next
// ones. A conversion makes and frees the same few buffers of a megabyte or
// more every call, and a fresh mapping costs a page fault per 4 KiB touched;
// that cost dwarfed the decoding itself.
class BufferCache {
public:
    // Buffers from aligned_alloc and from malloc are both released with free.
    ~BufferCache() {
        for (const Entry& e : entries_) std::free(e.data);
    }

    // A buffer of at least size bytes, zero-filled when asked; null when the
    // memory cannot be had. *capacity gets its real size.
    uint8_t* take(size_t size, bool zero, size_t* capacity) {
        {
            // Best fit: the smallest cached buffer that is at least size and wastes no more than
            // size / 2. For a 2 MiB request a 3 MiB entry qualifies, a 3.5 MiB one does not.
            std::lock_guard<std::mutex> g(lock_);
            size_t best = entries_.size();
            for (size_t i = 0; i < entries_.size(); ++i) {
                const size_t cap = entries_[i].capacity;
                if (cap >= size && cap - size <= size / 2 && (best == entries_.size() || cap < entries_[best].capacity))
                    best = i;
            }
            if (best != entries_.size()) {
                const Entry e = entries_[best];
                entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(best));
                total_ -= e.capacity;
                // Only the size bytes asked for are zeroed; the rest of a larger buffer keeps old
                // contents.
                if (zero) std::memset(e.data, 0, size);
                *capacity = e.capacity;
                return e.data;
            }
        }
        // Below 4 MiB nothing is rounded; from 4 MiB the size goes up to whole 2 MiB pages, e.g. 5
        // MiB becomes 6 MiB, which aligned_alloc requires anyway.
        if (size >= kHugeFrom) {
            // Large pictures are walked end to end several times per call:
            // huge pages save the processor most of its page-table walks.
            const size_t real = (size + kHugePage - 1) / kHugePage * kHugePage;
            auto* p = static_cast<uint8_t*>(std::aligned_alloc(kHugePage, real));
            if (p != nullptr) {
                ::madvise(p, real, MADV_HUGEPAGE);
                if (zero) std::memset(p, 0, size);
            }
            *capacity = p != nullptr ? real : 0;
            return p;
        }
        // A request of 0 asks for 1 byte, so that success always yields a non-null pointer.
        const size_t real = size == 0 ? 1 : size;
        auto* p = static_cast<uint8_t*>(zero ? std::calloc(real, 1) : std::malloc(real));
        *capacity = p != nullptr ? real : 0;
        return p;
    }

    void give(uint8_t* data, size_t capacity) {
        if (data == nullptr) return;
        // Buffers under 64 KiB or over 64 MiB are freed at once, not cached.
        if (capacity >= kMinCached && capacity <= kMaxTotal) {
            std::lock_guard<std::mutex> g(lock_);
            try {
                entries_.push_back({data, capacity});
                total_ += capacity;
                // Nulled only once push_back has succeeded; if it throws, the free below releases
                // the buffer instead of losing it.
                data = nullptr;
                // The oldest go first.
                while (total_ > kMaxTotal || entries_.size() > kMaxEntries) {
                    std::free(entries_.front().data);
                    total_ -= entries_.front().capacity;
                    entries_.erase(entries_.begin());
                }
            } catch (const std::bad_alloc&) {
            }
        }
        // A no-op when the buffer went into the cache.
        std::free(data);
    }

private:
    static constexpr size_t kHugePage = size_t{2} << 20;
    static constexpr size_t kHugeFrom = size_t{4} << 20;
    static constexpr size_t kMinCached = size_t{64} << 10;
    static constexpr size_t kMaxTotal = size_t{64} << 20;
    static constexpr size_t kMaxEntries = 6;
    struct Entry {
        uint8_t* data;
        size_t capacity;
    };
    std::mutex lock_;
    std::vector<Entry> entries_;
    size_t total_ = 0;
};

// Same first-use construction as registry(). CreateDIBSection and DeleteObject call into the cache
// while holding the registry lock; the cache never takes that lock, so the two cannot deadlock.
BufferCache& buffers() {
    static BufferCache c;
    return c;
}

// Caller holds the registry lock; zeroes the whole pixel area once, then leaves the pixels alone.
void clearIfBlank(GdiObject* o) {
    if (!o->blank) return;
    std::memset(o->bits, 0, static_cast<size_t>(o->stride * o->height));
    o->blank = false;
}

// The stock bitmap is always live; callers test for null first.
bool liveBitmap(Registry& r, const GdiObject* o) { return o == &stockBitmap || r.bitmaps.count(o) != 0; }
bool liveDc(Registry& r, const DeviceContext* dc) { return dc != nullptr && r.dcs.count(dc) != 0; }
bool liveBlock(Registry& r, const MemoryBlock* b) { return b != nullptr && r.blocks.count(b) != 0; }

}  // namespace

HDC CreateCompatibleDC(HDC dc) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    // The given DC is only checked; the new DC does not depend on it.
    if (dc != nullptr && !liveDc(r, dc)) return nullptr;
    auto* made = new (std::nothrow) DeviceContext;
    if (made == nullptr) return nullptr;
    made->selected = &stockBitmap;
    try {
        r.dcs.insert(made);
    } catch (const std::bad_alloc&) {
        delete made;
        return nullptr;
    }
    return made;
}

BOOL DeleteDC(HDC dc) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (!liveDc(r, dc)) return 0;
    // Releases the bitmap's back-link so that DeleteObject can then free it.
    if (dc->selected != nullptr && dc->selected->selectedIn == dc) dc->selected->selectedIn = nullptr;
    r.dcs.erase(dc);
    delete dc;
    return 1;
}

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, void* section,
                         DWORD offset) {
    // Cleared first, so every failure below leaves *bits null.
    if (bits != nullptr) *bits = nullptr;
    if (info == nullptr || usage != DIB_RGB_COLORS || section != nullptr || offset != 0) return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biBitCount != 24 ||
        h.biCompression != BI_RGB || h.biWidth < 1 || h.biHeight < 1 || h.biWidth > kMaxDibSide ||
        h.biHeight > kMaxDibSide)
        return nullptr;
    const int64_t stride = dibStride24(h.biWidth);
    // The 1 GiB cap bounds the rows: at the widest side, 65535, a row is 196608 bytes, so at most
    // 5461 rows fit.
    if (stride * h.biHeight > kMaxDibBytes) return nullptr;

    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (dc != nullptr && !liveDc(r, dc)) return nullptr;
    auto* made = new (std::nothrow) GdiObject;
    if (made == nullptr) return nullptr;
    made->width = h.biWidth;
    made->height = h.biHeight;
    made->stride = stride;
    // Taken unzeroed; blank stands for the zeros until something reads them.
    made->bits = buffers().take(static_cast<size_t>(stride * h.biHeight), false, &made->capacity);
    if (made->bits == nullptr) {
        delete made;
        return nullptr;
    }
    made->blank = true;
    // A caller given the pointer may read the pixels directly, so they are zeroed now.
    if (bits != nullptr) clearIfBlank(made);
    try {
        r.bitmaps.insert(made);
    } catch (const std::bad_alloc&) {
        buffers().give(made->bits, made->capacity);
        delete made;
        return nullptr;
    }
    if (bits != nullptr) *bits = made->bits;
    return made;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (!liveDc(r, dc) || object == nullptr || !liveBitmap(r, object)) return nullptr;
    // Selecting a bitmap again into the DC that holds it is allowed.
    if (!object->stock && object->selectedIn != nullptr && object->selectedIn != dc) return nullptr;
    GdiObject* previous = dc->selected;
    // Frees the replaced bitmap for another DC or for deletion.
    if (previous != nullptr && !previous->stock) previous->selectedIn = nullptr;
    dc->selected = object;
    if (!object->stock) object->selectedIn = dc;
    return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (object == nullptr || !liveBitmap(r, object)) return 0;
    // Nothing is freed, and the stock bitmap stays live.
    if (object->stock) return 1;
    if (object->selectedIn != nullptr) return 0;
    r.bitmaps.erase(object);
    buffers().give(object->bits, object->capacity);
    delete object;
    return 1;
}

int GetObjectA(HGDIOBJ object, int size, void* out) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (object == nullptr || !liveBitmap(r, object)) return 0;
    // A null out reports the size before size is checked.
    if (out == nullptr) return static_cast<int>(sizeof(BITMAP));
    if (size < static_cast<int>(sizeof(BITMAP))) return 0;
    // bmBits lets the caller read the pixels.
    if (!object->stock) clearIfBlank(object);
    BITMAP bm{};
    bm.bmType = 0;
    bm.bmWidth = object->width;
    bm.bmHeight = object->height;
    bm.bmWidthBytes = static_cast<LONG>(object->stride);
    bm.bmPlanes = 1;
    bm.bmBitsPixel = object->stock ? 1 : 24;
    bm.bmBits = object->bits;
    std::memcpy(out, &bm, sizeof bm);
    return static_cast<int>(sizeof(BITMAP));
}

int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (!liveDc(r, dc) || bitmap == nullptr || !liveBitmap(r, bitmap) || info == nullptr ||
        usage != DIB_RGB_COLORS || bitmap->stock)
        return 0;
    BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER)) return 0;

    if (bits == nullptr) {
        if (h.biBitCount == 0) {
            h.biWidth = bitmap->width;
            h.biHeight = bitmap->height;
            h.biPlanes = 1;
            h.biBitCount = 24;
            h.biCompression = BI_RGB;
            h.biSizeImage = static_cast<DWORD>(bitmap->stride * bitmap->height);
        } else if (h.biBitCount == 24 && h.biWidth >= 1 && h.biHeight != 0) {
            const int64_t size = dibStride24(h.biWidth) * (h.biHeight < 0 ? -int64_t{h.biHeight} : h.biHeight);
            // biSizeImage is a DWORD; a larger image cannot be reported.
            if (size > UINT32_MAX) return 0;
            h.biSizeImage = static_cast<DWORD>(size);
        } else {
            return 0;
        }
        // The bitmap's height, even when the header describes another shape.
        return bitmap->height;
    }

    if (h.biBitCount != 24 || h.biCompression != BI_RGB || h.biWidth != bitmap->width ||
        h.biHeight != bitmap->height)
        return 0;
    // start counts from the bottom row, which is also the first row in memory.
    if (start >= static_cast<UINT>(bitmap->height)) return 0;
    clearIfBlank(bitmap);
    const UINT count = std::min<UINT>(lines, static_cast<UINT>(bitmap->height) - start);
    std::memcpy(bits, bitmap->bits + static_cast<int64_t>(start) * bitmap->stride,
                static_cast<size_t>(count * bitmap->stride));
    return static_cast<int>(count);
}

int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXSCREEN: return kScreenWidth;
    case SM_CYSCREEN: return kScreenHeight;
    default: return 0;
    }
}

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
    // Checked before anything is allocated, so no allocation is tried for such a size.
    if (bytes > static_cast<size_t>(PTRDIFF_MAX)) return nullptr;  // no object can be that large
    auto* made = new (std::nothrow) MemoryBlock;
    if (made == nullptr) return nullptr;
    // Taken before the registry lock; only the insertion below needs it.
    made->data = buffers().take(bytes, (flags & GMEM_ZEROINIT) != 0, &made->capacity);
    if (made->data == nullptr) {
        delete made;
        return nullptr;
    }
    made->size = bytes;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    try {
        r.blocks.insert(made);
    } catch (const std::bad_alloc&) {
        buffers().give(made->data, made->capacity);
        delete made;
        return nullptr;
    }
    return made;
}

void* GlobalLock(HGLOBAL block) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (!liveBlock(r, block)) return nullptr;
    // Each lock is counted; the bytes are returned whatever the count.
    ++block->locks;
    return block->data;
}

BOOL GlobalUnlock(HGLOBAL block) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (!liveBlock(r, block) || block->locks == 0) return 0;
    --block->locks;
    // TRUE while locks remain: after two locks the first unlock gives TRUE, the second FALSE.
    return block->locks != 0 ? 1 : 0;
}

size_t GlobalSize(HGLOBAL block) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    return liveBlock(r, block) ? block->size : 0;
}

HGLOBAL GlobalFree(HGLOBAL block) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    // Failure hands the handle back; success returns null.
    if (!liveBlock(r, block)) return block;
    r.blocks.erase(block);
    buffers().give(block->data, block->capacity);
    delete block;
    return nullptr;
}

namespace detail {

bool selectedDib(HDC dc, DibView* out) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (!liveDc(r, dc) || dc->selected == nullptr || dc->selected->stock) return false;
    GdiObject* b = dc->selected;
    *out = DibView{b->bits, b->width, b->height, b->stride, b->blank};
    b->blank = false;
    return true;
}

}  // namespace detail

}  // namespace gdi
