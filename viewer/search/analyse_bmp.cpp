#include "analyse_bmp.h"

#include <fcntl.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "checked.h"
#include "failure.h"
#include "lazy_library.h"
#include "services.h"

namespace quarrow {

namespace {

JpgToBmpFn& rendererSlot() {
    static JpgToBmpFn slot;
    return slot;
}

int32_t renderJpgToBmp(const char* jpg, const char* bmp, int32_t width, int32_t height) {
    JpgToBmpFn& fn = rendererSlot();
    if (fn) return fn(jpg, bmp, width, height);
    return stillkitJpgToBmp(jpg, bmp, width, height);
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Reads the whole file into `bytes`, reusing its storage from frame to frame.
// False when the file cannot be opened.
bool readWhole(const std::string& path, std::vector<uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        bytes.clear();
        return false;
    }
    // Same size as last time (the usual case): no bytes are cleared first.
    struct stat info {};
    bytes.resize(::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0);
    size_t got = 0;
    for (;;) {
        if (got == bytes.size()) bytes.resize(bytes.size() + (1 << 16));  // a file that grew meanwhile
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    return true;
}

// Gray value of one pixel: computed in double precision, kept as a float.
inline float grayOf(const uint8_t* px) {
    const double blue = px[0], green = px[1], red = px[2];
    return static_cast<float>((0.587 * green + 0.299 * red) + 0.114 * blue);
}

// One bitmap row to gray values. `end` is the end of the readable bytes.
using GrayRowFn = void (*)(const uint8_t* px, const uint8_t* end, float* gray, int64_t count);

void grayRowPlain(const uint8_t* px, const uint8_t*, float* gray, int64_t count) {
    for (int64_t x = 0; x < count; ++x, px += 3) gray[x] = grayOf(px);
}

#if defined(__x86_64__)
// Four pixels at a time with the same double-precision operations in the same
// order, so every value is bit for bit the one grayOf gives.
__attribute__((target("avx2"))) void grayRowAvx2(const uint8_t* px, const uint8_t* end, float* gray, int64_t count) {
    const __m256d kGreen = _mm256_set1_pd(0.587), kRed = _mm256_set1_pd(0.299), kBlue = _mm256_set1_pd(0.114);
    const __m128i pickBlue = _mm_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
    const __m128i pickGreen = _mm_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1);
    const __m128i pickRed = _mm_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    int64_t x = 0;
    // Each load takes 16 bytes for the 12 of four pixels: stay inside the data.
    for (; x + 4 <= count && end - px >= 16; x += 4, px += 12) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
        const __m256d blue = _mm256_cvtepi32_pd(_mm_shuffle_epi8(bytes, pickBlue));
        const __m256d green = _mm256_cvtepi32_pd(_mm_shuffle_epi8(bytes, pickGreen));
        const __m256d red = _mm256_cvtepi32_pd(_mm_shuffle_epi8(bytes, pickRed));
        const __m256d sum =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(kGreen, green), _mm256_mul_pd(kRed, red)), _mm256_mul_pd(kBlue, blue));
        _mm_storeu_ps(gray + x, _mm256_cvtpd_ps(sum));
    }
    for (; x < count; ++x, px += 3) gray[x] = grayOf(px);
}
#endif

GrayRowFn grayRowFunction() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return grayRowAvx2;
#endif
    return grayRowPlain;
}

void warn(const char* text) { qtk::msgBox(text, qtk::MsgIcon::Critical, kWarningTitle); }

// Means of the block sums: each sum rounded to the nearest integer (halves to
// even), then divided by 256 whatever the block size.
void fillMeans(std::vector<int32_t>& buffer, int32_t count, const std::vector<float>& sums) {
    const size_t n = static_cast<size_t>(std::max<int32_t>(count, 0));
    buffer.assign(n, 0);
    for (size_t i = 0; i < n && i < sums.size(); ++i) buffer[i] = qtk::round32(sums[i]) / kMeanDivisor;
}

// A comparison needs two grids of the same, non-empty size: a buffer that no
// analysis has filled yet (or one left by a frame of another size) compares
// nothing instead of reading past its end.
void compareIfComparable(AnalyseBMP& a) {
    if (a.BlockMeanA.empty() || a.BlockMeanA.size() != a.BlockMeanB.size()) return;
    ComputeOtsuThreshold(a);
    FindChangedBlocks(a);
}

}  // namespace

