#include "analyse_bmp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "checked.h"
#include "failure.h"
#include "gray_blocks.h"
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

// Reads up to n bytes from offset `at`, across short reads; the count read.
size_t readAt(int fd, uint8_t* dst, size_t n, int64_t at) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, dst + got, n - got, static_cast<off_t>(at + static_cast<int64_t>(got)));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

// The comparison bitmap, open for reading; closed when it goes.
struct BitmapFile {
    int fd = -1;
    int64_t size = 0;  // 0 for what is not a regular file
    ~BitmapFile() {
        if (fd >= 0) ::close(fd);
    }
};

// Bytes the vector paths may read past the last pixel of a row.
constexpr int64_t kReadAhead = 64;

// Pixel bytes read at a time: two block rows of a 3840 x 2160 frame, small
// enough to stay in the processor's second-level cache while they are
// converted.
constexpr int64_t kBandBytes = int64_t{384} << 10;

// Gray values larger than this go to GrayValue past the cache. Measured: a
// 1280 x 720 frame's (3.7 MB) is written faster through the cache, where it
// stays, and a 3840 x 2160 frame's (33 MB) faster streamed, since through the
// cache it pushes out the bitmap's pages and the block sums.
int64_t streamGrayAbove() {
    static const int64_t bytes = [] {
        const long level2 = ::sysconf(_SC_LEVEL2_CACHE_SIZE);
        return level2 > 0 ? int64_t{level2} * 4 : int64_t{8} << 20;
    }();
    return bytes;
}

void warn(const char* text) { qtk::msgBox(text, qtk::MsgIcon::Critical, kWarningTitle); }

// The renderer reports nothing, so one that could not write this frame's
// bitmap (a file made immutable or read-only, a full disk, a frame size no
// bitmap can have) would leave the last frame's to be compared as this one.
// Its type is wiped first, so that only a bitmap written for this frame
// passes the type test: two bytes written in place, since removing and
// making the file anew each frame costs a tenth of the search's speed. Only
// the program's own bitmap is written so; whatever else holds the name (a
// link, a pipe) is removed, and so is a bitmap the wipe cannot write, so
// that the renderer makes the file anew. One that cannot be removed either
// can never be renewed, which ends the search.
void retireLastBitmap(const std::string& path) {
    struct stat info {};
    int fd = -1;
    try {
        fd = qtk::openOwnFile(path, false, info);
    } catch (const qtk::Failure& cause) {
        throw qtk::Failure(cause.number(), cause.description() + ": " + path);
    }
    if (fd < 0) return;
    static constexpr uint8_t kNoType[2] = {0, 0};
    const bool wiped = info.st_size < 2 || ::pwrite(fd, kNoType, sizeof kNoType, 0) == sizeof kNoType;
    ::close(fd);
    if (wiped || ::unlink(path.c_str()) == 0 || errno == ENOENT) return;
    const qtk::Failure cause = qtk::errnoFailure(errno);
    throw qtk::Failure(cause.number(), cause.description() + ": " + path);
}

// A block sum to the nearest integer, halves to even, as qtk::round32 gives
// it, without its library calls: a 3840 x 2160 frame has 32400 blocks. Sums that
// may not fit 32 bits are left to round32 and its overflow error.
inline int32_t roundSum(float sum) {
    const double v = sum;
    if (!(std::fabs(v) < 1e9)) return qtk::round32(v);
    int64_t whole = static_cast<int64_t>(v);  // toward zero
    const double rest = v - static_cast<double>(whole);  // exact
    if (rest > 0.5 || (rest == 0.5 && (whole & 1) != 0))
        ++whole;
    else if (rest < -0.5 || (rest == -0.5 && (whole & 1) != 0))
        --whole;
    return static_cast<int32_t>(whole);
}

