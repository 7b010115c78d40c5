#include "lightwave/scene/envelope.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "platform/text_stream.h"

namespace {

class CollectStream : public PGTextStream {
public:
    std::string text;
    void concat(const char* t) override { text += t; }
    void concatSpecial(PGTextStreamSpecial code) override {
        if (code == pgtsEndLine) text += "\n";
    }
};

struct Key {
    float time, value;
    int shape;
    float tension, continuity, bias; // TCB
    float p[4];                      // shape parameters
};

Key linear(float t, float v) {
    return {t, v, EnvelopeKey::shapeLinear, 0, 0, 0, {0, 0, 0, 0}};
}
Key tcb(float t, float v, float tension = 0, float continuity = 0, float bias = 0) {
    return {t, v, EnvelopeKey::shapeTcb, tension, continuity, bias, {0, 0, 0, 0}};
}
Key hermite(float t, float v, float in, float out) {
    return {t, v, EnvelopeKey::shapeHermite, 0, 0, 0, {in, out, 0, 0}};
}
Key stepped(float t, float v) {
    return {t, v, EnvelopeKey::shapeStepped, 0, 0, 0, {0, 0, 0, 0}};
}
Key bezier2d(float t, float v, float inT, float inV, float outT, float outV) {
    return {t, v, EnvelopeKey::shapeBezier2d, 0, 0, 0, {inT, inV, outT, outV}};
}

// Appends keys in the given order, as a file reader does.
void fill(EnvelopeCore& e, const std::vector<Key>& keys, int pre = EnvelopeCore::behConstant,
          int post = EnvelopeCore::behConstant) {
    for (const Key& k : keys) {
        EnvelopeKey* key = e.addkey();
        ASSERT_NE(key, nullptr);
        key->value = k.value;
        key->time = k.time;
        key->shape = k.shape;
        key->tension = k.tension;
        key->continuity = k.continuity;
        key->bias = k.bias;
        for (int i = 0; i < 4; i++)
            key->param[i] = k.p[i];
    }
    e.pre = pre;
    e.post = post;
}

std::vector<float> times(const EnvelopeCore& e) {
    std::vector<float> out;
    for (const EnvelopeKey* k = e.first; k; k = k->next)
        out.push_back(k->time);
    return out;
}

std::vector<float> values(const EnvelopeCore& e) {
    std::vector<float> out;
    for (const EnvelopeKey* k = e.first; k; k = k->next)
        out.push_back(k->value);
    return out;
}

// The list is consistent both ways and count matches it.
void expectLinked(const EnvelopeCore& e) {
    int n = 0;
    const EnvelopeKey* prev = nullptr;
    for (const EnvelopeKey* k = e.first; k; k = k->next) {
        EXPECT_EQ(k->prev, prev);
        prev = k;
        ++n;
    }
    EXPECT_EQ(e.last, prev);
    EXPECT_EQ(e.count, n);
}

} // namespace

TEST(EnvelopeKey, InitPlacesTheSixNumbersByShape) {
    EnvelopeKey k{};
    k.init(2.0f, 0.5f, EnvelopeKey::shapeTcb, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f);
    EXPECT_EQ(k.value, 2.0f);
    EXPECT_EQ(k.time, 0.5f);
    EXPECT_EQ(k.tension, 0.1f);
    EXPECT_EQ(k.continuity, 0.2f);
    EXPECT_EQ(k.bias, 0.3f);
    EXPECT_EQ(k.param[0], 0.4f);
    EXPECT_EQ(k.param[1], 0.5f);
    EXPECT_EQ(k.param[2], 0.0f);
    EXPECT_EQ(k.param[3], 0.0f);

    EnvelopeKey b{};
    b.init(1.0f, 2.0f, EnvelopeKey::shapeBezier2d, 1, 2, 3, 4, 5, 6);
    EXPECT_EQ(b.param[0], 1.0f);
    EXPECT_EQ(b.param[1], 2.0f);
    EXPECT_EQ(b.param[2], 3.0f);
    EXPECT_EQ(b.param[3], 4.0f);
    EXPECT_EQ(b.tension, 0.0f);

    // Tension, continuity and bias belong to TCB keys only.
    EnvelopeKey h{};
    h.init(1.0f, 2.0f, EnvelopeKey::shapeHermite, 7, 8, 9, 4, 5, 6);
    EXPECT_EQ(h.tension, 0.0f);
    EXPECT_EQ(h.continuity, 0.0f);
    EXPECT_EQ(h.bias, 0.0f);
    EXPECT_EQ(h.param[0], 4.0f);
    EXPECT_EQ(h.param[1], 5.0f);
}

