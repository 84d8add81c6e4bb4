// kvrgen: writes a synthetic KVR clip. `kvrgen --sample out.kvr` writes the
// sample clip that ships in samples/, byte for byte.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>

#include "kvr_fixture.h"

namespace {

// Keep this text in step with the options parsed in main.
const char* kUsage =
    "usage: kvrgen [options] OUT.kvr\n"
    "       kvrgen --sample OUT.kvr\n"
    "options:\n"
    "  --size WxH            frame size (default 320x240)\n"
    "  --frames N            number of frames (default 10)\n"
    "  --quality Q           JPEG quality 1..100 (default 75)\n"
    "  --seed S              picture seed (default 1)\n"
    "  --motion K,K,...      frames at which the object appears and then moves\n"
    "  --object X,Y,W,H      object's first place and size\n"
    "  --step DX,DY          object's move per motion frame\n"
    "  --parity even|odd|alternate|encoded   frame sizes (default even)\n"
    "  --no-pad              no pad byte after odd-sized frames\n"
    "  --no-index            leave the clip unclosed: no index, provisional header\n"
    "  --first-tag TAG       tag of index entry 0 (default 00dc)\n"
    "  --truncate BYTES      keep only the first BYTES bytes\n"
    "  --list                print each frame's object rectangle\n";

// Prints the reason if there is one, then the usage text, and exits with status 2, apart from the
// status 1 of later failures; -h passes an empty reason.
[[noreturn]] void usage(const std::string& why) {
    if (!why.empty()) std::fprintf(stderr, "kvrgen: %s\n", why.c_str());
    std::fputs(kUsage, stderr);
    std::exit(2);
}

// The check on used rejects trailing characters ("12x" stops at 2 of 3). Text that is not a
// number, or is out of range, makes stoll throw, and either case ends as a usage exit.
long long number(const std::string& text, const std::string& what) {
    std::size_t used = 0;
    long long v = 0;
    try {
        v = std::stoll(text, &used);
    } catch (const std::exception&) {
        usage("bad " + what + ": " + text);
    }
    if (used != text.size()) usage("bad " + what + ": " + text);
    return v;
}

// Splitting "320x240" at 'x' gives {320, 240}. A trailing separator adds no part, but an empty
// middle part as in "1,,2" reaches number("") and ends in a usage exit.
std::vector<long long> numbers(const std::string& text, char sep, const std::string& what) {
    std::vector<long long> out;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, sep)) out.push_back(number(part, what));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    kvrfix::SceneOptions scene;
    kvrfix::ClipOptions layout;
    bool sample = false, list = false;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the next argument by advancing i, so the loop does not read it as an option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--sample") {
            sample = true;
        } else if (a == "--size") {
            auto v = numbers(value(), 'x', "size");
            if (v.size() != 2 || v[0] < 1 || v[1] < 1 || v[0] > 8192 || v[1] > 8192) usage("bad size");
            scene.width = static_cast<int>(v[0]);
            scene.height = static_cast<int>(v[1]);
        } else if (a == "--frames") {
            auto n = number(value(), "frame count");
            if (n < 0 || n > 1000000) usage("bad frame count");
            scene.frames = static_cast<int>(n);
        } else if (a == "--quality") {
            auto q = number(value(), "quality");
            if (q < 1 || q > 100) usage("quality must be 1..100");
            scene.quality = static_cast<int>(q);
        } else if (a == "--seed") {
            // The cast wraps negative and large values modulo 2^32, so -1 becomes 4294967295.
            scene.seed = static_cast<uint32_t>(number(value(), "seed"));
        } else if (a == "--motion") {
            // Each --motion adds to the list rather than replacing it.
            for (long long k : numbers(value(), ',', "motion frame")) scene.motionFrames.push_back(static_cast<int>(k));
        } else if (a == "--object") {
            auto v = numbers(value(), ',', "object");
            if (v.size() != 4) usage("--object takes X,Y,W,H");
            scene.objectLeft = static_cast<int>(v[0]);
            scene.objectTop = static_cast<int>(v[1]);
            scene.objectWidth = static_cast<int>(v[2]);
            scene.objectHeight = static_cast<int>(v[3]);
        } else if (a == "--step") {
            auto v = numbers(value(), ',', "step");
            if (v.size() != 2) usage("--step takes DX,DY");
            scene.stepX = static_cast<int>(v[0]);
            scene.stepY = static_cast<int>(v[1]);
        } else if (a == "--parity") {
            const std::string p = value();
            if (p == "even") scene.parity = kvrfix::Parity::AllEven;
            else if (p == "odd") scene.parity = kvrfix::Parity::AllOdd;
            else if (p == "alternate") scene.parity = kvrfix::Parity::Alternate;
            else if (p == "encoded") scene.parity = kvrfix::Parity::AsEncoded;
            else usage("bad parity: " + p);
        } else if (a == "--no-pad") {
            layout.padOddFrames = false;
        } else if (a == "--no-index") {
            layout.writeIndex = false;
        } else if (a == "--first-tag") {
            layout.firstIndexTag = value();
            if (layout.firstIndexTag.size() != 4) usage("a tag has 4 characters");
        } else if (a == "--truncate") {
            layout.truncateTo = number(value(), "byte count");
            if (layout.truncateTo < 0) usage("bad byte count");
        } else if (a == "--list") {
            list = true;
        } else if (a == "-h" || a == "--help") {
            usage("");
        } else if (!a.empty() && a[0] == '-') {
            usage("unknown option " + a);
        } else if (out.empty()) {
            out = a;
        } else {
            usage("one output file only");
        }
    }
    if (out.empty()) usage("no output file");
    try {
        // With --sample, the sample scene replaces any scene options, so --list prints the
        // sample's rectangles. buildSampleClip takes no layout, so the layout options have no
        // effect either.
        if (sample) scene = kvrfix::sampleScene();
        const kvrfix::Clip clip = sample ? kvrfix::buildSampleClip() : kvrfix::buildSceneClip(scene, layout);
        kvrfix::writeFile(out, clip.bytes);
        // The list is printed only after the file is written; a failed write throws first, and
        // nothing is listed.
        if (list) {
            for (int k = 0; k < scene.frames; ++k) {
                const auto r = kvrfix::objectRect(scene, k);
                std::printf("%d %d %d %d %d\n", k, r.left, r.top, r.right, r.bottom);
            }
        }
    } catch (const std::exception& e) {
        // Failures from building or writing the clip return 1.
        std::fprintf(stderr, "kvrgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
