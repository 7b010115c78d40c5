/*
 * Checks the gradient textures and the layer stack that blends textures over one another. The
 * gradient tests share a ramp curve whose value at any x from 0 to 90 is known in closed form, so
 * each case needs to state just the scalar the gradient should measure. The layer tests call the
 * blend steps directly with a running colour or perturbation and the one below it, both of which
 * the layers update in place. The last test joins the two, placing a gradient that reads the
 * layers below inside a stack.
 */
#include "shading/texture_gradients.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "lightwave/scene/envelope.h"
#include "shading/test_support/borrowed_vmap.h"
#include "shading/test_support/hit_ray.h"
#include "shading/texture_layers.h"

namespace {

// Linear keys (position, value) on one channel of the curve.
void keys(Envelope4& e, int channel, std::initializer_list<std::pair<float, float>> k) {
    // A failed ASSERT_NE returns from this helper alone, which is why it has no return value; the
    // calling test goes on.
    for (auto const& p : k) {
        EnvelopeKey* key = e.channel(channel)->addkey();
        ASSERT_NE(key, nullptr);
        // init takes the value first and the position second, the reverse of the pairs in the
        // list.
        key->init(p.second, p.first, EnvelopeKey::shapeLinear, 0, 0, 0, 0, 0, 0);
    }
}

// A curve that is 0 at 0 and 1 at 90 in red, 1 falling to 0 in green, 0.5 in blue; the fourth
// channel (the bump weight) 0.25 everywhere.
struct Ramp {
    Envelope4 e;
    Ramp() {
        keys(e, 0, {{0.0f, 0.0f}, {90.0f, 1.0f}});
        keys(e, 1, {{0.0f, 1.0f}, {90.0f, 0.0f}});
        keys(e, 2, {{0.0f, 0.5f}});
        // A single key makes the channel constant, so each bump lookup on this curve returns 0.25
        // whatever its input.
        keys(e, 3, {{0.0f, 0.25f}});
    }
    // The closed form of the three colour channels. It holds between the keys, for x from 0 to 90:
    // at 30 it gives (1/3, 2/3, 0.5).
    rgb at(float x) const { return rgb(x / 90.0f, 1.0f - x / 90.0f, 0.5f); }
};

TEST(Gradients, LookTheirInputUpInTheKeys) {
    Ramp ramp;
    vec const up(0, 0, 1);
    float const s = std::sqrt(0.5f);
    t_incidence_gradient incidence(&ramp.e);
    t_bump_gradient bump(&ramp.e);
    t_slope_gradient slope(&ramp.e, up);
    t_pos_incidence_gradient posIncidence(&ramp.e, vec(0, 0, 10));
    t_dir_incidence_gradient dirIncidence(&ramp.e, vec(0, 0, -1));
    // The offset is signed: at x = 32 the plane distance is |32 - 2| = 30, and at x = -8 it is |-8
    // - 2| = 10 on the other side.
    t_axis_distance_gradient axisDistance(&ramp.e, vec(1, 0, 0), -2.0f);
    t_distance_gradient distance(&ramp.e, vec(3, 4, 0));
    struct Case {
        char const* name;
        Texture const* t;
        vec P, D, N;
        // For the slope row at 60 degrees, N.A is 0.5 and x is 1 - 0.5 = 0.5. For the direction
        // row, A points against the normal, so x is -90 * -1 = 90.
        float x; // the input the gradient must look up
    } cases[] = {
        {"incidence head-on: at the last key", &incidence, vec(0, 0, 0), vec(0, 0, -1), up, 90.0f},
        {"incidence grazing: at the first key", &incidence, vec(0, 0, 0), vec(1, 0, 0), up, 0.0f},
        {"incidence at 45 degrees: between the keys", &incidence, vec(0, 0, 0), vec(s, 0, -s), up, 90.0f * s},
        {"slope along the axis", &slope, vec(0, 0, 0), vec(0, 0, -1), up, 0.0f},
        {"slope against the axis", &slope, vec(0, 0, 0), vec(0, 0, 1), vec(0, 0, -1), 2.0f},
        {"slope at 60 degrees", &slope, vec(0, 0, 0), vec(0, 0, -1), vec(0.8660254f, 0, 0.5f), 0.5f},
        {"position incidence facing the point", &posIncidence, vec(0, 0, 0), vec(0, 0, -1), up, 90.0f},
        {"position incidence side-on", &posIncidence, vec(0, 0, 0), vec(0, 0, -1), vec(1, 0, 0), 0.0f},
        {"direction incidence against the direction", &dirIncidence, vec(0, 0, 0), vec(0, 0, -1), up, 90.0f},
        {"plane distance", &axisDistance, vec(32, 7, 7), vec(0, 0, -1), up, 30.0f},
        {"plane distance behind", &axisDistance, vec(-8, 0, 0), vec(0, 0, -1), up, 10.0f},
        {"point distance", &distance, vec(0, 0, 0), vec(0, 0, -1), up, 5.0f},
        {"point distance at the point", &distance, vec(3, 4, 0), vec(0, 0, -1), up, 0.0f},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The alpha of 0.125 is exact in binary, so the check that it is left untouched can
        // compare for equality.
        rgba got(9, 9, 9, 0.125f);
        c.t->getcol(&got, hitRay(c.P, c.D, c.N));
        expectRgb(got, ramp.at(c.x));
        EXPECT_EQ(got.a, 0.125f); // the curve writes no alpha
    }
    // The bump value is the input of the bump gradient; without a ray it is transparent black.
    RayCore r = hitRay(vec(0, 0, 0), vec(0, 0, -1), up);
    r.bump = 30.0f;
    rgba got;
    bump.getcol(&got, r);
    expectRgb(got, ramp.at(30.0f));
    bump.getcol(&got, vec(1, 1, 1));
    EXPECT_EQ(got.a, 0.0f);
    // The point forms of the distance kinds use the point given.
    distance.getcol(&got, vec(3, 4, 30));
    expectRgb(got, ramp.at(30.0f));
    axisDistance.getcol(&got, vec(47, 0, 0));
    expectRgb(got, ramp.at(45.0f));
    // The bits are 0x04 for the normal, 0x02 for the position and 0x01 for the bitmap bit that
    // fixed directions add, so slope reports 0x04 | 0x01.
    EXPECT_EQ(slope.usesMapping(), 0x05);
    EXPECT_EQ(posIncidence.usesMapping(), 0x06);
    EXPECT_EQ(distance.usesMapping(), 0x02);
    EXPECT_EQ(incidence.usesMapping(), 0);
}

TEST(Gradients, BumpBendsAlongTheProjectedDirection) {
    Ramp ramp;
    vec const up(0, 0, 1);
    t_slope_gradient slope(&ramp.e, normalized(vec(1, 0, 1)));
    RayCore r = hitRay(vec(0, 0, 0), vec(0, 0, -1), up);
    vec_bump b;
    // x = 1 - N.A = 1 - 1/sqrt 2; the first channel there is x / 90; the weight is channel four.
    EXPECT_NEAR(slope.getBump(&b, r), 0.25f, 1e-6f);
    // x is about 0.293, so the first channel is about 0.00325. Projecting the axis onto the plane
    // leaves (0.707, 0, 0), and the product is a bend of about 0.0023 along X.
    float x = 1.0f - std::sqrt(0.5f);
    expectVec(b.v, vec(std::sqrt(0.5f) * x / 90.0f, 0, 0));
    EXPECT_EQ(b.value, 0.0f);

    // The distance gradient bends towards its point, by the curve at the distance.
    t_distance_gradient distance(&ramp.e, vec(45, 0, 45));
    distance.getBump(&b, r);
    // The distance is about 63.6 and the curve gives 0.707 there. The unit direction has 0.707
    // along X after projection, so the bend is 0.5.
    float d = std::sqrt(2.0f) * 45.0f;
    expectVec(b.v, vec(std::sqrt(0.5f) * d / 90.0f, 0, 0));
}

TEST(Gradients, WeightAndPreviousLayerInputs) {
    Ramp ramp;
    // Corner weights of triangle 1: entries 3, 4, 5 hold 10, 40, 70.
    float values[] = {0, 0, 0, 10, 40, 70};
    // Six rows of one float each, three for every triangle. The map refers to the array above,
    // which has to outlive it.
    BorrowedVmap map(6, 1, 1, values);
    t_weight_gradient weight(&ramp.e, &map);
    RayCore r = hitRay(vec(0, 0, 0), vec(0, 0, -1), vec(0, 0, 1));
    r.uvIndex = 1;
    r.u = 0.5f;
    r.v = 0.25f;
    rgba got;
    weight.getcol(&got, r);
    // The blend is 5 + 10 + 17.5 = 32.5, with the last corner taking the remaining weight 1 - 0.5
    // - 0.25.
    expectRgb(got, ramp.at(0.5f * 10 + 0.25f * 40 + 0.25f * 70));
    // The values are present but there are no rows, so the row count alone must lead to opaque
    // black.
    BorrowedVmap empty(0, 1, 1, values);
    t_weight_gradient none(&ramp.e, &empty);
    none.getcol(&got, r);
    expectRgb(got, rgb(0, 0, 0));
    EXPECT_EQ(got.a, 1.0f);

    t_prevlayer_gradient previous(&ramp.e);
    // got is both the input and the output of the next call. The mean is (30 + 60 + 0) / 3 = 30.
    got = rgba(30, 60, 0, 1); // grey 30
    previous.getcol(&got, r);
    expectRgb(got, ramp.at(30.0f));
    vec_bump b{vec(0, 30, 40), 2.0f}; // length 50
    EXPECT_NEAR(previous.getBump(&b, r), 0.25f, 1e-6f);
    // The curve gives 50 / 90 at length 50, so k is about 0.0111. The vector keeps its direction
    // and ends with length 0.556, and the value shrinks by the same factor.
    float k = (50.0f / 90.0f) / 50.0f;
    expectVec(b.v, vec(0, 30 * k, 40 * k));
    EXPECT_NEAR(b.value, 2.0f * k, 1e-6f);
}

// A constant colour that is not constant for the compiler, with a fixed bump.
class Plain : public Texture {
public:
    Plain(rgba const& c, vec_bump const& b = {vec(0, 0, 0), 0}, float f = 1.0f)
        : colour(c), bump(b), weight(f) {}
    void getcol(rgba* out, RayCore const&) const override { *out = colour; }
    float getBump(vec_bump* out, RayCore const&) const override {
        *out = bump;
        return weight;
    }
    rgba colour;
    vec_bump bump;
    float weight;
};

TEST(LayeredTextures, ModesBlendTheRunningColour) {
    RayCore r = hitRay(vec(0, 0, 0), vec(0, 0, -1), vec(0, 0, 1));
    Plain black(rgba(0, 0, 0, 1)), white(rgba(1, 1, 1, 1)), clear(rgba(0.3f, 0.3f, 0.3f, 0)),
        quarter(rgba(0.25f, 0.25f, 0.25f, 1)), mixed(rgba(0.2f, 0.5f, 0.9f, 0.5f));
    rgb const c0(0.4f, 0.6f, 0.8f);
    struct Case {
        char const* name;
        t_hyb_opacity* layer;
        rgb start, startBelow;
        rgb colour, below;
    };
    // In the normal mode the layer's alpha times its opacity is the weight. Black at one half over
    // white gives 0.5, and the colour below becomes the white that was there before.
    t_hyb_normal normalHalf(&black, nullptr, 0.5f);
    // At full weight the running colour is gone and the negated layer colour remains. The colour
    // below becomes the layer's own, not the earlier running colour.
    t_hyb_substractive subtract(&quarter, nullptr, 1.0f);
    t_hyb_multiplicative multiplyBlack(&white, nullptr, 1.0f), multiplyQuarter(&white, nullptr, 1.0f);
    t_hyb_divide divide(&white, nullptr, 1.0f);
    // The mask works by alpha alone: the grey of the clear input never shows. Alpha 0 brings back
    // the colour below and alpha 1 keeps the running one.
    t_hyb_alpha2 alphaClear(&clear, nullptr, 1.0f), alphaOpaque(&white, nullptr, 1.0f);
    // The running colour is scaled by 1 - 0.5 * (1 - 0.25) = 0.625, so a darker mask or a higher
    // opacity darkens more.
    t_hyb_alpha1 alphaGrey(&quarter, nullptr, 0.5f);
    t_hyb_black blackLayer(&white, nullptr, 1.0f);
    t_hyb_additive add(&mixed, nullptr, 0.5f);
    t_hyb_difference difference(&mixed, nullptr, 1.0f);
    // For red the additive layer then gives (0.2 + 0.4) * 0.25 + 0.4 * 0.75 = 0.45. The difference
    // layer has opacity 1, so its weight is 0.5 and red is |0.2 - 0.4| * 0.5 + 0.4 * 0.5 = 0.3.
    float a = 0.5f * 0.5f; // mixed's alpha times the opacity
    Case cases[] = {
        {"normal, half over white", &normalHalf, rgb(1, 1, 1), rgb(0, 0, 0), rgb(0.5f, 0.5f, 0.5f),
         rgb(1, 1, 1)},
        {"subtractive drops the colour", &subtract, c0, rgb(0, 0, 0), rgb(-0.25f, -0.25f, -0.25f),
         rgb(0.25f, 0.25f, 0.25f)},
        {"multiplicative over black", &multiplyBlack, rgb(0, 0, 0), rgb(0, 0, 0), rgb(0, 0, 0), rgb(0, 0, 0)},
        {"multiplicative over a quarter", &multiplyQuarter, rgb(0.25f, 0.25f, 0.25f), rgb(0, 0, 0),
         rgb(0.5f, 0.5f, 0.5f), rgb(0.25f, 0.25f, 0.25f)},
        {"divide", &divide, rgb(1, 1, 1), rgb(0, 0, 0), rgb(1.0f / 3, 1.0f / 3, 1.0f / 3), rgb(1, 1, 1)},
        {"alpha2 with a clear mask restores the colour below", &alphaClear, c0, rgb(0.1f, 0.2f, 0.3f),
         rgb(0.1f, 0.2f, 0.3f), rgb(0.1f, 0.2f, 0.3f)},
        {"alpha2 with an opaque mask changes nothing", &alphaOpaque, c0, rgb(0.1f, 0.2f, 0.3f), c0,
         rgb(0.1f, 0.2f, 0.3f)},
        {"alpha1 by grey", &alphaGrey, c0, rgb(0, 0, 0), rgb(c0.r * 0.625f, c0.g * 0.625f, c0.b * 0.625f),
         rgb(0, 0, 0)},
        {"black", &blackLayer, c0, rgb(0, 0, 0), rgb(0, 0, 0), c0},
        {"additive", &add, c0, rgb(0, 0, 0),
         rgb((0.2f + c0.r) * a + c0.r * (1 - a), (0.5f + c0.g) * a + c0.g * (1 - a),
             (0.9f + c0.b) * a + c0.b * (1 - a)),
         c0},
        {"difference", &difference, c0, rgb(0, 0, 0),
         rgb(0.2f * 0.5f + c0.r * 0.5f, 0.1f * 0.5f + c0.g * 0.5f, 0.1f * 0.5f + c0.b * 0.5f), c0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh copies for every row, since the layer changes both colours.
        rgb colour = c.start, below = c.startBelow;
        c.layer->layer_modifycol(&colour, &below, r);
        expectRgb(colour, c.colour);
        expectRgb(below, c.below);
    }
}

TEST(LayeredTextures, ModesBlendTheRunningPerturbation) {
    RayCore r = hitRay(vec(0, 0, 0), vec(0, 0, -1), vec(0, 0, 1));
    Plain bumpy(rgba(1, 1, 1, 1), {vec(2, -4, 6), 1.0f}, 0.5f);
    Plain clearMask(rgba(0, 0, 0, 0));
    vec_bump const p{vec(1, 2, 3), 0.5f}, q{vec(-1, -1, -1), 0.0f};
    // With this weight of 0.25 the normal layer gives (1, 2, 3) * 0.75 + (2, -4, 6) * 0.25 =
    // (1.25, 0.5, 3.75) and a value of 0.5 * 0.75 + 0.25 = 0.625.
    float x = 0.5f * 0.5f; // returned weight times opacity
    t_hyb_normal normal(&bumpy, nullptr, 0.5f);
    t_hyb_substractive subtract(&bumpy, nullptr, 0.5f);
    // The vectors multiply by component, (1, 2, 3) with (2, -4, 6) giving (2, -8, 18), but the
    // layer's value is blended in as it is.
    t_hyb_multiplicative multiply(&bumpy, nullptr, 0.5f);
    t_hyb_alpha2 alpha(&clearMask, nullptr, 1.0f);
    t_hyb_black black(&bumpy, nullptr, 1.0f);
    struct Case {
        char const* name;
        t_hyb_opacity* layer;
        vec_bump bump, below;
    } cases[] = {
        {"normal", &normal, {p.v * (1 - x) + vec(2, -4, 6) * x, p.value * (1 - x) + x}, p},
        {"subtractive",
         &subtract,
         {p.v * (1 - x) - vec(2, -4, 6) * x, p.value * (1 - x)},
         {vec(2, -4, 6), 1.0f}},
        {"multiplicative", &multiply, {p.v * (1 - x) + vec(2, -8, 18) * x, p.value * (1 - x) + x}, p},
        {"alpha2 with a clear mask takes the below", &alpha, q, q},
        {"black leaves it", &black, p, p},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from different p and q tells apart a layer that saves the old perturbation
        // below, one that puts its own there and one that takes the perturbation from there.
        vec_bump b = p, below = q;
        c.layer->layer_shift_fast(&b, &below, r);
        expectVec(b.v, c.bump.v);
        EXPECT_NEAR(b.value, c.bump.value, 1e-6f);
        expectVec(below.v, c.below.v);
        EXPECT_NEAR(below.value, c.below.value, 1e-6f);
    }
}

TEST(LayeredTextures, StackAppliesItsLayersInOrder) {
    RayCore r = hitRay(vec(0, 0, 0), vec(0, 0, -1), vec(0, 0, 1));
    t_hybrid empty(rgba(0.2f, 0.4f, 0.6f, 0.7f));
    rgba got;
    empty.getcol(&got, r);
    expectRgb(got, rgb(0.2f, 0.4f, 0.6f));
    EXPECT_EQ(got.a, 0.7f);
    // The nines must be cleared: a stack without layers resets the perturbation to zero and
    // returns full weight.
    vec_bump b{vec(9, 9, 9), 9};
    EXPECT_EQ(empty.getBump(&b, r), 1.0f);
    expectVec(b.v, vec(0, 0, 0));
    EXPECT_EQ(b.value, 0.0f);

    // White base; a half-opaque black normal layer; then a previous-layer gradient in a normal
    // layer reads the grey below (0.5) and maps it through its curve.
    Envelope4 curve;
    keys(curve, 0, {{0.0f, 0.0f}, {1.0f, 2.0f}});
    keys(curve, 1, {{0.0f, 0.0f}, {1.0f, 2.0f}});
    keys(curve, 2, {{0.0f, 0.0f}, {1.0f, 2.0f}});
    Plain black(rgba(0, 0, 0, 1), {vec(0, 0, 0), 0}, 1.0f);
    t_prevlayer_gradient previous(&curve);
    // The base's alpha of 0.9 comes out at the end, so the layers blend colour alone.
    t_hybrid stack(rgba(1, 1, 1, 0.9f));
    t_hyb_normal first(&black, nullptr, 0.5f), second(&previous, nullptr, 1.0f);
    t_hyb_alpha2 third(&black, nullptr, 1.0f); // opaque mask: no change
    // The order of appending is the order of blending: white 1 is halved to 0.5 by the first
    // layer, doubled to 1 by the gradient's curve, and kept by the opaque mask.
    stack.append(&first);
    stack.append(&second);
    stack.append(&third);
    stack.getcol(&got, r);
    expectRgb(got, rgb(1.0f, 1.0f, 1.0f)); // the curve doubles 0.5
    EXPECT_EQ(got.a, 0.9f);
    EXPECT_EQ(stack.usesMapping(), 0);

    // A layer by itself lies over its next texture.
    Plain under(rgba(1, 1, 1, 0.4f));
    // The second argument is the texture underneath, which the other tests leave null because they
    // supply the running colour themselves. The result is 1 * 0.75 + 0 * 0.25 = 0.75, with the
    // alpha of the texture underneath.
    t_hyb_normal alone(&black, &under, 0.25f);
    alone.getcol(&got, r);
    expectRgb(got, rgb(0.75f, 0.75f, 0.75f));
    EXPECT_EQ(got.a, 0.4f);
}

} // namespace
