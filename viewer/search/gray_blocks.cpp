#include "gray_blocks.h"

#include <cstring>

#if defined(__x86_64__)
// GCC 12's AVX-512 intrinsics start from a deliberately undefined vector,
// which -Wmaybe-uninitialized reports wrongly (fixed in later compilers).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#endif

namespace quarrow::grayblocks {

namespace {

void grayRowPlain(const uint8_t* px, const uint8_t*, float* gray, int64_t count) {
    for (int64_t x = 0; x < count; ++x, px += 3) gray[x] = grayOf(px);
}

void addBlockRowPlain(const float* gray, float* sums, int32_t cols, int32_t blockSize) {
    for (int32_t c = 0; c < cols; ++c) {
        const float* px = gray + static_cast<int64_t>(c) * blockSize;
        float sum = sums[c];
        for (int32_t xx = 0; xx < blockSize; ++xx) sum = px[xx] + sum;
        sums[c] = sum;
    }
}

void storeRowPlain(const float* from, float* to, int64_t n) {
    std::memcpy(to, from, static_cast<size_t>(n) * sizeof(float));
}

#if defined(__x86_64__)
// Every rounding written here happens: the compiler is not to fuse a
// multiplication into the addition after it where the instruction set has FMA.
#define QUARROW_VECTOR(isa) __attribute__((target(isa), optimize("fp-contract=off")))

// The vector paths take a shorter road to the same bits. The formula is
// within a few units of double rounding of N / 1000, N = 587 x green +
// 299 x red + 114 x blue, an integer below 2^24 that a float holds exactly;
// and N / 1000 never lies that close to the midpoint between two floats, so
// both round to the same float: the correctly rounded quotient N / 1000. A
// float division gives that quotient, and so does a multiplication by the
// reciprocal with one correction step by the exact remainder (checked for
// every N that can occur). The test over every pixel value holds each path
// to the formula.
constexpr int32_t kGreenRed = (299 << 16) | 587;  // 16-bit pairs: green x 587 + red x 299
constexpr int32_t kBlue = 114;

// Byte shuffles within a 128-bit lane of four pixels, one 32-bit result per
// pixel i: its green and red as two 16-bit numbers, or its blue as one 32-bit
// number (a control byte 0x80 gives a zero).
constexpr int32_t pickGreenRedOf(uint32_t i) {
    return static_cast<int32_t>((3 * i + 1) | 0x8000u | (3 * i + 2) << 16 | 0x80000000u);
}
constexpr int32_t pickBlueOf(uint32_t i) { return static_cast<int32_t>(3 * i | 0x80808000u); }

QUARROW_VECTOR("avx2,fma") inline __m256 quotient8(__m256i n) {
    const __m256 thousand = _mm256_set1_ps(1000.0f), inverse = _mm256_set1_ps(1.0f / 1000.0f);
    const __m256 f = _mm256_cvtepi32_ps(n);
    const __m256 q = _mm256_mul_ps(f, inverse);
    return _mm256_fmadd_ps(_mm256_fnmadd_ps(q, thousand, f), inverse, q);
}

// Eight pixels at a time.
QUARROW_VECTOR("avx2,fma") void grayRowAvx2(const uint8_t* px, const uint8_t* end, float* gray, int64_t count) {
    const __m256i spread = _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0);
    const __m256i pickGreenRed = _mm256_setr_epi32(pickGreenRedOf(0), pickGreenRedOf(1), pickGreenRedOf(2),
                                                   pickGreenRedOf(3), pickGreenRedOf(0), pickGreenRedOf(1),
                                                   pickGreenRedOf(2), pickGreenRedOf(3));
    const __m256i pickBlue = _mm256_setr_epi32(pickBlueOf(0), pickBlueOf(1), pickBlueOf(2), pickBlueOf(3),
                                               pickBlueOf(0), pickBlueOf(1), pickBlueOf(2), pickBlueOf(3));
    const __m256i greenRed = _mm256_set1_epi32(kGreenRed), blue = _mm256_set1_epi32(kBlue);
    int64_t x = 0;
    // Each load takes 32 bytes for the 24 of eight pixels: stay inside the data.
    for (; x + 8 <= count && end - px >= 32; x += 8, px += 24) {
        const __m256i bytes =
            _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(px)), spread);
        const __m256i n = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(bytes, pickGreenRed), greenRed),
                                           _mm256_madd_epi16(_mm256_shuffle_epi8(bytes, pickBlue), blue));
        _mm256_storeu_ps(gray + x, quotient8(n));
    }
    grayRowPlain(px, end, gray + x, count - x);
}