// Values worked out by hand from the Hermite basis h1 = 1 - h2, h2 = 3t^2 - 2t^3,
// h3 = t^3 - 2t^2 + t, h4 = t^3 - t^2 and the tangent rules.
struct EvalCase {
    const char* what;
    std::vector<Key> keys;
    int pre, post;
    float time;
    float expected;
    float tolerance;
};

class Evaluation : public ::testing::TestWithParam<EvalCase> {};

TEST_P(Evaluation, GivesTheValueWorkedOutByHand) {
    const EvalCase& c = GetParam();
    EnvelopeCore e;
    fill(e, c.keys, c.pre, c.post);
    EXPECT_NEAR(e.evalEnvelope(c.time, -77.0f), c.expected, c.tolerance) << c.what;
}

constexpr int RES = EnvelopeCore::behReset, CON = EnvelopeCore::behConstant, REP = EnvelopeCore::behRepeat,
              OSC = EnvelopeCore::behOscillate, OFF = EnvelopeCore::behOffsetRepeat,
              LIN = EnvelopeCore::behLinear;

INSTANTIATE_TEST_SUITE_P(
    Envelopes, Evaluation,
    ::testing::Values(
        EvalCase{"no keys: the default", {}, LIN, LIN, 3.0f, -77.0f, 0},
        EvalCase{"one key, reset after", {linear(1, 5)}, RES, RES, 9.0f, 5.0f, 0},
        EvalCase{"one key, linear before", {linear(1, 5)}, LIN, LIN, -9.0f, 5.0f, 0},
        EvalCase{"linear span", {linear(0, 0), linear(2, 4)}, CON, CON, 0.5f, 1.0f, 1e-6f},
        EvalCase{"on a key", {linear(0, 0), linear(2, 4), linear(3, 1)}, CON, CON, 2.0f, 4.0f, 0},
        EvalCase{"constant before", {linear(0, 3), linear(2, 4)}, CON, CON, -1.0f, 3.0f, 0},
        EvalCase{"constant after", {linear(0, 3), linear(2, 4)}, CON, CON, 7.0f, 4.0f, 0},
        EvalCase{"reset before", {linear(0, 3), linear(2, 4)}, RES, CON, -1.0f, 0.0f, 0},
        EvalCase{"reset after", {linear(0, 3), linear(2, 4)}, CON, RES, 2.5f, 0.0f, 0},
        // Stepped spans hold the value of the key where they start.
        EvalCase{"stepped first span", {linear(0, 1), stepped(1, 5), stepped(2, 9)}, CON, CON, 0.5f, 1.0f, 0},
        EvalCase{
            "stepped second span", {linear(0, 1), stepped(1, 5), stepped(2, 9)}, CON, CON, 1.99f, 5.0f, 0},
        // Hermite, t = 0.5: 0.5*0 + 0.5*1 + 0.125*2 + (-0.125)*(-2) = 1.
        EvalCase{
            "hermite tangents", {hermite(0, 0, 0, 2), hermite(1, 1, -2, 0)}, CON, CON, 0.5f, 1.0f, 1e-6f},
        // Bezier (one-dimensional) takes the Hermite path: t = 0.25 with tangents 0 gives h2 = 0.15625.
        EvalCase{"bezier flat tangents",
                 {{0, 0, EnvelopeKey::shapeBezier, 0, 0, 0, {0, 0, 0, 0}},
                  {1, 1, EnvelopeKey::shapeBezier, 0, 0, 0, {0, 0, 0, 0}}},
                 CON,
                 CON,
                 0.25f,
                 0.15625f,
                 1e-6f},
        // Hermite tangents are scaled by span / (span + neighbour span) when a neighbour exists:
        // out(K0) = 2 * (1 - 0) / (1 - (-1)) = 1, in(K1) = -2 * 1 / (3 - 0) = -2/3;
        // t = 0.5: 0.5 + 0.125 * 1 + (-0.125) * (-2/3) = 0.708333.
        EvalCase{"hermite tangents scaled by neighbours",
                 {hermite(-1, 0, 0, 0), hermite(0, 0, 0, 2), hermite(1, 1, -2, 0), hermite(3, 1, 0, 0)},
                 CON,
                 CON,
                 0.5f,
                 0.7083333f,
                 1e-6f},
        // TCB, no prev: out = B*D = 1; next: in = (1/2) * (B*(0-1) + A*1) = 0; t = 0.5: 0.5 + 0.125.
        EvalCase{"tcb peak", {tcb(0, 0), tcb(1, 1), tcb(2, 0)}, CON, CON, 0.5f, 0.625f, 1e-6f},
        // Tension 1 flattens both tangents: smoothstep, h2(0.25) = 0.15625.
        EvalCase{"tcb full tension", {tcb(0, 0, 1), tcb(1, 1, 1)}, CON, CON, 0.25f, 0.15625f, 1e-6f},
        // Bias 1 on K0: A = 2, B = 0 for out; prev (-1, -1): out = (1/2) * (2 * 1 + 0) = 1.
        // K1 (no next), bias 0: in = A*D = 1. t = 0.5: 0.5 + 0.125 - 0.125 = 0.5.
        EvalCase{"tcb bias", {tcb(-1, -1), tcb(0, 0, 0, 0, 1), tcb(1, 1)}, CON, CON, 0.5f, 0.5f, 1e-6f},
        // Continuity -1 on K1: in-tangent A = 2, B = 0; no next: in = 2 * 1 = 2. K0 no prev, out = 1.
        // t = 0.5: 0.5 + 0.125 * 1 - 0.125 * 2 = 0.375.
        EvalCase{"tcb continuity", {tcb(0, 0), tcb(1, 1, 0, -1, 0)}, CON, CON, 0.5f, 0.375f, 1e-6f},
        // A linear key's outgoing tangent into a TCB span: with no previous key K1 - K0 = 2; the
        // TCB key with tension 1 brings an incoming tangent of 0. t = 0.5: 0.5 * 2 + 0.125 * 2.
        EvalCase{"linear key tangent into tcb span",
                 {linear(0, 0), tcb(1, 2, 1), linear(2, 4)},
                 CON,
                 CON,
                 0.5f,
                 1.25f,
                 1e-6f},
        // Two-dimensional Bezier with handles on the diagonal: the curve is the line v = t.
        EvalCase{"bezier2d straight, exact midpoint",
                 {bezier2d(0, 0, 0, 0, 1, 1), bezier2d(3, 3, -1, -1, 0, 0)},
                 CON,
                 CON,
                 1.5f,
                 1.5f,
                 1e-6f},
        EvalCase{"bezier2d straight, bisected",
                 {bezier2d(0, 0, 0, 0, 1, 1), bezier2d(3, 3, -1, -1, 0, 0)},
                 CON,
                 CON,
                 1.0f,
                 1.0f,
                 1e-4f},
        // Value handles (0, 3, 3, 0) at s = 0.5: 0.375 * 3 + 0.375 * 3 = 2.25.
        EvalCase{"bezier2d bump",
                 {bezier2d(0, 0, 0, 0, 1, 3), bezier2d(3, 0, -1, 3, 0, 0)},
                 CON,
                 CON,
                 1.5f,
                 2.25f,
                 1e-6f},
        // A K0 of another shape puts its handle at a third of the span with a third of its outgoing
        // tangent: x = (0, 1, 2, 3) is again linear, y = (0, 1, 2, 3) with param[1] = 3, so v = t.
        EvalCase{"bezier2d after a hermite key",
                 {hermite(0, 0, 0, 3), bezier2d(3, 3, -1, -1, 0, 0)},
                 CON,
                 CON,
                 1.5f,
                 1.5f,
                 1e-5f},
        // Behaviours. Repeat: keys at 1 and 3, t = 0.5 -> 1 + 0.5 - 2 * floor(0.25) = 1.5.
        EvalCase{"repeat before", {linear(1, 0), linear(3, 2)}, REP, CON, 0.5f, 0.5f, 1e-6f},
        EvalCase{"repeat after", {linear(1, 0), linear(3, 2)}, CON, REP, 3.5f, 1.5f, 1e-6f},
        // Oscillate with keys at 0 and 2: 2.5 -> 0.5 odd -> 1.5; 4.5 -> 0.5 even -> 0.5.
        EvalCase{"oscillate odd copy", {linear(0, 0), linear(2, 2)}, CON, OSC, 2.5f, 1.5f, 1e-6f},
        EvalCase{"oscillate even copy", {linear(0, 0), linear(2, 2)}, CON, OSC, 4.5f, 0.5f, 1e-6f},
        EvalCase{"oscillate before", {linear(0, 0), linear(2, 2)}, OSC, CON, -0.5f, 0.5f, 1e-6f},
        // Offset repeat, keys (0, 1) and (2, 3): t = 5 -> 1, N = -2, offset +4: 2 + 4.
        EvalCase{"offset repeat after", {linear(0, 1), linear(2, 3)}, CON, OFF, 5.0f, 6.0f, 1e-6f},
        // t = -1 -> 1, N = 1, offset -2: 2 - 2.
        EvalCase{"offset repeat before", {linear(0, 1), linear(2, 3)}, OFF, CON, -1.0f, 0.0f, 1e-6f},
        EvalCase{"offset repeat on a key", {linear(0, 1), linear(2, 3)}, CON, OFF, 4.0f, 5.0f, 1e-6f},
        // Linear continuation: slope 4 / 2 both ways.
        EvalCase{"linear before", {linear(0, 0), linear(2, 4)}, LIN, CON, -1.0f, -2.0f, 1e-6f},
        EvalCase{"linear after", {linear(0, 0), linear(2, 4)}, CON, LIN, 3.0f, 6.0f, 1e-6f},
        // Linear continuation of a Hermite end tangent: out(F) = 3 over a span of 1.
        EvalCase{"linear after hermite",
                 {hermite(0, 0, 0, 3), hermite(1, 1, 0.5f, 0)},
                 LIN,
                 LIN,
                 -2.0f,
                 -6.0f,
                 1e-6f},
        EvalCase{"linear after hermite, in tangent",
                 {hermite(0, 0, 0, 3), hermite(1, 1, 0.5f, 0)},
                 LIN,
                 LIN,
                 3.0f,
                 2.0f,
                 1e-6f},
        // All keys at one time: the first key's value.
        EvalCase{"zero period repeat", {linear(1, 5), linear(1, 7)}, CON, REP, 3.0f, 5.0f, 0},
        EvalCase{"zero period oscillate", {linear(1, 5), linear(1, 7)}, OSC, CON, -3.0f, 5.0f, 0},
        EvalCase{"zero period offset repeat", {linear(1, 5), linear(1, 7)}, CON, OFF, 3.0f, 5.0f, 0},
        // A continuation along a span of zero length has no slope: flat, never NaN.
        EvalCase{"zero period linear before", {linear(1, 5), linear(1, 7)}, LIN, LIN, -3.0f, 5.0f, 0},
        EvalCase{"zero period linear after", {linear(1, 5), linear(1, 7)}, LIN, LIN, 3.0f, 7.0f, 0},
        // Oscillation counts its copies from the first key: with keys away from time 0 it still
        // turns back at the last key. Keys (1, 0) and (3, 2): 3.5 runs back to 2.5, 5.5 forward
        // again to 1.5, 0.5 before the first key mirrors to 1.5.
        EvalCase{"oscillate after keys from 1", {linear(1, 0), linear(3, 2)}, CON, OSC, 3.5f, 1.5f, 1e-6f},
        EvalCase{
            "oscillate twice after keys from 1", {linear(1, 0), linear(3, 2)}, CON, OSC, 5.5f, 0.5f, 1e-6f},
        EvalCase{"oscillate before keys from 1", {linear(1, 0), linear(3, 2)}, OSC, CON, 0.5f, 0.5f, 1e-6f},
        EvalCase{
            "oscillate back to the first key", {linear(1, 0), linear(3, 2)}, CON, OSC, 5.0f, 0.0f, 1e-6f},
        // A negative first key: 1 is one past the last key, back to -1.
        EvalCase{"oscillate after a negative first key",
                 {linear(-2, 0), linear(0, 2)},
                 CON,
                 OSC,
                 1.0f,
                 1.0f,
                 1e-6f},
        EvalCase{"oscillate before a negative first key",
                 {linear(-2, 0), linear(0, 2)},
                 OSC,
                 CON,
                 -4.5f,
                 1.5f,
                 1e-6f},
        EvalCase{"unknown behaviour after", {linear(0, 0), linear(2, 4)}, CON, 9, 5.0f, 4.0f, 0},
        // Keys appended out of time order: the last key is the list's last.
        EvalCase{
            "out of order keys", {linear(0, 0), linear(5, 5), linear(2, 2)}, CON, CON, 1.0f, 1.0f, 1e-6f}),
    [](const ::testing::TestParamInfo<EvalCase>& info) {
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// The order file readers use: each key is taken with addkey, which links it, and then filled with
// init, which must leave the links alone.
TEST(EnvelopeKeys, AddThenInitKeepsTheListForEveryBehaviour) {
    struct Case {
        int behaviour;
        float time, expected;
    } const cases[] = {
        {LIN, 4.0f, 8.0f},   // slope 2 past the last key
        {LIN, -1.0f, -2.0f}, // and before the first key
        {CON, 1.0f, 2.0f},   // inside: the previous key takes part
        {OSC, 2.5f, 3.0f},   // 0.5 back from the last key
        {REP, 2.5f, 1.0f},   // 2.5 - 2: half way along the first span
        {OFF, 2.5f, 5.0f},   // the first span plus the end difference 4
    };
    for (const Case& c : cases) {
        EnvelopeCore e;
        const float keys[][2] = {{0, 0}, {1, 2}, {2, 4}};
        for (const auto& k : keys) {
            EnvelopeKey* key = e.addkey();
            ASSERT_NE(key, nullptr);
            key->init(k[1], k[0], EnvelopeKey::shapeLinear, 0, 0, 0, 0, 0, 0);
        }
        e.pre = e.post = c.behaviour;
        expectLinked(e);
        EXPECT_EQ(times(e), (std::vector<float>{0, 1, 2}));
        EXPECT_NEAR(e.evalEnvelope(c.time, -77.0f), c.expected, 1e-5f) << c.behaviour << " at " << c.time;
    }
}

TEST(EnvelopeEvaluation, OscillationIsContinuousAtTheEndsOfTheKeys) {
    // Keys away from time 0: just past the last key the value is still near the last key's, and
    // just before the first key near the first key's, for pre and post behaviour alike.
    EnvelopeCore e;
    fill(e, {linear(1, 0), linear(3, 2)}, OSC, OSC);
    EXPECT_NEAR(e.evalEnvelope(3.001f, 0), 2.0f, 0.01f);
    EXPECT_NEAR(e.evalEnvelope(0.999f, 0), 0.0f, 0.01f);
    for (float t = -20.0f; t <= 20.0f; t += 0.125f) {
        const float v = e.evalEnvelope(t, 0);
        EXPECT_GE(v, 0.0f) << t;
        EXPECT_LE(v, 2.0f) << t;
    }
}

TEST(EnvelopeEvaluation, TwoDimensionalBezierWithZeroHandleTimeUsesTheSteepTangent) {
    // K1 has an incoming handle time offset of 0: in = (1 - 0) * 0.5 * 100000. Under linear
    // post-behaviour that tangent is the slope past the last key.
    EnvelopeCore e;
    fill(e, {linear(0, 0), bezier2d(1, 1, 0, 0.5f, 0, 0)}, CON, LIN);
    EXPECT_NEAR(e.evalEnvelope(1.001f, 0), 1.0f + 0.001f * 50000.0f, 0.01f);
}

TEST(EnvelopeEvaluation, FarTimesStayWithinTheRepeatedCurve) {
    // Times so far out that single precision loses the phase still give a value of the keyed
    // interval, in one step (a loop over periods would not finish for these times).
    const float far[] = {1e7f, -1e7f, 3.5e12f, 1e30f, -1e30f, FLT_MAX};
    for (int behaviour : {REP, OSC}) {
        EnvelopeCore e;
        fill(e, {linear(0, 0), linear(0.1f, 1)}, behaviour, behaviour);
        for (float t : far) {
            const float v = e.evalEnvelope(t, 0);
            EXPECT_GE(v, 0.0f) << behaviour << " " << t;
            EXPECT_LE(v, 1.0f) << behaviour << " " << t;
        }
    }
    EnvelopeCore e;
    fill(e, {linear(0, 0), linear(0.1f, 1)}, OFF, OFF);
    for (float t : far)
        EXPECT_FALSE(std::isnan(e.evalEnvelope(t, 0))) << t;
    // Offset repeat keeps climbing one key difference per period: far enough out the value has
    // the sign of the time.
    EXPECT_GT(e.evalEnvelope(1e7f, 0), 1e7f);
    EXPECT_LT(e.evalEnvelope(-1e7f, 0), -1e7f);
}

TEST(EnvelopeEvaluation, BisectionEndsWhereTheToleranceCannotBeReached) {
    // Handles that fold the time curve back: x(s) leaves the span and never comes within 0.0001 of
    // some times; the search still ends and yields a finite value.
    EnvelopeCore e;
    fill(e, {bezier2d(1000000, 0, 0, 0, 5, 1), bezier2d(1000000.25f, 1, 5, 1, 0, 0)});
    for (float t : {1000000.0625f, 1000000.125f, 1000000.1875f}) {
        const float v = e.evalEnvelope(t, 0);
        EXPECT_TRUE(std::isfinite(v)) << t;
    }
}

TEST(EnvelopeKeys, InsertionKeepsTimeOrder) {
    EnvelopeCore e;
    EnvelopeKey t{};
    const float order[] = {2, 0, 1, 3, -1, 1.5f};
    for (float when : order) {
        t.time = when;
        ASSERT_NE(e.insertKeyTemplate(t, when * 10), nullptr);
    }
    EXPECT_EQ(times(e), (std::vector<float>{-1, 0, 1, 1.5f, 2, 3}));
    EXPECT_EQ(values(e), (std::vector<float>{-10, 0, 10, 15, 20, 30}));
    expectLinked(e);
}

TEST(EnvelopeKeys, EqualTimesFollowTheInsertionRules) {
    EnvelopeCore e;
    EnvelopeKey t{};
    for (float when : {0.0f, 1.0f, 2.0f}) {
        t.time = when;
        e.insertKeyTemplate(t, when);
    }
    t.time = 2; // equal to the last: appended
    e.insertKeyTemplate(t, 22);
    t.time = 1; // equal to a middle key: before it
    e.insertKeyTemplate(t, 11);
    t.time = 0; // equal to the first: after it
    e.insertKeyTemplate(t, 100);
    EXPECT_EQ(times(e), (std::vector<float>{0, 0, 1, 1, 2, 2}));
    EXPECT_EQ(values(e), (std::vector<float>{0, 100, 11, 1, 2, 22}));
    expectLinked(e);
}

TEST(EnvelopeKeys, InsertedKeysTakeTheTemplatesShape) {
    EnvelopeCore e;
    EnvelopeKey t{};
    t.init(0, 4.0f, EnvelopeKey::shapeTcb, 0.25f, 0.5f, 0.75f, 1, 2, 0);
    EnvelopeKey* k = e.insertKeyTemplate(t, 9.0f);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->value, 9.0f);
    EXPECT_EQ(k->time, 4.0f);
    EXPECT_EQ(k->shape, EnvelopeKey::shapeTcb);
    EXPECT_EQ(k->tension, 0.25f);
    EXPECT_EQ(k->continuity, 0.5f);
    EXPECT_EQ(k->bias, 0.75f);
    EXPECT_EQ(k->param[0], 1.0f);
    EXPECT_EQ(k->param[1], 2.0f);
}

TEST(EnvelopeKeys, CopyToReplacesTheTargetsKeysAndKeepsItsBehaviours) {
    EnvelopeCore src, dst;
    fill(src, {tcb(0, 1, 0.5f), hermite(1, 2, 3, 4), bezier2d(2, 3, 5, 6, 7, 8)}, REP, OSC);
    fill(dst, {linear(9, 9)}, RES, LIN);
    src.copyTo(dst);
    EXPECT_EQ(times(dst), (std::vector<float>{0, 1, 2}));
    EXPECT_EQ(values(dst), (std::vector<float>{1, 2, 3}));
    expectLinked(dst);
    EXPECT_EQ(dst.pre, RES);
    EXPECT_EQ(dst.post, LIN);
    EXPECT_EQ(dst.first->tension, 0.5f);
    EXPECT_EQ(dst.first->next->param[0], 3.0f);
    EXPECT_EQ(dst.last->param[3], 8.0f);
    EXPECT_EQ(dst.last->shape, EnvelopeKey::shapeBezier2d);
    EXPECT_NE(dst.first, src.first);
    for (float t : {0.3f, 1.7f})
        EXPECT_EQ(dst.evalEnvelope(t, 0), src.evalEnvelope(t, 0));
}

namespace {

struct WatchedHolder : EnvlMultiHolder {
    explicit WatchedHolder(bool* gone) : gone(gone) {}
    ~WatchedHolder() override { *gone = true; }
    bool* gone;
};

} // namespace

TEST(EnvelopeHolders, OwnHolderEmptiesWhenEveryKeyIsBack) {
    bool gone = false;
    WatchedHolder* holder = new WatchedHolder(&gone);
    {
        EnvelopeN<2> env(holder);
        EXPECT_EQ(holder->useCount, 2u);
        EnvelopeCore& a = *env.channel(0);
        EnvelopeCore& b = *env.channel(1);
        fill(a, {linear(0, 0), linear(1, 1), linear(2, 2)});
        fill(b, {linear(0, 0)});
        EXPECT_EQ(holder->handedOut(), 4u);
        EnvelopeKey* before = a.first;
        a.clearKeys();
        EXPECT_EQ(a.count, 0);
        EXPECT_EQ(a.first, nullptr);
        EXPECT_EQ(holder->handedOut(), 4u); // b still holds one key
        b.clearKeys();
        EXPECT_EQ(holder->handedOut(), 0u);
        EXPECT_EQ(holder->returned(), 0u);
        // A fresh key after emptying is zero-filled again.
        EnvelopeKey* k = a.addkey();
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->value, 0.0f);
        EXPECT_EQ(k->param[3], 0.0f);
        (void)before;
        EXPECT_FALSE(gone);
    }
    EXPECT_TRUE(gone); // the last channel's release destroys the holder
}

