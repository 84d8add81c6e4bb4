/*
 * Checks the qtk number helpers: rounding halves to even in both widths, narrowing and arithmetic
 * that throw Failure carrying kErrOverflow once a result leaves the 16- or 32-bit range or is NaN,
 * f32 holding values at single precision, and the text of an error box.
 */
#include <gtest/gtest.h>

#include "checked.h"

using namespace qtk;

TEST(Checked, RoundsHalvesToEven) {
    struct Case { double in; int32_t out; };
    // 0.5 → 0, 1.5 → 2 and 2.5 → 2 show ties going to the even neighbour, for negatives as well,
    // and both widths agree on in-range values.
    const Case cases[] = {
        {0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
        {1.4999999, 1}, {1.5000001, 2}, {133.333, 133}, {-0.2, 0}, {7.0, 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round32(c.in), c.out) << c.in;
        EXPECT_EQ(round16(c.in), c.out) << c.in;
    }
}

TEST(Checked, SixteenBitOverflowFails) {
    EXPECT_EQ(narrow16(32767), 32767);
    EXPECT_EQ(narrow16(-32768), -32768);
    EXPECT_EQ(round16(32767.4), 32767);
    EXPECT_EQ(round16(-32768.5), -32768);  // half to even stays in range
    // 32767.5 ties to the even 32768, which no longer fits, so rounding happens before the range
    // check.
    for (double bad : {32767.5, 32768.0, -32769.0, 1e300}) {
        try {
            round16(bad);
            ADD_FAILURE() << bad << " did not overflow";
        } catch (const Failure& f) {
            EXPECT_EQ(f.number(), kErrOverflow);
        }
    }
    EXPECT_THROW(narrow16(32768), Failure);
    EXPECT_THROW(add16(32767, 1), Failure);
    EXPECT_THROW(sub16(-32768, 1), Failure);
    EXPECT_THROW(narrow32(int64_t{1} << 31), Failure);
    EXPECT_THROW(round32(std::nan("")), Failure);
}

TEST(Checked, FloatHoldingLosesPrecisionLikeSingle) {
    // 3 x (2/800 as single) x 200 lands just below 1.5 and so rounds to 1.
    float h = f32(2.0 / 800.0);
    double product = static_cast<double>(f32(3.0)) * h * static_cast<double>(f32(200.0));
    EXPECT_LT(product, 1.5);
    EXPECT_EQ(round32(product), 1);
    EXPECT_THROW(f32(1e39), Failure);
}

TEST(Checked, ErrorBoxText) {
    // The title, the "Error:" line with the number and the message are joined by CR LF.
    EXPECT_EQ(errorBoxText("InitialAviInfo", Failure(53, "File not found")),
              "InitialAviInfo\r\nError:53\r\nFile not found");
}