int32_t stillkitJpgToBmp(const char* jpgPath, const char* bmpPath, int32_t width, int32_t height) {
    // Opened by its absolute path in the program's folder, never by a search.
    static qtk::LazyLibrary stillkit("libstillkit.so");
    static qtk::LazyFunction<int32_t(const char*, const char*, int32_t, int32_t)> JPG_TO_BMP(stillkit, "JPG_TO_BMP");
    return JPG_TO_BMP(jpgPath, bmpPath, width, height);
}

JpgToBmpFn setJpgToBmp(JpgToBmpFn fn) { return std::exchange(rendererSlot(), std::move(fn)); }

std::string compareBitmapPath(const std::string& jpegFile) {
    const size_t sep = jpegFile.find_last_of('/');
    return (sep == std::string::npos ? std::string() : jpegFile.substr(0, sep + 1)) + kCompareBitmapName;
}

int32_t AnalyseFrame(ViewerState& s, const std::string& JpegFile, int16_t BlockSize) {
    AnalyseBMP& a = s.analysis;
    a.ChangedCount = 0;
    const std::string bmpPath = compareBitmapPath(JpegFile);
    const int16_t width16 = qtk::narrow16(s.clip.AviWidth);
    const int16_t height16 = qtk::narrow16(s.clip.AviHeight);
    renderJpgToBmp(JpegFile.c_str(), bmpPath.c_str(), width16, height16);

    // One buffer for the run: a fresh one per frame costs a page fault per 4 KiB.
    static std::vector<uint8_t> file;
    if (!readWhole(bmpPath, file) && !qtk::fileExists(bmpPath)) {
        // Opening for binary access leaves an empty file behind when there was none.
        if (FILE* f = std::fopen(bmpPath.c_str(), "ab")) std::fclose(f);
    }
    // A file shorter than the header reads as zeros past its end.
    std::array<uint8_t, kBmpHeaderBytes> header{};
    // (An empty file may have no storage at all: nothing is copied from it.)
    std::copy_n(file.begin(), std::min<size_t>(file.size(), header.size()), header.begin());

    if (header[0] != 'B' || header[1] != 'M') {
        warn(kNotBmpText);
        return 0;
    }
    if (le16(&header[28]) != 24) {
        warn(kNot24BitText);
        return 0;
    }
    if (le32(&header[46]) != 0) return 0;

    const int64_t width = static_cast<int32_t>(le32(&header[18]));
    const int64_t height = static_cast<int32_t>(le32(&header[22]));
    const int64_t rowBytes = width * 3;
    const int64_t stride = rowBytes + (4 - rowBytes % 4) % 4;
    // Top-down or truncated pixel rows are not the bitmap the renderer writes;
    // reading them would run past the data.
    // Whether the file holds every row is worked out without a product of the
    // header's sizes, which can leave even 64 bits (and only for positive ones).
    const int64_t pixelBytes = static_cast<int64_t>(file.size()) - kBmpHeaderBytes;
    if (width < 0 || height < 0 ||
        (width != 0 && height != 0 && (pixelBytes < rowBytes || (pixelBytes - rowBytes) / stride < height - 1))) {
        warn(kNotBmpText);
        return 0;
    }
    if (BlockSize <= 0) throw qtk::Failure(5, "Invalid procedure call or argument");
    // Rows without a pixel hold nothing to read, however many the header
    // claims: a width of 0 must not make a loop over two billion empty rows.
    const int64_t rows = width == 0 ? 0 : height;

    a.PixelCount = qtk::narrow32(width * height);
    a.GrayValue.resize(static_cast<size_t>(a.PixelCount));
    // Pixels start right after the two headers, whatever the data-offset field says.
    {
        static const GrayRowFn grayRow = grayRowFunction();
        const uint8_t* end = file.data() + file.size();
        for (int64_t y = 0; y < rows; ++y)
            grayRow(file.data() + kBmpHeaderBytes + y * stride, end, a.GrayValue.data() + y * width, width);
    }

    const int32_t bs = BlockSize;
    a.BlockCols = qtk::narrow16(width / bs);
    a.BlockRows = qtk::narrow16(height / bs);
    a.BlockOrigin.assign(static_cast<size_t>(a.BlockRows), std::vector<BlockPoint>(static_cast<size_t>(a.BlockCols)));
    for (int32_t r = 0; r < a.BlockRows; ++r)
        for (int32_t c = 0; c < a.BlockCols; ++c) a.BlockOrigin[r][c] = BlockPoint{c * bs, r * bs};

    const int32_t blockCount = static_cast<int32_t>(a.BlockRows) * a.BlockCols;
    std::vector<float> sums(static_cast<size_t>(blockCount), 0.0f);
    const float* gray = a.GrayValue.data();
    for (int32_t r = 0; r < a.BlockRows; ++r) {
        // Each block's sum takes its gray values bitmap row by bitmap row from
        // the block's first row, left to right, every addition rounded to
        // float: that order decides the last bits. The blocks of one block row
        // are summed side by side, so their additions overlap in time.
        float* rowSums = sums.data() + static_cast<size_t>(r) * a.BlockCols;
        for (int32_t yy = 0; yy < bs; ++yy) {
            const float* line = gray + static_cast<int64_t>(r * bs + yy) * width;
            for (int32_t c = 0; c < a.BlockCols; ++c) {
                const float* px = line + static_cast<int64_t>(c) * bs;
                float sum = rowSums[c];
                for (int32_t xx = 0; xx < bs; ++xx) sum = px[xx] + sum;
                rowSums[c] = sum;
            }
        }
    }
    StoreBlockMeans(s, blockCount, sums);
    return a.ChangedCount;
}