TEST(EnvelopeHolders, InitRebindsChannelsToTheGivenHolder) {
    bool firstGone = false, secondGone = false;
    WatchedHolder* h1 = new WatchedHolder(&firstGone);
    EnvelopeCore channels[3];
    EnvelopesBase group;
    group.init(channels, 3, h1);
    EXPECT_EQ(h1->useCount, 3u);
    fill(channels[1], {linear(0, 0), linear(2, 4)}, CON, LIN);
    WatchedHolder* h2 = new WatchedHolder(&secondGone);
    group.init(channels, 3, h2);
    EXPECT_TRUE(firstGone);
    EXPECT_EQ(h2->useCount, 3u);
    // Keys of the old holder moved over: they outlive it.
    EXPECT_EQ(h2->handedOut(), 2u);
    expectLinked(channels[1]);
    EXPECT_EQ(channels[1].evalEnvelope(1.0f, 0), 2.0f);
    EXPECT_EQ(channels[1].evalEnvelope(3.0f, 0), 6.0f);
    group.insertChannelKey(EnvelopeKey{}, 3, 1.0f); // outside: nothing
    group.insertChannelKey(EnvelopeKey{}, -1, 1.0f);
    group.insertChannelKey(EnvelopeKey{}, 2, 1.0f);
    EXPECT_EQ(channels[0].count, 0);
    EXPECT_EQ(channels[1].count, 2);
    EXPECT_EQ(channels[2].count, 1);
}

