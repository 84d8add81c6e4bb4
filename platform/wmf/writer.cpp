// The writer: an ASF file through libavformat, Windows Media Video 8 through
// libavcodec, RGB samples converted by libswscale.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

#include "media_type.h"
#include "replacement_file.h"
#include "wmf.h"

namespace wmf {
namespace {

using detail::MediaType;

// One second in the 100-ns units of REFERENCE_TIME; WriteSample and openVideo divide by it to turn
// sample times and frame durations into frame rates.
constexpr REFERENCE_TIME kSecond = 10000000;
// Time base given to every stream in the file, so packet times are rescaled from the encoder's
// per-frame base to milliseconds.
constexpr AVRational kMillisecond{1, 1000};
// Quality a stream keeps when its property vault has no usable "_VBRQUALITY"; openVideo turns 75
// into quantiser 31 - (29 x 75 + 50) / 100 = 31 - 22 = 9.
constexpr DWORD kDefaultQuality = 75;
// 2^30 bytes: the largest sample AllocateSample hands out and the largest picture (stride x
// height) inputFormatOf accepts, so stride x height never reaches values that overflow the int
// arithmetic later on.
constexpr DWORD kMaxSampleBytes = DWORD{1} << 30;

// A sample buffer owned by the writer's caller; its bytes are value-initialised to zero and its
// length never changes after construction.
class Sample final : public INSSBuffer {
public:
    explicit Sample(DWORD size) : bytes_(size) {}
    HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) override {
        if (!buffer || !length) return E_POINTER;
        *buffer = bytes_.data();
        *length = static_cast<DWORD>(bytes_.size());
        return S_OK;
    }

private:
    std::vector<BYTE> bytes_;
};

// Input properties handed out by GetInputProps; it is built from a MediaType taken by value, so
// edits to it do not reach the writer until SetInputProps reads them back.
class InputProps final : public IWMInputMediaProps, public detail::MediaPropsImpl {
public:
    explicit InputProps(MediaType mt) : MediaPropsImpl(std::move(mt)) {}
};

// What the writer took from one stream of the profile.
struct StreamPlan {
    // False for an audio stream: then only bitrate is read, and the input gets a PCM type and is
    // only declared in the file.
    bool video = false;
    int width = 0;
    int height = 0;
    DWORD bitrate = 0;
    // 0 to 100; used only when bitrate is 0, that is for a quality-based video stream.
    DWORD quality = kDefaultQuality;
    REFERENCE_TIME keySpacing = 0;
    REFERENCE_TIME avgTimePerFrame = 0;
};

// The format of a video input's samples.
struct InputFormat {
    AVPixelFormat pixfmt = AV_PIX_FMT_NONE;
    int width = 0;
    int height = 0;
    // A positive biHeight means rows are stored bottom-up; WriteSample then starts at the last row
    // and walks with a negative stride.
    bool bottomUp = true;
    // Bytes per row, each row padded to a multiple of 4 as in a DIB.
    int64_t stride = 0;
    REFERENCE_TIME avgTimePerFrame = 0;
};

struct Input {
    StreamPlan plan;
    MediaType type;
    InputFormat format;
    // While writing (video inputs):
    AVCodecContext* enc = nullptr;
    AVStream* stream = nullptr;
    SwsContext* sws = nullptr;
    AVFrame* frame = nullptr;
    // Frame number of the last accepted picture in the encoder's time base; -1 lets the first
    // sample land on frame 0, and each later one must be strictly greater.
    int64_t lastPts = -1;
};

// Maps a subtype to the FFmpeg layout of its bytes only when the bit depth matches it; a DIB
// stores blue first, hence the BGR formats, and RGB555 is little-endian 16-bit.
AVPixelFormat pixfmtFor(const GUID& subtype, int bits) {
    if (subtype == MEDIASUBTYPE_RGB24 && bits == 24) return AV_PIX_FMT_BGR24;
    if (subtype == MEDIASUBTYPE_RGB32 && bits == 32) return AV_PIX_FMT_BGR0;
    if (subtype == MEDIASUBTYPE_RGB555 && bits == 16) return AV_PIX_FMT_RGB555LE;
    return AV_PIX_FMT_NONE;
}

// Reads one video input's format from its media type.
HRESULT inputFormatOf(const MediaType& mt, InputFormat* out) {
    // A null vih means the media type carries no VIDEOINFOHEADER format block.
    const VIDEOINFOHEADER* vih = mt.videoInfo();
    if (!(mt.major() == WMMEDIATYPE_Video) || !vih) return WMF_E_INVALID_FORMAT;
    const BITMAPINFOHEADER& bh = vih->bmiHeader;
    InputFormat f;
    f.pixfmt = pixfmtFor(mt.subtype(), bh.biBitCount);
    if (f.pixfmt == AV_PIX_FMT_NONE || bh.biCompression != gdi::BI_RGB) return WMF_E_INVALID_FORMAT;
    // INT32_MIN is refused because negating it for a top-down height would overflow.
    if (bh.biWidth < 1 || bh.biHeight == 0 || bh.biHeight == INT32_MIN) return WMF_E_INVALID_FORMAT;
    f.width = bh.biWidth;
    f.height = bh.biHeight < 0 ? -bh.biHeight : bh.biHeight;
    f.bottomUp = bh.biHeight > 0;
    // Rounds bits per row up to 32 and converts to bytes: width 641 at 24 bits gives (15384 + 31)
    // / 32 x 4 = 481 x 4 = 1924 bytes, one padding byte after 1923.
    f.stride = (int64_t{f.width} * bh.biBitCount + 31) / 32 * 4;
    // Checked in 64 bits so a huge width times height cannot wrap before the comparison.
    if (f.stride * f.height > kMaxSampleBytes) return WMF_E_INVALID_FORMAT;
    f.avgTimePerFrame = vih->AvgTimePerFrame;
    *out = f;
    return S_OK;
}

// The media type SetProfile gives a new video input: bottom-up RGB24 at the stream's own size and
// frame duration, so without SetInputProps no scaling happens beyond evening an odd side.
MediaType defaultVideoInput(const StreamPlan& plan) {
    VIDEOINFOHEADER vih{};
    vih.rcSource = {0, 0, plan.width, plan.height};
    vih.rcTarget = vih.rcSource;
    vih.AvgTimePerFrame = plan.avgTimePerFrame;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = plan.width;
    vih.bmiHeader.biHeight = plan.height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = 24;
    vih.bmiHeader.biCompression = gdi::BI_RGB;
    vih.bmiHeader.biSizeImage =
        static_cast<DWORD>(gdi::dibStride24(plan.width) * plan.height);
    return MediaType::video(MEDIASUBTYPE_RGB24, vih);
}

// Fills plan from stream index of the profile, asking the configuration through its interfaces
// rather than trusting a concrete type, so any IWMProfile implementation can be read.
HRESULT readStream(IWMProfile& profile, DWORD index, StreamPlan* plan) {
    std::shared_ptr<IWMStreamConfig> config;
    HRESULT hr = profile.GetStream(index, &config);
    if (FAILED(hr)) return hr;
    if (!config) return E_POINTER;
    GUID type{};
    if (FAILED(hr = config->GetStreamType(&type))) return hr;
    if (FAILED(hr = config->GetBitrate(&plan->bitrate))) return hr;
    // An audio stream needs only its bit rate, which declareAudio uses.
    if (type == WMMEDIATYPE_Audio) return S_OK;
    if (!(type == WMMEDIATYPE_Video)) return WMF_E_INVALID_FORMAT;
    plan->video = true;
    if (FAILED(hr = config->GetMaxKeyFrameSpacing(&plan->keySpacing))) return hr;

    std::shared_ptr<IWMMediaProps> props;
    if (FAILED(hr = QueryInterface(config, &props))) return hr;
    DWORD size = 0;
    // Two calls: the first with a null record asks for the size, the second fills a buffer of that
    // size.
    if (FAILED(hr = props->GetMediaType(nullptr, &size))) return hr;
    if (size < sizeof(WM_MEDIA_TYPE)) return WMF_E_INVALID_FORMAT;
    // Held as 8-byte words so the WM_MEDIA_TYPE record, which holds pointers, is suitably aligned;
    // size 100 gives 13 words, 104 bytes.
    std::vector<uint64_t> buffer((size + 7) / 8);
    auto* mt = reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data());
    if (FAILED(hr = props->GetMediaType(mt, &size))) return hr;
    MediaType copy;
    if (FAILED(hr = copy.assign(*mt))) return hr;
    const VIDEOINFOHEADER* vih = copy.videoInfo();
    if (!vih) return WMF_E_INVALID_FORMAT;
    const LONG w = vih->bmiHeader.biWidth;
    const LONG h = vih->bmiHeader.biHeight;
    // The stream's size must satisfy the same rules as a video input's, since openVideo sizes the
    // encoder from it.
    if (w < 1 || h == 0 || h == INT32_MIN) return WMF_E_INVALID_FORMAT;
    plan->width = w;
    plan->height = h < 0 ? -h : h;
    plan->avgTimePerFrame = vih->AvgTimePerFrame;

