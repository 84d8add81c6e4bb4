// Damaged comparison bitmaps: whatever the renderer left at "1.bmp", the
// frame comparison reads it with one of its messages, a clear failure or a
// comparison, and returns at once. The first case is the bitmap the fuzzer
// found: no pixel per row but 268 million rows, which took seconds of
// empty row loops before the block grid refused it.
#include <gtest/gtest.h>

#include <optional>

#include "analyse_bmp.h"
#include "checked.h"
#include "failure.h"
#include "kvr_fixture.h"
#include "recording_modal.h"
#include "scripted_modal.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bitmap(int32_t width, int32_t height, uint16_t bits, size_t pixelBytes) {
    Bytes b(54 + pixelBytes, 0x40);
    b[0] = 'B';
    b[1] = 'M';
    kvrfix::putU32(b, 2, static_cast<uint32_t>(b.size()));
    kvrfix::putU32(b, 10, 54);
    kvrfix::putU32(b, 14, 40);
    kvrfix::putU32(b, 18, static_cast<uint32_t>(width));
    kvrfix::putU32(b, 22, static_cast<uint32_t>(height));
    b[26] = 1;
    b[27] = 0;
    b[28] = static_cast<uint8_t>(bits);
    b[29] = static_cast<uint8_t>(bits >> 8);
    kvrfix::putU32(b, 30, 0);
    kvrfix::putU32(b, 46, 0);
    return b;
}

enum class Ends { Overflow, NotBmpBox, Compared };

struct Case {
    const char* name;
    Bytes bytes;
    Ends ends;
    bool written = true;  // false: the renderer leaves no file at all
};

std::vector<Case> cases() {
    // The fuzzer's input, byte for byte: width 0, height 0x10000050.
    const Bytes found = {0x42, 0x4d, 0x36, 0x3c, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x36, 0x00, 0x00, 0x00, 0x9f, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x50, 0x00, 0x00, 0x10, 0x01, 0x00, 0x18, 0x00, 0x42, 0x4d, 0x36, 0x3c,
                         0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x36, 0x00, 0x00, 0x00, 0x9f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x50, 0x00, 0x00, 0x00, 0x01, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x37, 0x75};
    return {
        // First, while the comparison has never read a bitmap: a renderer that
        // writes nothing (as for a frame size no bitmap can have), then one
        // that leaves an empty file.
        {"no_file", Bytes{}, Ends::NotBmpBox, false},
        {"empty_file", Bytes{}, Ends::NotBmpBox},
        {"found_by_fuzzing", found, Ends::Overflow},
        // Rows without pixels, as many as a signed height holds: the block
        // grid's row count leaves its 16-bit range.
        {"no_pixels_2147483647_rows", bitmap(0, 0x7FFFFFFF, 24, 0), Ends::Overflow},
        {"no_pixels_2147483520_rows", bitmap(0, 0x7FFFFF80, 24, 0), Ends::Overflow},
        {"no_rows_2147483647_wide", bitmap(0x7FFFFFFF, 0, 24, 0), Ends::Overflow},
        // Rows the file does not hold, or rows stored top-down.
        {"rows_cut_short", bitmap(64, 80, 24, 64 * 3 * 79), Ends::NotBmpBox},
        {"huge_height_few_bytes", bitmap(64, 0x7FFFFFFF, 24, 64 * 3), Ends::NotBmpBox},
        {"top_down", bitmap(64, -80, 24, 64 * 3 * 80), Ends::NotBmpBox},
        {"negative_width", bitmap(-64, 80, 24, 64 * 3 * 80), Ends::NotBmpBox},
        {"width_minus_one", bitmap(-1, 80, 24, 64 * 3 * 80), Ends::NotBmpBox},
        // Sizes whose rows would need more bytes than 64 bits count; the
        // second is the one the fuzzer found.
        {"largest_width_and_height", bitmap(0x7FFFFFFF, 0x7FFFFFFF, 24, 64), Ends::NotBmpBox},
        {"negative_width_largest_height", bitmap(-1711144960, 0x7FFFFFFF, 24, 64), Ends::NotBmpBox},
        // No pixel at all, and a header alone: nothing to compare, no failure.
        {"zero_by_zero", bitmap(0, 0, 24, 0), Ends::Compared},
        {"whole_frame", bitmap(64, 80, 24, 64 * 3 * 80), Ends::Compared},
    };
}

TEST(DamagedBitmap, EachEndsWithAClearFailureAMessageOrAComparison) {
    quarrow_test::TempProgramFolder folder;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        qtk::ScriptedModalScope modal;
        const auto previous = quarrow::setJpgToBmp([&](const char*, const char* bmp, int32_t, int32_t) {
            if (c.written) kvrfix::writeFile(bmp, c.bytes);
            return 0;
        });
        quarrow::ViewerState st;
        st.clip.AviWidth = 64;
        st.clip.AviHeight = 80;
        // The second frame of a search: the comparison runs when the grid is read.
        for (bool second : {false, true}) {
            st.analysis.FillBufferA = !second;
            st.analysis.FillBufferB = second;
            st.window.SearchRefA = true;
            st.window.SearchRefB = !second;
            std::optional<qtk::Failure> failure;
            int32_t changed = -1;
            try {
                changed = quarrow::AnalyseFrame(st, folder.file("Temp.jpg"), 16);
            } catch (const qtk::Failure& f) {
                failure = f;
            }
            switch (c.ends) {
            case Ends::Overflow:
                ASSERT_TRUE(failure.has_value());
                EXPECT_EQ(failure->number(), qtk::kErrOverflow);
                EXPECT_TRUE(modal->boxes().empty());
                break;
            case Ends::NotBmpBox:
                EXPECT_FALSE(failure.has_value());
                EXPECT_EQ(changed, 0);
                ASSERT_EQ(modal->boxes().size(), second ? 2u : 1u);
                EXPECT_EQ(modal->boxes().back().text, "It is not BMP file. ");
                EXPECT_EQ(modal->boxes().back().title, "Warning");
                break;
            case Ends::Compared:
                EXPECT_FALSE(failure.has_value());
                EXPECT_EQ(changed, 0);  // the same picture twice
                EXPECT_TRUE(modal->boxes().empty());
                break;
            }
        }
        quarrow::setJpgToBmp(previous);
    }
}

}  // namespace
