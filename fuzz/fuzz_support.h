// What every fuzz target shares: a private scratch folder for the files the
// code under test reads and writes, and a quick file writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quarrow_fuzz {

// A folder of this process's own, made at the first call (in memory when
// /dev/shm exists) and removed at exit.
const std::string& scratchFolder();
std::string scratchFile(const std::string& name);

// Replaces the file with exactly these bytes; aborts when it cannot, since a
// target that silently tests nothing is worse than one that stops.
void writeBytes(const std::string& path, const uint8_t* data, size_t size);

// The pixel count of a JPEG's header, or -1 when TurboJPEG cannot read one.
// Targets skip pictures far larger than any frame they stand for: decoding
// those is slow, not wrong, and would only make the run time out.
int64_t jpegPixels(const uint8_t* data, size_t size);
inline constexpr int64_t kMaxFuzzPixels = int64_t{1} << 18;

}  // namespace quarrow_fuzz
