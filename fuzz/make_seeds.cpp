// Writes the fuzz targets' seed corpora from the fixture generator's scenes:
//   fuzz_make_seeds <folder>   ->  <folder>/<target>/<seed>
// Small clips in the layouts the readers must handle (padded and unpadded odd
// frames, no index, an odd first index tag, a cut file), small JPEGs in the
// forms the decoder meets (4:2:0, 4:4:4, gray, progressive, CMYK, without
// Huffman tables) and 24-bit bitmaps as STILLKIT and the viewer write them
// (and top-down, and with a V5 header, for the picture loader).
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvr_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

kvrfix::SceneOptions smallScene(int width, int height, int frames, kvrfix::Parity parity) {
    kvrfix::SceneOptions s;
    s.width = width;
    s.height = height;
    s.frames = frames;
    s.quality = 50;
    s.motionFrames = {1};
    s.parity = parity;
    return s;
}

Bytes compress(const Bytes& pixels, int width, int height, int pixelFormat, int subsamp, int flags) {
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    const int rc = tjCompress2(tj, pixels.data(), width, 0, height, pixelFormat, &out, &outSize, subsamp, 60, flags);
    tjDestroy(tj);
    if (rc != 0) throw std::runtime_error("tjCompress2 failed");
    Bytes jpeg(out, out + outSize);
    tjFree(out);
    return jpeg;
}

// The same JPEG without its DHT segments, as motion-JPEG frames store it.
Bytes withoutHuffmanTables(const Bytes& jpeg) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
        const size_t len = static_cast<size_t>(jpeg[i + 2] << 8 | jpeg[i + 3]);
        if (jpeg[i + 1] != 0xC4) out.insert(out.end(), jpeg.begin() + static_cast<long>(i), jpeg.begin() + static_cast<long>(i + 2 + len));
        i += 2 + len;
    }
    out.insert(out.end(), jpeg.begin() + static_cast<long>(i), jpeg.end());
    return out;
}

// A 24-bit bottom-up bitmap of packed top-down RGB, laid out as STILLKIT writes it.
Bytes bitmapOf(const Bytes& rgb, int width, int height) {
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    const uint32_t image = static_cast<uint32_t>((width + 7) / 8 * height * 24);
    Bytes b(54 + image, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, 54 + image);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    b[26] = 1;
    b[28] = 24;
    put32(34, image);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                b[54 + static_cast<size_t>(height - 1 - y) * stride + static_cast<size_t>(x) * 3 + static_cast<size_t>(c)] =
                    rgb[(static_cast<size_t>(y) * width + x) * 3 + static_cast<size_t>(2 - c)];
    return b;
}

// The same bitmap with its rows top-down (a negative height).
Bytes topDown(Bytes b, int width, int height) {
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    Bytes flipped = b;
    for (int y = 0; y < height; ++y)
        std::copy_n(&b[54 + static_cast<size_t>(y) * stride], stride, &flipped[54 + static_cast<size_t>(height - 1 - y) * stride]);
    const uint32_t h = static_cast<uint32_t>(-height);
    for (int i = 0; i < 4; ++i) flipped[22 + static_cast<size_t>(i)] = static_cast<uint8_t>(h >> (8 * i));
    return flipped;
}

// The same bitmap with a 124-byte V5 info header.
Bytes withV5Header(const Bytes& b) {
    Bytes v5(b.begin(), b.begin() + 54);
    v5.insert(v5.end(), 124 - 40, 0);
    v5.insert(v5.end(), b.begin() + 54, b.end());
    v5[10] = 14 + 124;
    v5[14] = 124;
    const uint32_t size = static_cast<uint32_t>(v5.size());
    for (int i = 0; i < 4; ++i) v5[2 + static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * i));
    return v5;
}

