#include "lights/shadow_aim.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "shapes/p_ver.h"

namespace {

uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Points of every scale and sign, with ties between the coordinates' sizes and zeros of both signs,
// where the order of the comparisons decides which coordinate wins.
vec randomPoint(std::mt19937& g) {
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-30, 30), pick(0, 9);
    float c[3];
    for (float& x : c) {
        x = std::ldexp(mantissa(g), exponent(g));
        int k = pick(g);
        if (k == 0) x = 0.0f;
        if (k == 1) x = -0.0f;
    }
    if (pick(g) < 3) c[1] = -c[0];
    if (pick(g) < 3) c[2] = c[pick(g) % 2];
    return vec(c[0], c[1], c[2]);
}

} // namespace

// The rectangle's probes and the point lights' shadow rays push their points off the surfaces
// with the inline offsets: they must give what the shared functions give, to the bit, or the
// pictures move.
TEST(ShadowAim, InlineOffsetsGiveTheSharedOffsetsBits) {
    std::mt19937 g(20261217u);
    for (int i = 0; i < 200000; i++) {
        vec p = randomPoint(g);
        ASSERT_EQ(bits(pointOffset(p)), bits(surfaceOffset(p))) << p.x << " " << p.y << " " << p.z;
        float dist = i % 7 == 0 ? FLT_MAX : (i % 11 == 0 ? 0.0f : randomPoint(g).x); // negative too
        ASSERT_EQ(bits(hitPointOffset(p, dist)), bits(hitOffset(p, dist))) << dist;
    }
}