TEST(EnvelopeHolders, ArenaCopyOutlivesTheOriginal) {
    MultiByteVornAllocator arena(1 << 16, 0, 8);
    Envelope4* copy = nullptr;
    {
        Envelope4 gradient;
        fill(*gradient.channel(0), {linear(0, 0), linear(1, 1)});
        fill(*gradient.channel(1), {linear(0, 1), linear(1, 0)});
        fill(*gradient.channel(2), {linear(0.5f, 0.25f)});
        fill(*gradient.channel(3), {linear(0, 0.5f), linear(1, 0.5f)}); // alpha: never evaluated
        copy = gradient.copy(arena);
        ASSERT_NE(copy, nullptr);
    }
    // The copy's keys, holder and envelope are all in the arena.
    const uintptr_t h = reinterpret_cast<uintptr_t>(copy->channel(0)->holder);
    const uintptr_t k = reinterpret_cast<uintptr_t>(copy->channel(1)->first);
    bool holderInArena = false, keyInArena = false;
    for (MAFrameBase* f = arena.firstFrame(); f; f = f->next) {
        const uintptr_t lo = reinterpret_cast<uintptr_t>(f->base), hi = lo + f->capacity;
        holderInArena |= h >= lo && h < hi;
        keyInArena |= k >= lo && k < hi;
    }
    EXPECT_TRUE(holderInArena);
    EXPECT_TRUE(keyInArena);
    EXPECT_EQ(copy->channel(3)->count, 2);

    rgba c(9, 9, 9, 0.75f);
    copy->evalEnvelope(0.25f, c);
    EXPECT_NEAR(c.r, 0.25f, 1e-6f);
    EXPECT_NEAR(c.g, 0.75f, 1e-6f);
    EXPECT_EQ(c.b, 0.25f);
    EXPECT_EQ(c.a, 0.75f);

    // A link to the copy never frees arena memory.
    copy->addUse();
    copy->dropUse();
    EXPECT_EQ(copy->useCount, 1u);
}