// Sixteen pixels at a time.
QUARROW_VECTOR("avx512f,avx512bw")
void grayRowAvx512(const uint8_t* px, const uint8_t* end, float* gray, int64_t count) {
    const __m512i spread = _mm512_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0, 6, 7, 8, 0, 9, 10, 11, 0);
    const __m512i pickGreenRed =
        _mm512_setr4_epi32(pickGreenRedOf(0), pickGreenRedOf(1), pickGreenRedOf(2), pickGreenRedOf(3));
    const __m512i pickBlue = _mm512_setr4_epi32(pickBlueOf(0), pickBlueOf(1), pickBlueOf(2), pickBlueOf(3));
    const __m512i greenRed = _mm512_set1_epi32(kGreenRed), blue = _mm512_set1_epi32(kBlue);
    const __m512 thousand = _mm512_set1_ps(1000.0f), inverse = _mm512_set1_ps(1.0f / 1000.0f);
    int64_t x = 0;
    // Each load takes 64 bytes for the 48 of sixteen pixels.
    for (; x + 16 <= count && end - px >= 64; x += 16, px += 48) {
        const __m512i bytes = _mm512_permutexvar_epi32(spread, _mm512_loadu_si512(px));
        const __m512i n = _mm512_add_epi32(_mm512_madd_epi16(_mm512_shuffle_epi8(bytes, pickGreenRed), greenRed),
                                           _mm512_madd_epi16(_mm512_shuffle_epi8(bytes, pickBlue), blue));
        const __m512 f = _mm512_cvtepi32_ps(n);
        const __m512 q = _mm512_mul_ps(f, inverse);
        _mm512_storeu_ps(gray + x, _mm512_fmadd_ps(_mm512_fnmadd_ps(q, thousand, f), inverse, q));
    }
    grayRowPlain(px, end, gray + x, count - x);
}

// Streaming stores from the first 64-byte boundary on.
QUARROW_VECTOR("avx512f") void storeRowAvx512(const float* from, float* to, int64_t n) {
    int64_t x = 0;
    for (; x < n && (reinterpret_cast<uintptr_t>(to + x) & 63) != 0; ++x) to[x] = from[x];
    for (; x + 16 <= n; x += 16) _mm512_stream_ps(to + x, _mm512_loadu_ps(from + x));
    for (; x < n; ++x) to[x] = from[x];
}

QUARROW_VECTOR("avx2") void storeRowAvx2(const float* from, float* to, int64_t n) {
    int64_t x = 0;
    for (; x < n && (reinterpret_cast<uintptr_t>(to + x) & 31) != 0; ++x) to[x] = from[x];
    for (; x + 8 <= n; x += 8) _mm256_stream_ps(to + x, _mm256_loadu_ps(from + x));
    for (; x < n; ++x) to[x] = from[x];
}

// 8 x 8 floats: on return r[k] holds element k of each of the eight inputs.
QUARROW_VECTOR("avx2") inline void transpose8(__m256 r[8]) {
    __m256 t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_shuffle_ps(t[i], t[i + 2], 0x44);
        u[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], 0xEE);
        u[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0x44);
        u[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0xEE);
    }
    for (int k = 0; k < 4; ++k) {
        r[k] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x20);
        r[k + 4] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x31);
    }
}

