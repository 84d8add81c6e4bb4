// The profile manager and its system profiles.
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "media_type.h"
#include "wmf.h"

namespace wmf {
namespace {

using detail::MediaType;

// REFERENCE_TIME counts 100-nanosecond units, so one frame at 30 fps is kSecond / 30 = 333333.
constexpr REFERENCE_TIME kSecond = 10000000;
// Upper bound that SetProperty enforces for "_VBRQUALITY".
constexpr DWORD kMaxQuality = 100;

// One stream's number, bitrate, key-frame spacing, media type and named DWORD properties. It is
// held by value: Profile stores copies and GetStream hands out copies.
class StreamConfig final : public IWMStreamConfig,
                           public IWMPropertyVault,
                           public detail::MediaPropsImpl {
public:
    StreamConfig(WORD number, DWORD bitrate, REFERENCE_TIME keySpacing, MediaType mt)
        : MediaPropsImpl(std::move(mt)), number_(number), bitrate_(bitrate),
          keySpacing_(keySpacing) {}

    HRESULT GetStreamType(GUID* type) override { return GetType(type); }
    HRESULT GetStreamNumber(WORD* number) override {
        if (!number) return E_POINTER;
        *number = number_;
        return S_OK;
    }
    HRESULT GetBitrate(DWORD* bitrate) override {
        if (!bitrate) return E_POINTER;
        *bitrate = bitrate_;
        return S_OK;
    }
    HRESULT GetMaxKeyFrameSpacing(REFERENCE_TIME* spacing) override {
        if (!spacing) return E_POINTER;
        *spacing = keySpacing_;
        return S_OK;
    }

    // Only DWORD values are kept; setting a name again replaces its value, and "_VBRQUALITY" above
    // 100 is refused.
    HRESULT SetProperty(std::string_view name, WMT_ATTR_DATATYPE type, const BYTE* value,
                        DWORD size) override {
        if (!value) return E_POINTER;
        if (name.empty() || type != WMT_TYPE_DWORD || size != sizeof(DWORD)) return E_INVALIDARG;
        DWORD v;
        std::memcpy(&v, value, sizeof v);
        if (name == "_VBRQUALITY" && v > kMaxQuality) return E_INVALIDARG;
        try {
            properties_[std::string(name)] = v;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    // A null value is a size query: *size becomes 4. *type is set before the buffer is checked, so
    // it holds WMT_TYPE_DWORD even on WMF_E_BUFFER_TOO_SMALL.
    HRESULT GetPropertyByName(std::string_view name, WMT_ATTR_DATATYPE* type, BYTE* value,
                              DWORD* size) override {
        if (!type || !size) return E_POINTER;
        auto it = properties_.find(std::string(name));
        if (it == properties_.end()) return WMF_E_INVALID_INPUT;
        *type = WMT_TYPE_DWORD;
        if (value) {
            if (*size < sizeof(DWORD)) return WMF_E_BUFFER_TOO_SMALL;
            std::memcpy(value, &it->second, sizeof(DWORD));
        }
        *size = sizeof(DWORD);
        return S_OK;
    }

private:
    WORD number_;
    DWORD bitrate_;
    REFERENCE_TIME keySpacing_;
    std::map<std::string, DWORD, std::less<>> properties_;
};

class Profile final : public IWMProfile {
public:
    explicit Profile(std::vector<StreamConfig> streams) : streams_(std::move(streams)) {}

    HRESULT GetStreamCount(DWORD* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<DWORD>(streams_.size());
        return S_OK;
    }
    // Returns a copy, so edits made through it reach the profile only through ReconfigStream.
    HRESULT GetStream(DWORD index, std::shared_ptr<IWMStreamConfig>* config) override {
        if (!config) return E_POINTER;
        config->reset();
        if (index >= streams_.size()) return WMF_E_INVALID_INPUT;
        try {
            *config = std::make_shared<StreamConfig>(streams_[index]);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    // Overwrites the whole stored configuration whose stream number matches; a number absent from
    // the profile gives WMF_E_INVALID_INPUT.
    HRESULT ReconfigStream(const std::shared_ptr<IWMStreamConfig>& config) override {
        auto mine = std::dynamic_pointer_cast<StreamConfig>(config);
        if (!mine) return E_INVALIDARG;  // only configurations this runtime made
        WORD number = 0;
        mine->GetStreamNumber(&number);
        for (auto& s : streams_) {
            WORD n = 0;
            s.GetStreamNumber(&n);
            if (n == number) {
                s = *mine;
                return S_OK;
            }
        }
        return WMF_E_INVALID_INPUT;
    }

private:
    std::vector<StreamConfig> streams_;
};

// A 640 x 480, 24-bit, 30 fps WMV2 stream; biCompression takes the subtype GUID's Data1. Key
// spacing is keySeconds in 100-ns units, e.g. 3 gives 30000000.
StreamConfig videoStream(WORD number, DWORD bitrate, int keySeconds) {
    VIDEOINFOHEADER vih{};
    vih.rcSource = {0, 0, 640, 480};
    vih.rcTarget = vih.rcSource;
    vih.dwBitRate = bitrate;
    vih.AvgTimePerFrame = kSecond / 30;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = 640;
    vih.bmiHeader.biHeight = 480;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = 24;
    vih.bmiHeader.biCompression = WMMEDIASUBTYPE_WMV2.Data1;
    StreamConfig s(number, bitrate, keySeconds * kSecond,
                   MediaType::video(WMMEDIASUBTYPE_WMV2, vih));
    // A zero bitrate marks a quality-based stream, given "_VBRQUALITY" 75.
    if (bitrate == 0) {
        const DWORD quality = 75;
        s.SetProperty("_VBRQUALITY", WMT_TYPE_DWORD, reinterpret_cast<const BYTE*>(&quality),
                      sizeof quality);
    }
    return s;
}

StreamConfig audioStream(WORD number) {
    // 64000 bits per second, no key spacing and no format block.
    return StreamConfig(number, 64000, 0, MediaType::audio(WMMEDIASUBTYPE_WMAudioV2));
}

// In the two audio-and-video profiles, audio is stream 1 and video stream 2. Any other id gives
// null, which LoadProfileByID reports as WMF_E_PROFILE_NOT_FOUND.
std::shared_ptr<IWMProfile> makeSystemProfile(const GUID& id) {
    std::vector<StreamConfig> streams;
    if (id == WMProfile_Video1000) {
        streams.push_back(videoStream(1, 1000000, 3));
    } else if (id == WMProfile_AudioVideo300) {
        streams.push_back(audioStream(1));
        streams.push_back(videoStream(2, 300000, 5));
    } else if (id == WMProfile_VideoQuality) {
        streams.push_back(videoStream(1, 0, 5));
    } else if (id == WMProfile_AudioVideo500) {
        streams.push_back(audioStream(1));
        streams.push_back(videoStream(2, 500000, 8));
    } else {
        return nullptr;
    }
    return std::make_shared<Profile>(std::move(streams));
}

class ProfileManager final : public IWMProfileManager2 {
public:
    HRESULT LoadProfileByID(const GUID& id, std::shared_ptr<IWMProfile>* profile) override {
        if (!profile) return E_POINTER;
        profile->reset();
        // The manager starts at version 8.0, so SetSystemProfileVersion(WMT_VER_9_0) must come
        // first; until then every id is not found.
        if (version_ != WMT_VER_9_0) return WMF_E_PROFILE_NOT_FOUND;
        try {
            *profile = makeSystemProfile(id);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return *profile ? S_OK : WMF_E_PROFILE_NOT_FOUND;
    }
    HRESULT SetSystemProfileVersion(DWORD version) override {
        // Any other version leaves the current one unchanged.
        if (version != WMT_VER_8_0 && version != WMT_VER_9_0) return WMF_E_UNKNOWN_VERSION;
        version_ = version;
        return S_OK;
    }
    HRESULT GetSystemProfileVersion(DWORD* version) override {
        if (!version) return E_POINTER;
        *version = version_;
        return S_OK;
    }

private:
    DWORD version_ = WMT_VER_8_0;
};

}  // namespace

// Each call makes a new manager with its own version, starting at 8.0.
HRESULT CreateSystemProfileManager(std::shared_ptr<IWMProfileManager>* manager) {
    if (!manager) return E_POINTER;
    try {
        *manager = std::make_shared<ProfileManager>();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace wmf
