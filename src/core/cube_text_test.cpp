/*
 * Compares the complete text of boxes and colours, written to a stream and appended to a t_string.
 * Number format belongs to the target: 2 comes out as 2.000 through ThreeDecimals but as 2 in a
 * t_string.
 */
#include "core/cube_text.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Stands for a text stream: floats with three decimals.
struct ThreeDecimals {
    std::string out;
    ThreeDecimals& operator<<(char const* s) {
        out += s;
        return *this;
    }
    ThreeDecimals& operator<<(float v) {
        char b[40];
        snprintf(b, sizeof b, "%.3f", double(v));
        out += b;
        return *this;
    }
};

} // namespace

TEST(CubeText, StreamFormOrdersAxesThenBounds) {
    // Six different coordinates make a swapped axis or bound visible in the text.
    Cube c(vec(1, 2, 3), vec(4, 5, 6));
    ThreeDecimals s;
    writeCubeText(s, c);
    EXPECT_EQ(s.out, "([1.000 4.000],[2.000 5.000],[3.000 6.000])");
    CubeTime t(vec(1, 2, 3), 0.25f, vec(4, 5, 6), 0.75f);
    ThreeDecimals u;
    writeCubeText(u, t);
    EXPECT_EQ(u.out, "([1.000 4.000],[2.000 5.000],[3.000 6.000],[0.250 0.750])");
}

TEST(CubeText, StringForms) {
    Cube c(vec(-1.5f, 0, 0.125f), vec(2, 3.333333f, 100));
    EXPECT_STREQ((t_string() + c).c_str(), "([-1.5 2],[0 3.33333],[0.125 100])");
    EXPECT_STREQ((t_string("colour ") + rgb(1, 0.5f, -0.25f)).c_str(), "colour (1,0.5,-0.25)");
}