void put(const fs::path& folder, const std::string& name, const Bytes& bytes) {
    fs::create_directories(folder);
    kvrfix::writeFile((folder / name).string(), bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds <folder>\n");
        return 2;
    }
    const fs::path root = argv[1];
    try {
        // Clips, for both clip readers.
        std::vector<std::pair<std::string, Bytes>> clips;
        auto scene = smallScene(32, 24, 3, kvrfix::Parity::AllEven);
        clips.emplace_back("even.kvr", kvrfix::buildSceneClip(scene).bytes);
        auto odd = smallScene(24, 16, 3, kvrfix::Parity::Alternate);
        clips.emplace_back("odd-padded.kvr", kvrfix::buildSceneClip(odd).bytes);
        kvrfix::ClipOptions noPad;
        noPad.padOddFrames = false;
        clips.emplace_back("odd-unpadded.kvr", kvrfix::buildSceneClip(odd, noPad).bytes);
        kvrfix::ClipOptions noIndex;
        noIndex.writeIndex = false;
        clips.emplace_back("no-index.kvr", kvrfix::buildSceneClip(scene, noIndex).bytes);
        kvrfix::ClipOptions otherTag;
        otherTag.firstIndexTag = "01wb";
        clips.emplace_back("first-tag-01wb.kvr", kvrfix::buildSceneClip(scene, otherTag).bytes);
        kvrfix::ClipOptions cut;
        cut.truncateTo = 300;
        clips.emplace_back("cut.kvr", kvrfix::buildSceneClip(scene, cut).bytes);
        clips.emplace_back("empty-clip.kvr", kvrfix::buildClip({}, kvrfix::ClipOptions{}).bytes);
        // With sound chunks between the frames, as recorders with a microphone write them.
        kvrfix::ClipOptions sound;
        sound.soundStream = true;
        sound.otherChunks = {{1, "01wb", Bytes(9, 0x80)}, {2, "01wb", Bytes(10, 0x80)}};
        clips.emplace_back("sound.kvr", kvrfix::buildSceneClip(scene, sound).bytes);
        // A recording stopped before its sizes were written, its last blocks never written.
        Bytes stopped = kvrfix::buildSceneClip(scene, noIndex).bytes;
        kvrfix::putU32(stopped, 4, 0);
        kvrfix::putU32(stopped, 228, 0);
        std::fill(stopped.end() - 40, stopped.end(), 0);
        clips.emplace_back("stopped-zero-tail.kvr", stopped);
        // A clip in two parts: the first with its index, then a RIFF AVIX
        // part whose frame list holds one more frame.
        const kvrfix::Clip first = kvrfix::buildSceneClip(scene);
        Bytes parts = first.bytes;
        const size_t chunkAt = first.dataOffset[0] - 8, chunkBytes = first.dataOffset[1] - first.dataOffset[0];
        const auto listBytes = static_cast<uint32_t>(4 + chunkBytes);
        const Bytes part = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', 'X', 'L', 'I', 'S', 'T', 0, 0, 0, 0, 'm', 'o', 'v', 'i'};
        const size_t at = parts.size();
        parts.insert(parts.end(), part.begin(), part.end());
        kvrfix::putU32(parts, at + 4, listBytes + 12);
        kvrfix::putU32(parts, at + 16, listBytes);
        parts.insert(parts.end(), first.bytes.begin() + static_cast<long>(chunkAt),
                     first.bytes.begin() + static_cast<long>(chunkAt + chunkBytes));
        clips.emplace_back("two-parts.kvr", parts);
        for (const auto& [name, bytes] : clips) {
            put(root / "fuzz_clip_reader", name, bytes);
            put(root / "fuzz_avi_reader", name, bytes);
        }

        // Pictures, for the picture layer and STILLKIT.
        const auto rgb = kvrfix::renderRgb(scene, 1);
        std::vector<std::pair<std::string, Bytes>> pictures;
        pictures.emplace_back("420.jpg", kvrfix::encodeJpeg(rgb.data(), 32, 24, 50));
        pictures.emplace_back("444.jpg", compress(rgb, 32, 24, TJPF_RGB, TJSAMP_444, 0));
        pictures.emplace_back("gray.jpg", compress(rgb, 32, 24, TJPF_RGB, TJSAMP_GRAY, 0));
        pictures.emplace_back("progressive.jpg", compress(rgb, 32, 24, TJPF_RGB, TJSAMP_420, TJFLAG_PROGRESSIVE));
        Bytes cmyk;
        for (size_t i = 0; i < rgb.size(); i += 3)
            cmyk.insert(cmyk.end(), {static_cast<uint8_t>(255 - rgb[i]), static_cast<uint8_t>(255 - rgb[i + 1]),
                                     static_cast<uint8_t>(255 - rgb[i + 2]), 200});
        pictures.emplace_back("cmyk.jpg", compress(cmyk, 32, 24, TJPF_CMYK, TJSAMP_444, 0));
        pictures.emplace_back("no-huffman.jpg", withoutHuffmanTables(pictures.front().second));
        const auto odd17 = kvrfix::renderRgb(smallScene(17, 9, 1, kvrfix::Parity::AllEven), 0);
        pictures.emplace_back("17x9.jpg", kvrfix::encodeJpeg(odd17.data(), 17, 9, 50));
        // Bitmap files, which picture loading takes as well: the marked search
        // hit comes back to it as one.
        pictures.emplace_back("32x24.bmp", bitmapOf(rgb, 32, 24));
        pictures.emplace_back("17x9-padded.bmp", bitmapOf(odd17, 17, 9));
        pictures.emplace_back("17x9-top-down.bmp", topDown(bitmapOf(odd17, 17, 9), 17, 9));
        pictures.emplace_back("17x9-v5.bmp", withV5Header(bitmapOf(odd17, 17, 9)));
        for (const auto& [name, bytes] : pictures) {
            put(root / "fuzz_picture", name, bytes);
            put(root / "fuzz_jpg_to_bmp", name, bytes);
        }

        // Bitmaps, for the frame comparison: five block rows, so changes count,
        // with and without row padding.
        const auto frame = kvrfix::renderRgb(smallScene(64, 80, 2, kvrfix::Parity::AllEven), 1);
        put(root / "fuzz_analyse_bmp", "64x80.bmp", bitmapOf(frame, 64, 80));
        const auto padded = kvrfix::renderRgb(smallScene(33, 81, 2, kvrfix::Parity::AllEven), 1);
        put(root / "fuzz_analyse_bmp", "33x81.bmp", bitmapOf(padded, 33, 81));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_make_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
