// A media type held by value: the record and its own copy of the format block.
// Stream configurations and writer inputs keep theirs this way.
#pragma once

#include <vector>

#include "wmf.h"

namespace wmf::detail {

class MediaType {
public:
    MediaType() : type_{} {}
    explicit MediaType(const WM_MEDIA_TYPE& t) { assign(t); }

    // Copies the record and format block; E_POINTER for a format size
    // without a format.
    HRESULT assign(const WM_MEDIA_TYPE& t);
    // IWMMediaProps::GetMediaType.
    HRESULT get(WM_MEDIA_TYPE* out, DWORD* size) const;

    const GUID& major() const { return type_.majortype; }
    const GUID& subtype() const { return type_.subtype; }
    // The VIDEOINFOHEADER, or null when the format is not one.
    const VIDEOINFOHEADER* videoInfo() const;

    static MediaType video(const GUID& subtype, const VIDEOINFOHEADER& vih);
    static MediaType audio(const GUID& subtype);

private:
    WM_MEDIA_TYPE type_;  // pbFormat unused: the block lives in format_
    std::vector<BYTE> format_;
};

// The GetType/GetMediaType/SetMediaType of the objects that hold a media type.
class MediaPropsImpl : public virtual IWMMediaProps {
public:
    explicit MediaPropsImpl(MediaType t) : mt_(std::move(t)) {}
    HRESULT GetType(GUID* type) override;
    HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) override;
    HRESULT SetMediaType(const WM_MEDIA_TYPE* type) override;
    const MediaType& mediaType() const { return mt_; }

protected:
    MediaType mt_;
};

}  // namespace wmf::detail