TEST(EnvelopeMotion, PlacementFromTheNineChannels) {
    EnvelopePosHpbScl motion;
    AnimPosition p;
    motion.updateCoords(5.0f, p);
    EXPECT_EQ(p.pos, vec(0, 0, 0));
    EXPECT_EQ(p.ax, axis::identity()); // scales default to 1

    EnvelopeKey t{};
    t.init(0, 0.0f, EnvelopeKey::shapeLinear, 0, 0, 0, 0, 0, 0);
    motion.insertKey(t, vec(1, 2, 3));
    vec_hpb_scl r;
    r.hpb = vec(0, 0, 0);
    r.scl = vec(2, 3, 4);
    motion.insertKey(t, r);
    t.time = 2.0f;
    motion.insertKey(t, vec(3, 2, 1));
    r.hpb = vec(static_cast<float>(M_PI), 0, 0);
    motion.insertKey(t, r);

    // At t = 1 heading is a quarter turn: z turns toward +x, so local x becomes -z.
    motion.updateCoords(1.0f, p);
    EXPECT_NEAR(p.pos.x, 2, 1e-6f);
    EXPECT_NEAR(p.pos.y, 2, 1e-6f);
    EXPECT_NEAR(p.pos.z, 2, 1e-6f);
    const vec expected[3] = {vec(0, 0, -2), vec(0, 3, 0), vec(4, 0, 0)};
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(p.ax[i].x, expected[i].x, 1e-6f) << i;
        EXPECT_NEAR(p.ax[i].y, expected[i].y, 1e-6f) << i;
        EXPECT_NEAR(p.ax[i].z, expected[i].z, 1e-6f) << i;
    }
}

