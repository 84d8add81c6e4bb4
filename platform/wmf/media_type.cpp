/*
 * Keeps a media type as a record plus its own copy of the format block, and hands it back packed,
 * with the block placed right after the record in the caller's buffer. The video and audio
 * factories build a record on the stack and pass it through assign, so the held type never points
 * at caller memory. MediaPropsImpl forwards its three calls to the held type.
 */
#include "media_type.h"

#include <cstring>
#include <new>

namespace wmf::detail {

HRESULT MediaType::assign(const WM_MEDIA_TYPE& t) {
    if (t.cbFormat > 0 && !t.pbFormat) return E_POINTER;
    try {
        // The block is copied before type_ is touched, so on E_OUTOFMEMORY the record is not
        // replaced.
        format_.assign(t.pbFormat, t.pbFormat + t.cbFormat);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    type_ = t;
    // The held record keeps no pointers: pbFormat is rebuilt by get from format_.
    type_.pUnk = nullptr;
    type_.pbFormat = nullptr;
    return S_OK;
}

HRESULT MediaType::get(WM_MEDIA_TYPE* out, DWORD* size) const {
    if (!size) return E_POINTER;
    // A null out is a size query: with an 88-byte block, need is sizeof(WM_MEDIA_TYPE) + 88.
    const DWORD need = static_cast<DWORD>(sizeof(WM_MEDIA_TYPE) + format_.size());
    if (!out) {
        *size = need;
        return S_OK;
    }
    if (*size < need) return WMF_E_BUFFER_TOO_SMALL;
    *out = type_;
    out->cbFormat = static_cast<DWORD>(format_.size());
    BYTE* block = reinterpret_cast<BYTE*>(out) + sizeof(WM_MEDIA_TYPE);
    if (!format_.empty()) std::memcpy(block, format_.data(), format_.size());
    out->pbFormat = format_.empty() ? nullptr : block;
    *size = need;
    return S_OK;
}

const VIDEOINFOHEADER* MediaType::videoInfo() const {
    // Null for any other format type, or a block too short to hold the header.
    if (!(type_.formattype == WMFORMAT_VideoInfo) || format_.size() < sizeof(VIDEOINFOHEADER))
        return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER*>(format_.data());
}

MediaType MediaType::video(const GUID& subtype, const VIDEOINFOHEADER& vih) {
    WM_MEDIA_TYPE t{};
    t.majortype = WMMEDIATYPE_Video;
    t.subtype = subtype;
    t.formattype = WMFORMAT_VideoInfo;
    t.cbFormat = sizeof(VIDEOINFOHEADER);
    // The cast only lets assign read vih, which it copies.
    t.pbFormat = reinterpret_cast<BYTE*>(const_cast<VIDEOINFOHEADER*>(&vih));
    return MediaType(t);
}

MediaType MediaType::audio(const GUID& subtype) {
    WM_MEDIA_TYPE t{};
    t.majortype = WMMEDIATYPE_Audio;
    t.subtype = subtype;
    t.bFixedSizeSamples = 1;
    // No format block: cbFormat stays 0.
    t.formattype = GUID_NULL;
    return MediaType(t);
}

HRESULT MediaPropsImpl::GetType(GUID* type) {
    if (!type) return E_POINTER;
    *type = mt_.major();
    return S_OK;
}

HRESULT MediaPropsImpl::GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) {
    return mt_.get(type, size);
}

HRESULT MediaPropsImpl::SetMediaType(const WM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    return mt_.assign(*type);
}

}  // namespace wmf::detail