void StoreBlockMeans(ViewerState& s, int32_t BlockCount, const std::vector<float>& BlockSums) {
    AnalyseBMP& a = s.analysis;
    if (a.FillBufferA && !a.FillBufferB) {
        fillMeans(a.BlockMeanA, BlockCount, BlockSums);
        if (!s.window.SearchRefA && s.window.SearchRefB) compareIfComparable(a);
    } else if (a.FillBufferB && !a.FillBufferA) {
        fillMeans(a.BlockMeanB, BlockCount, BlockSums);
        compareIfComparable(a);
    }
}

void ComputeOtsuThreshold(AnalyseBMP& a) {
    std::array<int64_t, 256> count{};
    const size_t blocks = std::min(a.BlockMeanA.size(), a.BlockMeanB.size());
    for (size_t i = 0; i < blocks; ++i) {
        const int64_t d = std::llabs(static_cast<int64_t>(a.BlockMeanA[i]) - a.BlockMeanB[i]);
        // Only blocks larger than 16 x 16 pixels can differ by more than 255.
        ++count[static_cast<size_t>(std::min<int64_t>(d, 255))];
    }
    int64_t n = 0, s = 0;
    for (int64_t i = 0; i < 256; ++i) {
        n += count[i];
        s += count[i] * (i + 1);
    }
    int64_t best = 0, nLow = 0, sLow = 0;
    for (int64_t t = 0; t < 256; ++t) {
        nLow += count[t];
        if (nLow == 0) continue;
        const int64_t nHigh = n - nLow;
        if (nHigh == 0) break;
        sLow += count[t] * (t + 1);
        // Class means shifted by one, truncated like the rest of the integer work.
        const int64_t mLow = sLow / nLow;
        const int64_t mHigh = (s - sLow) / nHigh;
        const int64_t criterion = (mLow - mHigh) * (mLow - mHigh) * nLow * nHigh;
        if (criterion > best) {
            best = criterion;
            a.DiffThreshold = static_cast<int16_t>(t);
        }
    }
}

void FindChangedBlocks(AnalyseBMP& a) {
    a.ChangedCount = 0;
    a.ChangedBlock.clear();
    int32_t threshold = a.DiffThreshold;
    if (threshold < kMinThreshold) threshold = kMinThreshold;
    if (a.Sensitivity == "High")
        threshold -= kHighMove;
    else if (a.Sensitivity == "Low")
        threshold += kLowMove;
    // Each comparison without an Otsu value moves the stored value again; it
    // stops at the top of its range instead of wrapping.
    a.DiffThreshold = static_cast<int16_t>(std::min<int32_t>(threshold, std::numeric_limits<int16_t>::max()));

    const size_t blocks = std::min(a.BlockMeanA.size(), a.BlockMeanB.size());
    for (int32_t r = kUntestedBlockRows; r < a.BlockRows; ++r) {
        for (int32_t c = 0; c < a.BlockCols; ++c) {
            const size_t i = static_cast<size_t>(r) * a.BlockCols + c;
            if (i >= blocks) return;
            const int64_t d = std::llabs(static_cast<int64_t>(a.BlockMeanA[i]) - a.BlockMeanB[i]);
            if (d > a.DiffThreshold) {
                a.ChangedBlock.push_back(BlockPoint{c, a.BlockRows - r});
                ++a.ChangedCount;
            }
        }
    }
}

}  // namespace quarrow
