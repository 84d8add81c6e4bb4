// The per-pixel work of the frame comparison: gray values of bitmap rows and
// the running block sums over them. The plain versions are the formula; the
// vector versions, chosen at run time by what the processor has, give the
// same bits.
#pragma once

#include <cstdint>
#include <vector>

namespace quarrow::grayblocks {

// Gray value of one blue, green, red pixel: computed in double precision,
// kept as a float.
inline float grayOf(const uint8_t* px) {
    const double blue = px[0], green = px[1], red = px[2];
    return static_cast<float>((0.587 * green + 0.299 * red) + 0.114 * blue);
}

// Gray values of `count` pixels of one bitmap row. `end` is the end of the
// readable bytes, which may lie beyond the row's own: a vector path reads
// ahead only where those bytes can be read.
using GrayRowFn = void (*)(const uint8_t* px, const uint8_t* end, float* gray, int64_t count);

// Adds one row of gray values to the running sums of the `cols` blocks of
// `blockSize` pixels that it crosses: for each block c, in order of xx,
// sums[c] = gray[c x blockSize + xx] + sums[c], each addition rounded to
// float.
using BlockRowFn = void (*)(const float* gray, float* sums, int32_t cols, int32_t blockSize);

// Copies n gray values to where they are kept, past the processor's caches
// where it can (the values are not read again while the frame is analysed);
// a memory fence afterwards makes such stores visible to other threads.
using StoreRowFn = void (*)(const float* from, float* to, int64_t n);

struct Kernels {
    const char* name;
    GrayRowFn grayRow;
    BlockRowFn addBlockRow;
    StoreRowFn storeRow;
};

// Every set this processor can run, widest first; the plain one is last.
std::vector<Kernels> availableKernels();

// The widest set this processor can run, chosen at the first call.
const Kernels& bestKernels();

}  // namespace quarrow::grayblocks
