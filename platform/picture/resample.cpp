#include "resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace gdi::detail {

namespace {

constexpr int kWeightBits = 14;
constexpr int32_t kWeightOne = 1 << kWeightBits;

// The source taps of each destination coordinate d in [d0, d1).
struct Taps {
    std::vector<int32_t> first;   // first source index of d's taps, per d
    std::vector<int32_t> begin;   // index into weight of d's first tap
    std::vector<int32_t> count;   // number of taps of d
    std::vector<int32_t> weight;  // fixed point, the taps of one d sum to kWeightOne
};

Taps buildTaps(int srcLen, int dstLen, int d0, int d1) {
    Taps t;
    const size_t n = static_cast<size_t>(d1 - d0);
    t.first.resize(n);
    t.begin.resize(n);
    t.count.resize(n);
    std::vector<double> w;
    const double scale = static_cast<double>(srcLen) / dstLen;
    for (int d = d0; d < d1; ++d) {
        w.clear();
        int first = 0;
        if (dstLen < srcLen) {
            // Each destination pixel is the average of the source area it covers.
            const double lo = d * scale, hi = (d + 1.0) * scale;
            first = static_cast<int>(std::floor(lo));
            const int last = std::min(srcLen - 1, static_cast<int>(std::ceil(hi)) - 1);
            for (int i = first; i <= last; ++i)
                w.push_back((std::min(hi, i + 1.0) - std::max(lo, static_cast<double>(i))) / scale);
        } else {
            // Pixel centres map onto each other; edges hold their outermost pixel.
            const double c = (d + 0.5) * scale - 0.5;
            if (c <= 0) {
                first = 0;
                w.push_back(1.0);
            } else if (c >= srcLen - 1) {
                first = srcLen - 1;
                w.push_back(1.0);
            } else {
                first = static_cast<int>(std::floor(c));
                const double f = c - first;
                w.push_back(1.0 - f);
                w.push_back(f);
            }
        }
        std::vector<int32_t> fixed(w.size());
        int32_t sum = 0;
        size_t biggest = 0;
        for (size_t k = 0; k < w.size(); ++k) {
            fixed[k] = static_cast<int32_t>(std::lround(w[k] * kWeightOne));
            sum += fixed[k];
            if (fixed[k] > fixed[biggest]) biggest = k;
        }
        fixed[biggest] += kWeightOne - sum;
        // Leading and trailing zero taps cost time and change nothing.
        size_t a = 0, b = fixed.size();
        while (a + 1 < b && fixed[a] == 0) ++a;
        while (b - 1 > a && fixed[b - 1] == 0) --b;
        const size_t k = static_cast<size_t>(d - d0);
        t.first[k] = first + static_cast<int32_t>(a);
        t.begin[k] = static_cast<int32_t>(t.weight.size());
        t.count[k] = static_cast<int32_t>(b - a);
        t.weight.insert(t.weight.end(), fixed.begin() + static_cast<std::ptrdiff_t>(a),
                        fixed.begin() + static_cast<std::ptrdiff_t>(b));
    }
    return t;
}

// One source row filtered horizontally, kept with 8 extra bits.
void filterRow(const uint8_t* row, const Taps& h, uint16_t* out) {
    const size_t n = h.first.size();
    for (size_t x = 0; x < n; ++x) {
        const uint8_t* p = row + static_cast<std::ptrdiff_t>(h.first[x]) * 3;
        const int32_t* w = h.weight.data() + h.begin[x];
        int32_t b = 0, g = 0, r = 0;
        for (int32_t k = 0; k < h.count[x]; ++k, p += 3) {
            b += p[0] * w[k];
            g += p[1] * w[k];
            r += p[2] * w[k];
        }
        constexpr int shift = kWeightBits - 8;
        out[x * 3 + 0] = static_cast<uint16_t>((b + (1 << (shift - 1))) >> shift);
        out[x * 3 + 1] = static_cast<uint16_t>((g + (1 << (shift - 1))) >> shift);
        out[x * 3 + 2] = static_cast<uint16_t>((r + (1 << (shift - 1))) >> shift);
    }
}

}  // namespace

void stretchBgr(const uint8_t* src, int sw, int sh, int64_t srcStride, int dw, int dh, int x0, int x1,
                int y0, int y1, uint8_t* dst, int64_t dstStride) {
    if (x0 >= x1 || y0 >= y1) return;
    const Taps h = buildTaps(sw, dw, x0, x1);
    const Taps v = buildTaps(sh, dh, y0, y1);
    const size_t values = static_cast<size_t>(x1 - x0) * 3;

    // Consecutive destination rows share at most the last two source rows
    // they read, so two filtered rows are all that need keeping.
    std::vector<uint16_t> cache[2] = {std::vector<uint16_t>(values), std::vector<uint16_t>(values)};
    int cached[2] = {-1, -1};
    int oldest = 0;
    auto filtered = [&](int sy) -> const uint16_t* {
        for (int k = 0; k < 2; ++k)
            if (cached[k] == sy) return cache[k].data();
        const int slot = oldest;
        oldest ^= 1;
        filterRow(src + sy * srcStride, h, cache[slot].data());
        cached[slot] = sy;
        return cache[slot].data();
    };

    std::vector<int32_t> acc(values);
    for (int y = y0; y < y1; ++y) {
        const size_t k = static_cast<size_t>(y - y0);
        uint8_t* out = dst + (y - y0) * dstStride;
        const int32_t* w = v.weight.data() + v.begin[k];
        if (v.count[k] == 1) {
            const uint16_t* row = filtered(v.first[k]);
            for (size_t i = 0; i < values; ++i) out[i] = static_cast<uint8_t>(std::min(255, (row[i] + 128) >> 8));
            continue;
        }
        std::fill(acc.begin(), acc.end(), 0);
        for (int32_t t = 0; t < v.count[k]; ++t) {
            const uint16_t* row = filtered(v.first[k] + t);
            const int32_t wt = w[t];
            for (size_t i = 0; i < values; ++i) acc[i] += row[i] * wt;
        }
        constexpr int shift = 8 + kWeightBits;
        for (size_t i = 0; i < values; ++i)
            out[i] = static_cast<uint8_t>(std::min(255, (acc[i] + (1 << (shift - 1))) >> shift));
    }
}

}  // namespace gdi::detail