// Blocks of 16 pixels, eight side by side: one lane per block, so each lane
// adds its block's values one after the other, as the plain loop does.
QUARROW_VECTOR("avx2") void addBlockRowAvx2(const float* gray, float* sums, int32_t cols, int32_t blockSize) {
    int32_t c = 0;
    if (blockSize == 16) {
        for (; c + 8 <= cols; c += 8) {
            const float* px = gray + static_cast<int64_t>(c) * 16;
            __m256 sum = _mm256_loadu_ps(sums + c);
            for (int part = 0; part < 16; part += 8) {
                __m256 r[8];
                for (int j = 0; j < 8; ++j) r[j] = _mm256_loadu_ps(px + j * 16 + part);
                transpose8(r);
                for (int k = 0; k < 8; ++k) sum = _mm256_add_ps(r[k], sum);
            }
            _mm256_storeu_ps(sums + c, sum);
        }
    }
    addBlockRowPlain(gray + static_cast<int64_t>(c) * blockSize, sums + c, cols - c, blockSize);
}

// The same with sixteen blocks side by side and a 16 x 16 transpose.
QUARROW_VECTOR("avx512f")
void addBlockRowAvx512(const float* gray, float* sums, int32_t cols, int32_t blockSize) {
    int32_t c = 0;
    if (blockSize == 16) {
        for (; c + 16 <= cols; c += 16) {
            const float* px = gray + static_cast<int64_t>(c) * 16;
            __m512 t[16], u[16], w[16];
            for (int i = 0; i < 16; i += 2) {
                const __m512 a = _mm512_loadu_ps(px + i * 16), b = _mm512_loadu_ps(px + i * 16 + 16);
                t[i] = _mm512_unpacklo_ps(a, b);
                t[i + 1] = _mm512_unpackhi_ps(a, b);
            }
            // u[4i + k], 128-bit lane L: element 4L + k of inputs 4i .. 4i + 3.
            for (int i = 0; i < 16; i += 4) {
                u[i] = _mm512_shuffle_ps(t[i], t[i + 2], 0x44);
                u[i + 1] = _mm512_shuffle_ps(t[i], t[i + 2], 0xEE);
                u[i + 2] = _mm512_shuffle_ps(t[i + 1], t[i + 3], 0x44);
                u[i + 3] = _mm512_shuffle_ps(t[i + 1], t[i + 3], 0xEE);
            }
            for (int k = 0; k < 4; ++k) {
                w[k] = _mm512_shuffle_f32x4(u[k], u[4 + k], 0x88);
                w[4 + k] = _mm512_shuffle_f32x4(u[k], u[4 + k], 0xDD);
                w[8 + k] = _mm512_shuffle_f32x4(u[8 + k], u[12 + k], 0x88);
                w[12 + k] = _mm512_shuffle_f32x4(u[8 + k], u[12 + k], 0xDD);
            }
            __m512 column[16];  // column[xx], lane j: pixel xx of block c + j
            for (int k = 0; k < 4; ++k) {
                column[k] = _mm512_shuffle_f32x4(w[k], w[8 + k], 0x88);
                column[8 + k] = _mm512_shuffle_f32x4(w[k], w[8 + k], 0xDD);
                column[4 + k] = _mm512_shuffle_f32x4(w[4 + k], w[12 + k], 0x88);
                column[12 + k] = _mm512_shuffle_f32x4(w[4 + k], w[12 + k], 0xDD);
            }
            __m512 sum = _mm512_loadu_ps(sums + c);
            for (int xx = 0; xx < 16; ++xx) sum = _mm512_add_ps(column[xx], sum);
            _mm512_storeu_ps(sums + c, sum);
        }
    }
    addBlockRowAvx2(gray + static_cast<int64_t>(c) * blockSize, sums + c, cols - c, blockSize);
}
#pragma GCC diagnostic pop
#endif

constexpr Kernels kPlain{"plain", grayRowPlain, addBlockRowPlain, storeRowPlain};

}  // namespace

std::vector<Kernels> availableKernels() {
    std::vector<Kernels> k;
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
        k.push_back({"avx512", grayRowAvx512, addBlockRowAvx512, storeRowAvx512});
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        k.push_back({"avx2", grayRowAvx2, addBlockRowAvx2, storeRowAvx2});
#endif
    k.push_back(kPlain);
    return k;
}

const Kernels& bestKernels() {
    static const Kernels best = availableKernels().front();
    return best;
}

}  // namespace quarrow::grayblocks