TEST(EnvelopeTable, MotionKeysWithLabelsAndDegrees) {
    EnvelopePosHpbScl motion;
    EnvelopeKey t{};
    t.time = 0.0f;
    motion.insertChannelKey(t, 0, 1.5f);
    motion.insertChannelKey(t, 6, 2.0f);
    t.time = 1.0f;
    motion.insertChannelKey(t, 3, static_cast<float>(M_PI / 2));
    t.time = 0.25f;
    motion.insertChannelKey(t, 2, 1234567.5f); // wider than its column: written whole
    t.time = -FLT_MAX;                         // at the lowest float: never shown
    motion.insertChannelKey(t, 1, 7.0f);
    CollectStream s;
    motion.showKeys(s);
    EXPECT_EQ(s.text, "        time|     X|     Y|     Z|     H|     P|     B|scaleX|scaleY|scaleZ\n"
                      "       -----+------+------+------+------+------+------+------+------+------\n"
                      "           0|   1.5|      |      |      |      |      |     2|      |      \n"
                      "        0.25|      |      |1234567.5|      |      |      |      |      |      \n"
                      "           1|      |      |      |    90|      |      |      |      |      \n"
                      "     Total key steps:3\n");
}

TEST(EnvelopeTable, PlainChannelsShowIndexesAndRawValues) {
    EnvelopeCore ch[2];
    fill(ch[0], {linear(0.5f, 0.123456f), linear(12.25f, -3)});
    fill(ch[1], {linear(0.5f, 2)});
    CollectStream s;
    EnvelopeCore::showKeys(s, ch, 2, nullptr, nullptr);
    EXPECT_EQ(s.text, "        time|     0|     1\n"
                      "       -----+------+------\n"
                      "         0.5|0.1234|     2\n"
                      "       12.25|    -3|      \n"
                      "     Total key steps:2\n");

    CollectStream empty;
    EnvelopePosHpbScl none;
    none.showKeys(empty);
    EXPECT_EQ(empty.text, "        time|     X|     Y|     Z|     H|     P|     B|scaleX|scaleY|scaleZ\n"
                          "       -----+------+------+------+------+------+------+------+------+------\n"
                          "     Total key steps:0\n");
}
