/*
 * Gives the fuzz targets a per-process scratch folder, paths inside it, a whole-file writer and a
 * JPEG header size probe. scratchFolder makes the folder once through makeScratch and registers
 * its removal at exit. writeBytes aborts on any failure, so a target never runs on a partly
 * written file. jpegPixels reuses one static TurboJPEG handle across calls and replaces it after a
 * failed header.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace quarrow_fuzz {

namespace {

std::string makeScratch() {
    std::error_code ec;
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                      : std::filesystem::temp_directory_path();
    std::string pattern = (base / "quarrow-fuzz-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in pattern with a unique suffix and creates the folder;
    // failure aborts.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    // The atexit handler takes a plain function pointer, so a captureless lambda can only reach
    // the path through this static.
    static std::string made;
    made = pattern;
    std::atexit([] {
        std::error_code e;
        std::filesystem::remove_all(made, e);
    });
    return pattern;
}

}  // namespace

const std::string& scratchFolder() {
    // A function-local static, so makeScratch runs only on the first call.
    static const std::string folder = makeScratch();
    return folder;
}

std::string scratchFile(const std::string& name) { return scratchFolder() + "/" + name; }

void writeBytes(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    size_t done = 0;
    // write may store fewer bytes than asked, so loop; a zero return aborts rather than spinning
    // forever.
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

int64_t jpegPixels(const uint8_t* data, size_t size) {
    static tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    if (size == 0 || tjDecompressHeader3(tj, data, static_cast<unsigned long>(size), &w, &h, &subsamp, &colorspace) != 0) {
        // A failed header leaves the handle unusable for the next one.
        tjDestroy(tj);
        tj = tjInitDecompress();
        return -1;
    }
    return int64_t{w} * h;
}

}  // namespace quarrow_fuzz