// Means of the block sums: each sum rounded to the nearest integer (halves to
// even), then divided by 256 whatever the block size.
void fillMeans(std::vector<int32_t>& buffer, int32_t count, const std::vector<float>& sums) {
    const size_t n = static_cast<size_t>(std::max<int32_t>(count, 0));
    buffer.assign(n, 0);
    for (size_t i = 0; i < n && i < sums.size(); ++i) buffer[i] = roundSum(sums[i]) / kMeanDivisor;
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
    retireLastBitmap(bmpPath);
    renderJpgToBmp(JpegFile.c_str(), bmpPath.c_str(), width16, height16);

    BitmapFile file;
    struct stat info {};
    // O_NONBLOCK: a pipe in the bitmap's place reads as empty instead of hanging.
    file.fd = ::open(bmpPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // A file shorter than the header reads as zeros past its end.
    std::array<uint8_t, kBmpHeaderBytes> header{};
    if (file.fd < 0) {
        // Opening for binary access leaves an empty file behind when there
        // was none; made only where nothing is, never through a link.
        const int made = ::open(bmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (made >= 0) ::close(made);
    } else {
        if (::fstat(file.fd, &info) == 0 && S_ISREG(info.st_mode)) file.size = info.st_size;
        if (file.size > 0) readAt(file.fd, header.data(), header.size(), 0);
    }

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
    const int64_t pixelBytes = file.size - kBmpHeaderBytes;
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

    const int32_t bs = BlockSize;
    const int64_t blockCols = width / bs, blockRows = height / bs;
    // A grid that leaves its 16-bit range fails below, after the gray values.
    const bool gridFits = blockCols <= INT16_MAX && blockRows <= INT16_MAX;
    const int32_t blockCount = gridFits ? static_cast<int32_t>(blockCols * blockRows) : 0;
    // Each block's sum takes its gray values bitmap row by bitmap row from
    // the block's first row, left to right, every addition rounded to float:
    // that order decides the last bits. Each row is added to its block row's
    // sums right after its conversion, while its gray values are at hand.
    static std::vector<float> sums;
    sums.assign(static_cast<size_t>(blockCount), 0.0f);
    {
        const grayblocks::Kernels& k = grayblocks::bestKernels();
        const int64_t summedRows = gridFits ? blockRows * bs : 0;
        // Each row's gray values are made in a small buffer that stays in the
        // processor's cache for the block sums, then copied to GrayValue
        // (streamed past the cache when GrayValue is large).
        static std::vector<float> row;
        const bool streamGray = static_cast<int64_t>(a.GrayValue.size() * sizeof(float)) > streamGrayAbove();
        if (rows > 0 && row.size() < static_cast<size_t>(width)) row.resize(static_cast<size_t>(width));
        // The pixels are read a few block rows at a time into a buffer small
        // enough to stay in the processor's cache while its rows are
        // converted: the file is only read, never mapped, since another
        // process may cut it at any moment. Each read is as large as that
        // allows, as a read costs about as much as a few pages it copies.
        // Pixels start right after the two headers, whatever the data-offset
        // field says.
        static std::vector<uint8_t> band;
        const int64_t rowsPerRead =
            std::clamp<int64_t>(kBandBytes / std::max<int64_t>(stride, 1), 1, std::max<int64_t>(rows, 1));
        if (rows > 0) band.resize(static_cast<size_t>(rowsPerRead * stride + kReadAhead));
        // Rows y0 .. y0 + n - 1 in order, read and converted; false when the
        // file no longer holds them (cut short since its size was taken).
        auto convert = [&](int64_t y0, int64_t n) {
            for (int64_t first = y0; first < y0 + n; first += rowsPerRead) {
                const int64_t count = std::min(rowsPerRead, y0 + n - first);
                // The last row ends at its pixels: its padding may lie past
                // the end of a file that stops right after them.
                const int64_t bytes = (count - 1) * stride + rowBytes;
                if (readAt(file.fd, band.data(), static_cast<size_t>(bytes), kBmpHeaderBytes + first * stride) !=
                    static_cast<size_t>(bytes))
                    return false;
                const uint8_t* end = band.data() + band.size();
                for (int64_t y = first; y < first + count; ++y) {
                    k.grayRow(band.data() + (y - first) * stride, end, row.data(), width);
                    if (y < summedRows)
                        k.addBlockRow(row.data(), sums.data() + y / bs * blockCols, static_cast<int32_t>(blockCols),
                                      bs);
                    if (streamGray)
                        k.storeRow(row.data(), a.GrayValue.data() + y * width, width);
                    else
                        std::memcpy(a.GrayValue.data() + y * width, row.data(),
                                    static_cast<size_t>(width) * sizeof(float));
                }
            }
            return true;
        };
        // Block rows are independent of each other, so whole block rows are
        // taken from the end of the file back: the bytes written last are the
        // likeliest to be still in the processor's cache. Within a block row
        // the rows go in order, the order of the sums.
        const int64_t rowsPerPass = std::max<int64_t>(1, rowsPerRead / bs) * bs;
        bool whole = true;
        if (rows > 0) {
            whole = convert(summedRows, rows - summedRows);
            for (int64_t top = summedRows; whole && top > 0; top -= rowsPerPass) {
                const int64_t first = std::max<int64_t>(0, top - rowsPerPass);
                whole = convert(first, top - first);
            }
        }
        if (!whole) {
            warn(kNotBmpText);
            return 0;
        }
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }

    a.BlockCols = qtk::narrow16(blockCols);
    a.BlockRows = qtk::narrow16(blockRows);
    // The grid keeps its storage while the frame size stays.
    if (a.BlockOrigin.size() != static_cast<size_t>(a.BlockRows) ||
        (a.BlockRows > 0 && a.BlockOrigin[0].size() != static_cast<size_t>(a.BlockCols)))
        a.BlockOrigin.assign(static_cast<size_t>(a.BlockRows),
                             std::vector<BlockPoint>(static_cast<size_t>(a.BlockCols)));
    for (int32_t r = 0; r < a.BlockRows; ++r) {
        a.BlockOrigin[r].resize(static_cast<size_t>(a.BlockCols));
        for (int32_t c = 0; c < a.BlockCols; ++c) a.BlockOrigin[r][c] = BlockPoint{c * bs, r * bs};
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
