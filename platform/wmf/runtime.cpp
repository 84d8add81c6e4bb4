// Entry points, COM use per thread, and the code-page conversion.
#include <mutex>

#include "wmf.h"

namespace wmf {
namespace {

std::mutex g_entryMutex;
EntryPoints g_entry;

thread_local int t_comUses = 0;

}  // namespace

EntryPoints setEntryPoints(EntryPoints entry) {
    std::lock_guard lock(g_entryMutex);
    std::swap(entry, g_entry);
    return entry;
}

HRESULT WMCreateProfileManager(std::shared_ptr<IWMProfileManager>* manager) {
    std::function<HRESULT(std::shared_ptr<IWMProfileManager>*)> create;
    {
        std::lock_guard lock(g_entryMutex);
        create = g_entry.createProfileManager;
    }
    return create ? create(manager) : CreateSystemProfileManager(manager);
}

HRESULT WMCreateWriter(void* certificate, std::shared_ptr<IWMWriter>* writer) {
    if (certificate) return E_INVALIDARG;
    std::function<HRESULT(std::shared_ptr<IWMWriter>*)> create;
    {
        std::lock_guard lock(g_entryMutex);
        create = g_entry.createWriter;
    }
    return create ? create(writer) : CreateFileWriter(writer);
}

HRESULT CoInitialize(void*) { return t_comUses++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
    if (t_comUses > 0) --t_comUses;
}

namespace {

// The code point of the UTF-8 sequence at s and its length in bytes; a length
// of 0 when s does not start a valid, shortest-form sequence.
int decodeUtf8(const unsigned char* s, uint32_t* code) {
    uint32_t c = s[0];
    int extra;
    uint32_t min;
    if (c < 0x80) {
        extra = 0, min = 0;
    } else if ((c & 0xE0) == 0xC0) {
        extra = 1, min = 0x80, c &= 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2, min = 0x800, c &= 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3, min = 0x10000, c &= 0x07;
    } else {
        return 0;
    }
    for (int i = 1; i <= extra; ++i) {
        const uint32_t b = s[i];
        if ((b & 0xC0) != 0x80) return 0;  // also stops at a NUL inside a sequence
        c = c << 6 | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    *code = c;
    return extra + 1;
}

}  // namespace

int MultiByteToWideChar(const char* src, char16_t* dst, int dstChars) {
    if (!src || !dst || dstChars < 1) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    int n = 0;
    auto put = [&](char16_t u) {
        if (n >= dstChars) return false;
        dst[n++] = u;
        return true;
    };
    while (*s != 0) {
        uint32_t c = 0;
        const int length = decodeUtf8(s, &c);
        if (length == 0) {
            // A path is bytes: one that is not UTF-8 still names a file, so
            // each such byte is carried through as an unpaired low surrogate
            // that the conversion back to bytes turns into the byte again.
            if (!put(static_cast<char16_t>(kByteEscape | *s))) return 0;
            ++s;
            continue;
        }
        s += length;
        if (c >= 0x10000) {
            c -= 0x10000;
            if (!put(static_cast<char16_t>(0xD800 | c >> 10)) ||
                !put(static_cast<char16_t>(0xDC00 | (c & 0x3FF))))
                return 0;
        } else if (!put(static_cast<char16_t>(c))) {
            return 0;
        }
    }
    return put(0) ? n : 0;
}

}  // namespace wmf