    std::shared_ptr<IWMPropertyVault> vault;
    // The vault is optional: a configuration without one, a failed lookup, a non-DWORD value or
    // one above 100 leaves quality at 75.
    if (SUCCEEDED(QueryInterface(config, &vault))) {
        WMT_ATTR_DATATYPE t{};
        DWORD q = 0, qsize = sizeof q;
        if (SUCCEEDED(vault->GetPropertyByName("_VBRQUALITY", &t, reinterpret_cast<BYTE*>(&q),
                                               &qsize)) &&
            t == WMT_TYPE_DWORD && q <= 100)
            plan->quality = q;
    }
    return S_OK;
}

// The output file as FFmpeg's byte stream. The writer opens the file itself:
// FFmpeg's "file:" protocol opens it with a blocking open(), which on a named
// pipe waits for a reader for ever. The descriptor is the opaque pointer's int.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using PacketBytes = const uint8_t*;
#else
using PacketBytes = uint8_t*;
#endif

// AVIO write callback: loops because write may accept fewer bytes than asked, retries a write
// interrupted by a signal, and reports a write of zero bytes as EIO so FFmpeg never loops on it.
int writeOutput(void* opaque, PacketBytes data, int size) {
    const int fd = *static_cast<const int*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? AVERROR(errno) : AVERROR(EIO);
        done += static_cast<int>(n);
    }
    return size;
}

// AVIO seek callback: AVSEEK_SIZE asks for the file's size instead of moving, and AVSEEK_FORCE is
// a hint that lseek must not see in whence.
int64_t seekOutput(void* opaque, int64_t offset, int whence) {
    const int fd = *static_cast<const int*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

// Size of the AVIO buffer, 32 KiB; FFmpeg collects output there and calls writeOutput when it
// fills or is flushed.
constexpr int kOutputBufferBytes = 32768;

class FileWriter final : public IWMWriter {
public:
    // A writer released while writing still ends its file, as IWMWriter promises; teardown then
    // frees whatever is left.
    ~FileWriter() override {
        if (writing_) EndWriting();
        teardown();
    }

    HRESULT SetProfile(const std::shared_ptr<IWMProfile>& profile) override {
        if (!profile) return E_POINTER;
        if (writing_) return WMF_E_INVALID_REQUEST;
        // The inputs are built in a local vector and moved in only when every stream was read, so
        // a failing profile leaves the previous profile and inputs untouched.
        try {
            DWORD count = 0;
            HRESULT hr = profile->GetStreamCount(&count);
            if (FAILED(hr)) return hr;
            std::vector<Input> inputs(count);
            for (DWORD i = 0; i < count; ++i) {
                if (FAILED(hr = readStream(*profile, i, &inputs[i].plan))) return hr;
                if (inputs[i].plan.video) {
                    inputs[i].type = defaultVideoInput(inputs[i].plan);
                    // Checks the default type against the same rules as a client's, which also
                    // fills in the input's format.
                    if (FAILED(hr = inputFormatOf(inputs[i].type, &inputs[i].format))) return hr;
                } else {
                    inputs[i].type = MediaType::audio(WMMEDIASUBTYPE_PCM);
                }
            }
            inputs_ = std::move(inputs);
            haveProfile_ = true;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    HRESULT SetOutputFilename(const char16_t* path) override {
        if (!path) return E_POINTER;
        if (writing_) return WMF_E_INVALID_REQUEST;
        std::string utf8;
        // Turns UTF-16 back to UTF-8 bytes; a high surrogate must be followed by a low one, and
        // since the terminating 0 is below 0xDC00 the check never reads past the string's end.
        for (const char16_t* p = path; *p; ++p) {
            uint32_t c = *p;
            if (c >= 0xD800 && c <= 0xDBFF) {
                if (p[1] < 0xDC00 || p[1] > 0xDFFF) return E_INVALIDARG;
                // Combines a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (*++p - 0xDC00);
            } else if (c >= (kByteEscape | 0x80) && c <= (kByteEscape | 0xFF)) {
                utf8 += static_cast<char>(c & 0xFF);  // a byte of a path that is not UTF-8
                continue;
            } else if (c >= 0xDC00 && c <= 0xDFFF) {
                return E_INVALIDARG;
            }
            if (c < 0x80) {
                utf8 += static_cast<char>(c);
            } else if (c < 0x800) {
                utf8 += static_cast<char>(0xC0 | c >> 6);
                utf8 += static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                utf8 += static_cast<char>(0xE0 | c >> 12);
                utf8 += static_cast<char>(0x80 | (c >> 6 & 0x3F));
                utf8 += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                utf8 += static_cast<char>(0xF0 | c >> 18);
                utf8 += static_cast<char>(0x80 | (c >> 12 & 0x3F));
                utf8 += static_cast<char>(0x80 | (c >> 6 & 0x3F));
                utf8 += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        // An empty path is refused, which also keeps BeginWriting's path_.empty() test meaning "no
        // file named yet".
        if (utf8.empty()) return E_INVALIDARG;
        path_ = std::move(utf8);
        return S_OK;
    }

    HRESULT GetInputCount(DWORD* count) override {
        if (!count) return E_POINTER;
        if (!haveProfile_) return WMF_E_INVALID_REQUEST;
        *count = static_cast<DWORD>(inputs_.size());
        return S_OK;
    }

    HRESULT GetInputProps(DWORD input, std::shared_ptr<IWMInputMediaProps>* props) override {
        if (!props) return E_POINTER;
        // Cleared first so a caller never keeps a pointer from an earlier call when this one
        // fails.
        props->reset();
        if (!haveProfile_) return WMF_E_INVALID_REQUEST;
        if (input >= inputs_.size()) return WMF_E_INVALID_INPUT;
        try {
            *props = std::make_shared<InputProps>(inputs_[input].type);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    HRESULT SetInputProps(DWORD input, const std::shared_ptr<IWMInputMediaProps>& props) override {
        if (!props) return E_POINTER;
        if (!haveProfile_ || writing_) return WMF_E_INVALID_REQUEST;
        if (input >= inputs_.size()) return WMF_E_INVALID_INPUT;
        Input& in = inputs_[input];
        DWORD size = 0;
        HRESULT hr = props->GetMediaType(nullptr, &size);
        if (FAILED(hr)) return hr;
        if (size < sizeof(WM_MEDIA_TYPE)) return WMF_E_INVALID_FORMAT;
        try {
            std::vector<uint64_t> buffer((size + 7) / 8);
            auto* wm = reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data());
            if (FAILED(hr = props->GetMediaType(wm, &size))) return hr;
            MediaType mt;
            if (FAILED(hr = mt.assign(*wm))) return hr;
            // A video input's format is replaced only after the new type passes inputFormatOf; an
            // audio input takes any audio type, as its samples are never written.
            if (in.plan.video) {
                InputFormat f;
                if (FAILED(hr = inputFormatOf(mt, &f))) return hr;
                in.format = f;
            } else if (!(mt.major() == WMMEDIATYPE_Audio)) {
                return WMF_E_INVALID_FORMAT;
            }
            in.type = std::move(mt);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    HRESULT BeginWriting() override {
        if (!haveProfile_ || path_.empty() || writing_) return WMF_E_INVALID_REQUEST;
        // Silences FFmpeg's logging for the whole process, not only for this writer.
        av_log_set_level(AV_LOG_QUIET);  // the libraries print nothing
        HRESULT hr = openFile();
        if (FAILED(hr)) {
            // Frees whatever openFile set up before it failed; writing_ stays false, so the call
            // may be retried.
            teardown();
            return hr;
        }
        writing_ = true;
        return S_OK;
    }

    HRESULT EndWriting() override {
        if (!writing_) return WMF_E_INVALID_REQUEST;
        HRESULT hr = S_OK;
        for (Input& in : inputs_) {
            if (!in.enc) continue;
            // A null frame asks the encoder to flush; drain then receives the remaining packets
            // until AVERROR_EOF. The first failing status is the one returned.
            if (avcodec_send_frame(in.enc, nullptr) < 0) hr = WMF_E_ENCODER;
            const HRESULT drained = drain(in);
            if (SUCCEEDED(hr)) hr = drained;
        }
        const bool ended = av_write_trailer(oc_) >= 0;
        // The video takes the target's place only when every byte of it
        // reached the file; a frame the encoder refused costs no byte.
        const bool whole = closeOutput() && ended;
        // A non-zero result from Finish counts as a write failure unless an earlier error is
        // already being returned.
        if (output_.Finish(whole) != 0 && SUCCEEDED(hr)) hr = WMF_E_WRITE_FAILED;
        writing_ = false;
        teardown();
        return hr;
    }

    HRESULT AllocateSample(DWORD size, std::shared_ptr<INSSBuffer>* sample) override {
        if (!sample) return E_POINTER;
        sample->reset();
        // Refused before allocating, so no request above 2^30 bytes reaches the allocator.
        if (size > kMaxSampleBytes) return E_OUTOFMEMORY;
        try {
            *sample = std::make_shared<Sample>(size);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    HRESULT WriteSample(DWORD input, QWORD time, DWORD, const std::shared_ptr<INSSBuffer>& sample) override {
        if (!sample) return E_POINTER;
        if (!writing_) return WMF_E_INVALID_REQUEST;
        if (input >= inputs_.size()) return WMF_E_INVALID_INPUT;
        Input& in = inputs_[input];
        // Audio inputs and inputs without an encoder have no enc, so their samples are refused
        // here.
        if (!in.enc) return WMF_E_INVALID_FORMAT;  // audio samples are not taken
        BYTE* data = nullptr;
        DWORD length = 0;
        HRESULT hr = sample->GetBufferAndLength(&data, &length);
        if (FAILED(hr)) return hr;
        const InputFormat& f = in.format;
        // The sample must hold one whole picture of the input's format, padded rows included.
        if (!data || int64_t{length} < f.stride * f.height) return WMF_E_SAMPLE_TOO_SMALL;
        // Times above INT64_MAX would turn negative in the signed cast below.
        if (time > QWORD{INT64_MAX}) return E_INVALIDARG;
        // Rounds to the nearest frame: at 25 frames per second a time of 4 200 000 (0.42 s) gives
        // 10.5, rounded to frame 11.
        const int64_t pts = av_rescale_q_rnd(static_cast<int64_t>(time), AVRational{1, kSecond},
                                             in.enc->time_base, AV_ROUND_NEAR_INF);
        if (pts <= in.lastPts) return E_INVALIDARG;

        // The encoder may still hold a reference to the frame's buffers from the last picture;
        // this gives the frame buffers of its own before sws_scale overwrites them.
        if (av_frame_make_writable(in.frame) < 0) return E_OUTOFMEMORY;
        const uint8_t* src[4] = {f.bottomUp ? data + f.stride * (f.height - 1) : data};
        const int srcStride[4] = {static_cast<int>(f.bottomUp ? -f.stride : f.stride)};
        if (sws_scale(in.sws, src, srcStride, 0, f.height, in.frame->data, in.frame->linesize) <= 0)
            return WMF_E_ENCODER;
        in.frame->pts = pts;
        // With a fixed quantiser the quality is set on each frame, since global_quality alone is
        // not applied per picture by this path.
        if (in.enc->flags & AV_CODEC_FLAG_QSCALE) in.frame->quality = in.enc->global_quality;
        if (avcodec_send_frame(in.enc, in.frame) < 0) return WMF_E_ENCODER;
        // Advanced only once the encoder took the picture, so a refused picture does not use up
        // its frame slot.
        in.lastPts = pts;
        return drain(in);
    }

private:
    // Encoded packets of one input into the file.
    HRESULT drain(Input& in) {
        for (;;) {
            // EAGAIN means the encoder needs more pictures and AVERROR_EOF that a flush is
            // complete; both end draining without error.
            const int r = avcodec_receive_packet(in.enc, pkt_);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return S_OK;
            if (r < 0) return WMF_E_ENCODER;
            // The stream's time base is read here, after avformat_write_header, so whatever base
            // the muxer settled on is used.
            av_packet_rescale_ts(pkt_, in.enc->time_base, in.stream->time_base);
            pkt_->stream_index = in.stream->index;
            const int w = av_write_frame(oc_, pkt_);
            av_packet_unref(pkt_);
            if (w < 0) return WMF_E_WRITE_FAILED;
        }
    }

    HRESULT openVideo(Input& in) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMV2);
        if (!codec) return WMF_E_ENCODER;
        if (!(in.enc = avcodec_alloc_context3(codec))) return E_OUTOFMEMORY;
        AVCodecContext* c = in.enc;
        // The encoder takes even sizes only; an odd side is encoded one pixel
        // larger, the picture scaled to fill it.
        c->width = in.plan.width + (in.plan.width & 1);
        c->height = in.plan.height + (in.plan.height & 1);
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        // The frame duration comes from the input's AvgTimePerFrame, else the stream's, else 1/30
        // s (333 333 units).
        const REFERENCE_TIME perFrame = in.format.avgTimePerFrame > 0 ? in.format.avgTimePerFrame
                                        : in.plan.avgTimePerFrame > 0 ? in.plan.avgTimePerFrame
                                                                      : kSecond / 30;
        // The encoder plans its bits per frame from its time base, so that is
        // one frame: samples are placed on this grid.
        c->framerate = av_d2q(double(kSecond) / double(perFrame), 1000);
        // Guards against av_d2q failing or producing a non-positive fraction; 30 frames per second
        // is then used.
        if (c->framerate.num <= 0 || c->framerate.den <= 0) c->framerate = AVRational{30, 1};
        c->time_base = av_inv_q(c->framerate);
        if (in.plan.keySpacing > 0) {
            // Key spacing in frames: 3 s (30 000 000 units) at 400 000 units per frame gives a GOP
            // of 75, clamped to 1..600.
            const int64_t gop = in.plan.keySpacing / perFrame;
            c->gop_size = static_cast<int>(gop < 1 ? 1 : gop > 600 ? 600 : gop);
        }
        // No B-frames, so packets come out in presentation order and their times rise with each
        // picture.
        c->max_b_frames = 0;
        c->thread_count = 1;
        if (in.plan.bitrate > 0) {
            c->bit_rate = in.plan.bitrate;
        } else {
            // Quality 100 gives quantiser 31 - 29 = 2, quality 0 gives 31; FF_QP2LAMBDA converts
            // the quantiser to FFmpeg's lambda scale.
            const int q = 31 - static_cast<int>((29 * in.plan.quality + 50) / 100);
            c->flags |= AV_CODEC_FLAG_QSCALE;
            c->global_quality = FF_QP2LAMBDA * q;
        }
        if (oc_->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(c, codec, nullptr) < 0) return WMF_E_ENCODER;

        if (!(in.stream = avformat_new_stream(oc_, nullptr))) return E_OUTOFMEMORY;
        if (avcodec_parameters_from_context(in.stream->codecpar, c) < 0) return E_OUTOFMEMORY;
        // Milliseconds, as declareAudio also sets; drain rescales each packet into it.
        in.stream->time_base = kMillisecond;
        in.stream->avg_frame_rate = c->framerate;

        const InputFormat& f = in.format;
        // Converts from the input's size and pixel layout to the encoder's even size in YUV 4:2:0,
        // so any input size is scaled to the stream's.
        in.sws = sws_getContext(f.width, f.height, f.pixfmt, c->width, c->height, c->pix_fmt,
                                SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!in.sws) return WMF_E_ENCODER;
        if (!(in.frame = av_frame_alloc())) return E_OUTOFMEMORY;
        in.frame->format = c->pix_fmt;
        in.frame->width = c->width;
        in.frame->height = c->height;
        if (av_frame_get_buffer(in.frame, 0) < 0) return E_OUTOFMEMORY;
        // Reset so a new BeginWriting on the same writer starts again at frame 0.
        in.lastPts = -1;
        return S_OK;
    }

    // An audio stream is declared in the file and receives no samples.
    HRESULT declareAudio(const Input& in) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
        if (!codec) return WMF_E_ENCODER;
        // The context lives only long enough to fill the stream's codec parameters; no audio
        // encoder stays open while writing.
        AVCodecContext* c = avcodec_alloc_context3(codec);
        if (!c) return E_OUTOFMEMORY;
        c->sample_rate = 44100;
        av_channel_layout_default(&c->ch_layout, 2);
        // Takes the first sample format the encoder lists, planar float when it lists none.
        c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
        c->bit_rate = in.plan.bitrate > 0 ? in.plan.bitrate : 64000;
        c->time_base = AVRational{1, c->sample_rate};
        if (oc_->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        HRESULT hr = S_OK;
        AVStream* st = nullptr;
        if (avcodec_open2(c, codec, nullptr) < 0)
            hr = WMF_E_ENCODER;
        else if (!(st = avformat_new_stream(oc_, nullptr)) ||
                 avcodec_parameters_from_context(st->codecpar, c) < 0)
            hr = E_OUTOFMEMORY;
        else
            st->time_base = kMillisecond;
        avcodec_free_context(&c);
        return hr;
    }

    HRESULT openFile() {
        // Every stream is added before the file is opened, so a codec failure never creates an
        // output file.
        if (avformat_alloc_output_context2(&oc_, nullptr, "asf", nullptr) < 0 || !oc_)
            return E_OUTOFMEMORY;
        if (!(pkt_ = av_packet_alloc())) return E_OUTOFMEMORY;
        for (Input& in : inputs_) {
            const HRESULT hr = in.plan.video ? openVideo(in) : declareAudio(in);
            if (FAILED(hr)) return hr;
        }
        // Written beside the target, which it replaces only once it is whole.
        fd_ = output_.Open(path_.c_str());
        if (fd_ < 0) return WMF_E_CANNOT_CREATE_FILE;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kOutputBufferBytes));
        if (!buffer) return E_OUTOFMEMORY;
        // The opaque pointer is the address of fd_, a member of this object held by shared_ptr, so
        // the callbacks read the descriptor as it currently is.
        oc_->pb = avio_alloc_context(buffer, kOutputBufferBytes, 1, &fd_, nullptr, writeOutput, seekOutput);
        if (!oc_->pb) {
            av_free(buffer);
            return E_OUTOFMEMORY;
        }
        // Tells libavformat the AVIO context belongs to the caller, which is why closeOutput frees
        // it itself.
        oc_->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (avformat_write_header(oc_, nullptr) < 0) return WMF_E_WRITE_FAILED;
        return S_OK;
    }

    // Frees everything FFmpeg holds; a new file not yet put in the target's
    // place (one that could not be started or ended whole) is removed.
    void teardown() {
        // Each FFmpeg pointer is nulled as it is freed, so teardown can run after EndWriting and
        // again from the destructor.
        for (Input& in : inputs_) {
            avcodec_free_context(&in.enc);
            sws_freeContext(in.sws);
            in.sws = nullptr;
            av_frame_free(&in.frame);
            in.stream = nullptr;
        }
        closeOutput();
        if (oc_) {
            avformat_free_context(oc_);
            oc_ = nullptr;
        }
        output_.Finish(false);
        av_packet_free(&pkt_);
    }

    // Sends what FFmpeg still buffers to the file and closes it; false when a
    // write or the close failed.
    bool closeOutput() {
        // Flushes before checking pb->error, so errors from the last buffered bytes are counted.
        bool ok = true;
        if (oc_ && oc_->pb) {
            avio_flush(oc_->pb);
            ok = oc_->pb->error == 0;
            // Freed through pb->buffer, where the context keeps its current buffer, before the
            // context itself.
            av_freep(&oc_->pb->buffer);
            avio_context_free(&oc_->pb);
        }
        if (fd_ >= 0) {
            if (::close(fd_) != 0) ok = false;
            fd_ = -1;
        }
        return ok;
    }

    std::vector<Input> inputs_;
    // Set by a successful SetProfile; until then no input can be queried or set.
    bool haveProfile_ = false;
    std::string path_;
    // True from a successful BeginWriting until EndWriting; SetProfile, SetOutputFilename and
    // SetInputProps are refused meanwhile.
    bool writing_ = false;
    AVFormatContext* oc_ = nullptr;
    platform::ReplacementFile output_;
    // -1 whenever no output file is open; closeOutput checks it before closing.
    int fd_ = -1;  // the output file, written through oc_->pb
    AVPacket* pkt_ = nullptr;
};

}  // namespace

// Builds the runtime's own writer, which WMCreateWriter falls back to when no replacement entry
// point is set; allocation failure becomes E_OUTOFMEMORY instead of an exception.
HRESULT CreateFileWriter(std::shared_ptr<IWMWriter>* writer) {
    if (!writer) return E_POINTER;
    try {
        *writer = std::make_shared<FileWriter>();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace wmf
