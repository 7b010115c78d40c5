/*
 * Checks textures that wrap, combine or mask other textures, and the measures of bitmap textures,
 * against values worked out by hand or by a direct formula. Small probe textures with a known
 * colour, bump and mapping bits stand at the inputs, so what comes out shows the arithmetic of the
 * wrapper alone. A test usually builds a ray with hitRay, sets the fields the texture reads, calls
 * getcol or getBump, and compares through expectRgba or expectVec. Tables of cases carry a name or
 * an angle into SCOPED_TRACE so that a failing row can be told from the others.
 */
#include "shading/texture_filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "bitmap/bitmap_types.h"
#include "core/multi_allocator.h"
#include "shading/mapping_kinds.h"
#include "shading/shader_compile_context.h"
#include "shading/test_support/hit_ray.h"
#include "shading/texture_bitmap.h"
#include "shading/tone_mapper.h"
#include "scene/shape_instance.h"

namespace {

// A fixed colour at points and hits, a fixed bump, chosen bits and power.
class Probe : public Texture {
public:
    // The defaults describe an input with a flat bump, a return of 1 and no mapping bits, so tests
    // about colour can give the colour alone.
    Probe(rgba const& c, vec_bump const& b = {vec(0, 0, 0), 0.0f}, float f = 1.0f, int bits = 0)
        : colour(c), bump(b), returned(f), uses(bits) {}
    void getcol(rgba* out, vec const&) const override { *out = colour; }
    void getcol(rgba* out, RayCore const&) const override { *out = colour; }
    float getBump(vec_bump* out, RayCore const&) const override {
        *out = bump;
        return returned;
    }
    int usesMapping() const override { return uses; }
    rgba colour;
    vec_bump bump;
    float returned;
    int uses;
};

// The hit it sees: (P, 1) at a hit; its direction in the ray form of a second probe.
class SeesPoint : public Texture {
public:
    void getcol(rgba* out, RayCore const& r) const override {
        *out = rgba(r.hitPoint.x, r.hitPoint.y, r.hitPoint.z, 1);
    }
    // The output is also an input here: the caller has to hand over an initialised perturbation,
    // since the normal is added to it and the value is left as it was.
    float getBump(vec_bump* out, RayCore const& r) const override {
        // Adds the local smooth normal to the perturbation it is handed.
        out->v += r.N;
        return 0.5f;
    }
};
class SeesDirection : public Texture {
public:
    void getcol(rgba* out, RayCore const& r) const override {
        *out = rgba(r.direction.x, r.direction.y, r.direction.z, 1);
    }
};

// Runs each combiner through both forms of getcol and expects the same colour from the ray form
// and the point form, as the probes answer both alike.
TEST(TextureFilters, CombineTheirInputsAsComputedDirectly) {
    rgba const c(0.2f, 0.4f, 0.8f, 0.5f), d(0.5f, 0.25f, 1.0f, 0.6f);
    // The grey inputs opaque and clear differ in alpha alone, so the two alpha filter cases built
    // on them show that the result depends on alpha and not on the input's colour.
    Probe a(c), b(d), white(rgba(1, 1, 1, 1)), black(rgba(0, 0, 0, 0)), opaque(rgba(0.3f, 0.3f, 0.3f, 1)),
        clear(rgba(0.3f, 0.3f, 0.3f, 0)), half(rgba(0.5f, 0.5f, 0.5f, 1));
    Probe const* orIn[] = {&a, &b};
    Probe const* orAtThreshold[] = {&half, &half};
    TextureTextureFilter multiply(&a, &b);
    TextureLinearCombineTexture<TextureCombineMultiplyInverted> inverted(&a, &b), invertedWhite(&a, &white);
    TextureLinearCombineTexture<TextureCombineMultiplyAndAddInverted> addInverted(&a, &b);
    TextureFilterMultiplyAndAddInverted addInvertedBlack(&a, &black);
    TextureFilterColor colour(&a, rgb(2, 0.5f, 0));
    // The filter goes from its first number at alpha 0 to its second at alpha 1. For toGrey the
    // input alpha is 0.5, giving 0.25 + 0.5 * (0.75 - 0.25) = 0.5 in all three colour channels,
    // with an output alpha of 1.
    TextureFilterAlpha toGrey(&a, 0.25f, 0.75f), opaqueToBlack(&opaque, 1, 0), clearToWhite(&clear, 1, 0);
    TextureNegativeFilter negative(&a);
    TextureNegativeFilter twice(&negative);
    TextureMix2 mix(&a, &b);
    TextureFilterAlphaWithTransparency transparency(&a, &b, AlphaFilterData(0.25f, 0.75f), 0.5f);
    TextureLogicOr logicOr(reinterpret_cast<Texture const* const*>(orIn), 2, 0.5f);
    TextureLogicOr atThreshold(reinterpret_cast<Texture const* const*>(orAtThreshold), 2, 0.5f);
    // The largest channel among the inputs that logicOr is tested on is 1.0 and their alphas stay
    // at or below 0.6. Raising the threshold from 0.5 to 0.9 on the same two inputs turns the
    // answer from white to black, while atThreshold shows that a value equal to the threshold does
    // not pass.
    TextureLogicOr none(reinterpret_cast<Texture const* const*>(orIn), 2, 0.9f);
    // With c.a = 0.5 this is 0.5. The expected red is then (0.5 * 0.5 - 1) * 0.5 + 1 = 0.625, a
    // blend from white towards the halved second input, and the expected alpha is 0.5 * 0.5 * 0.6
    // = 0.15.
    float tb = 0.5f * c.a + 0.25f; // the transparency record at the first input's alpha
    struct Case {
        char const* name;
        Texture const* t;
        rgba expected;
    } cases[] = {
        {"multiply", &multiply, {c.r * d.r, c.g * d.g, c.b * d.b, c.a * d.a}},
        {"multiply inverted", &inverted, {c.r * (1 - d.r), c.g * (1 - d.g), c.b * (1 - d.b), c.a * d.a}},
        {"multiply inverted by white", &invertedWhite, {0, 0, 0, c.a}},
        {"multiply and add inverted",
         &addInverted,
         {c.r * d.r + 1 - d.r, c.g * d.g + 1 - d.g, c.b * d.b + 1 - d.b, c.a}},
        {"multiply and add inverted by black", &addInvertedBlack, {1, 1, 1, c.a}},
        {"colour filter", &colour, {c.r * 2, c.g * 0.5f, 0, c.a}},
        {"alpha to grey", &toGrey, {0.5f, 0.5f, 0.5f, 1}},
        {"opaque to black", &opaqueToBlack, {0, 0, 0, 1}},
        {"transparent to white", &clearToWhite, {1, 1, 1, 1}},
        {"negative", &negative, {1 - c.r, 1 - c.g, 1 - c.b, c.a}},
        {"negative twice", &twice, c},
        {"mix of two", &mix, c},
        {"alpha with transparency",
         &transparency,
         {(d.r * 0.5f - 1) * tb + 1, (d.g * 0.5f - 1) * tb + 1, (d.b * 0.5f - 1) * tb + 1, tb * 0.5f * d.a}},
        {"or above threshold", &logicOr, {1, 1, 1, 1}},
        {"or exactly at threshold", &atThreshold, {0, 0, 0, 1}},
        {"or none above", &none, {0, 0, 0, 1}},
    };
    RayCore r = hitRay();
    for (Case const& k : cases) {
        SCOPED_TRACE(k.name);
        // No case expects a 9, so a channel that the texture fails to write shows up as a
        // mismatch. The value is set again before the point form, or the first result could hide a
        // missing write in the second.
        rgba got(9, 9, 9, 9);
        k.t->getcol(&got, r);
        expectRgba(got, k.expected);
        got = rgba(9, 9, 9, 9);
        k.t->getcol(&got, vec(1, 2, 3));
        expectRgba(got, k.expected);
    }
}

// Covers what the combiners report besides colour: perturbations add up, mapping bits are joined
// by or, and power is averaged or weighted.
TEST(TextureFilters, BumpsBitsAndPowerOfTheCombiners) {
    Probe a(rgba(0.3f, 0.6f, 0.9f, 1), {vec(1, 2, 3), 0.25f}, 0.75f, 0x41);
    Probe b(rgba(0.1f, 0.1f, 0.1f, 1), {vec(-1, 0.5f, 0), 0.5f}, 0.1f, 0x06);
    TextureMix2 mix(&a, &b);
    RayCore r = hitRay();
    vec_bump got;
    // The inputs return 0.75 and 0.1 and the result is 0.75, so the returned weights are not
    // summed, unlike the vectors, (1, 2, 3) + (-1, 0.5, 0) = (0, 2.5, 3), and the values, 0.25 +
    // 0.5.
    EXPECT_EQ(mix.getBump(&got, r), 0.75f);
    expectVec(got.v, vec(0, 2.5f, 3));
    EXPECT_EQ(got.value, 0.75f);
    EXPECT_EQ(mix.usesMapping(), 0x47);

    Probe flat(rgba(0, 0, 0, 1), {vec(0, 0, 0), 0.0f}, 0.5f);
    // The negative flips the vector's sign but takes the value from 1: a value of 0 becomes 1 and
    // 0.25 becomes 0.75. The input's return passes through unchanged.
    TextureNegativeFilter negative(&flat), negativeA(&a);
    EXPECT_EQ(negative.getBump(&got, r), 0.5f);
    expectVec(got.v, vec(0, 0, 0));
    EXPECT_EQ(got.value, 1.0f);
    negativeA.getBump(&got, r);
    expectVec(got.v, vec(-1, -2, -3));
    EXPECT_EQ(got.value, 0.75f);

    // The third entry is itself a combiner, so a and b count twice in the sum: y is 2 + 0.5 + 2.5
    // = 5 and z is 3 + 0 + 3 = 6.
    Texture const* three[] = {&a, &b, &mix};
    TextureLogicOr many(three, 3, 0.5f);
    EXPECT_EQ(many.getBump(&got, r), 0.75f);
    expectVec(got.v, vec(0, 5, 6));
    EXPECT_EQ(many.usesMapping(), 0x47);

    // Power: the input's, weighted by the filter.
    TextureColor grey(rgba(0.6f, 0.6f, 0.6f, 1)), dim(rgba(0.2f, 0.2f, 0.2f, 1));
    // The filter counts by its mean, (0.5 + 1 + 0) / 3 = 0.5, which takes the grey input's 0.6
    // down to 0.3.
    TextureFilterColor half(&grey, rgb(0.5f, 1.0f, 0.0f));
    TextureMix2 pair(&grey, &dim);
    Texture const* greys[] = {&grey, &dim, &dim};
    TextureLogicOr trio(greys, 3, 0.5f);
    TextureNormalSpotCone cone(&grey, 0.3f, 1.0471976f); // soft end 60 degrees: cosine 1/2
    EXPECT_NEAR(half.power(), 0.6f * 0.5f, 1e-6f);
    EXPECT_NEAR(pair.power(), 0.4f, 1e-6f);
    EXPECT_NEAR(trio.power(), (0.6f + 0.2f + 0.2f) / 3.0f, 1e-6f);
    // The expected power is a quarter of the input's 0.6, that is 0.15, for a soft end whose
    // cosine is one half.
    EXPECT_NEAR(cone.power(), 0.6f * 0.5f * 0.5f, 1e-6f);
}

// cloneMultiplier returns a new texture with the multiplier worked in, or null when the texture
// has nowhere to put it, so a caller has to test the result before using it.
TEST(TextureFilters, MultipliersFoldIntoWhatCanTakeThem) {
    MultiByteAllocator arena(1 << 12, 1 << 10, 8);
    MShaderCompileContext ctx(&arena);
    TextureColor constant(rgba(0.5f, 0.5f, 0.5f, 0.25f));
    Probe varying(rgba(0.2f, 0.4f, 0.6f, 1));
    // Three different factors, one of them zero, show a channel that is mixed up with another or
    // skipped.
    rgb const m(2, 4, 0);
    RayCore r = hitRay();

    TextureFilterColor filter(&varying, rgb(1, 0.5f, 2));
    Texture* f = filter.cloneMultiplier(ctx, m);
    ASSERT_NE(f, nullptr);
    rgba got;
    f->getcol(&got, r);
    // The clone joins the two filters by channel: green is 0.4 * 0.5 * 4 = 0.8, and blue is 0
    // because the multiplier's zero wins over the filter's 2. Alpha is not multiplied.
    expectRgba(got, rgba(0.2f * 2, 0.4f * 2, 0, 1));
    filter.getcol(&got, r); // the source is unchanged
    expectRgba(got, rgba(0.2f, 0.2f, 1.2f, 1));

    // The product folds the multiplier into its constant input, whichever it is.
    TextureTextureFilter constantFirst(&constant, &varying), constantSecond(&varying, &constant);
    // Both orders must give the same colour, so the search for a constant input has to look at
    // either side. The alpha of 0.25 is the plain product 0.25 * 1, untouched by the multiplier.
    for (TextureTextureFilter* t : {&constantFirst, &constantSecond}) {
        Texture* c = t->cloneMultiplier(ctx, m);
        ASSERT_NE(c, nullptr);
        c->getcol(&got, r);
        expectRgba(got, rgba(0.2f * 0.5f * 2, 0.4f * 0.5f * 4, 0, 0.25f));
    }
    // With two varying inputs there is no constant to absorb the multiplier, and the result is
    // null.
    TextureTextureFilter neither(&varying, &varying);
    EXPECT_EQ(neither.cloneMultiplier(ctx, m), nullptr);
    // A constant input does not help a negative, because scaling the input is not the same as
    // scaling the result: with an input of 0.5 and a factor of 2, 2 * (1 - 0.5) is 1 but 1 - 2 *
    // 0.5 is 0.
    TextureNegativeFilter negative(&constant);
    EXPECT_EQ(negative.cloneMultiplier(ctx, m), nullptr);
}

// Unpolarised reflectance from Snell's law and the two Fresnel amplitudes, for light going from a
// medium of index n1 into one of index n2 at incidence angle i.
double fresnelDirect(double n1, double n2, double i) {
    double s = n1 / n2 * std::sin(i);
    // Beyond the critical angle there is no refracted ray and all light is reflected. Returning
    // here also keeps asin within its domain. From index 1.5 into 1 this begins at about 41.8
    // degrees.
    if (s >= 1.0) return 1.0;
    double t = std::asin(s);
    double rs = (n1 * std::cos(i) - n2 * std::cos(t)) / (n1 * std::cos(i) + n2 * std::cos(t));
    double rp = (n2 * std::cos(i) - n1 * std::cos(t)) / (n2 * std::cos(i) + n1 * std::cos(t));
    return (rs * rs + rp * rp) / 2.0;
}

TEST(TextureFilters, FresnelWeightFollowsTheFresnelEquations) {
    struct Case {
        double angle; // incidence, degrees
        // Rows that start inside stop at 40 degrees, just short of total reflection, where 1.5 *
        // sin 40 is about 0.96 and the curve is steep.
        bool fromInside;
    } cases[] = {{0, false}, {30, false}, {60, false}, {85, false}, {0, true}, {20, true}, {40, true}};
    for (Case const& c : cases) {
        // Adding 1000 keeps rows with the same angle apart in the trace: 0 is head-on from
        // outside, 1000 is head-on from inside.
        SCOPED_TRACE(c.angle + (c.fromInside ? 1000 : 0));
        double i = c.angle * 3.14159265358979 / 180.0;
        vec D(float(std::sin(i)), 0.0f, float(-std::cos(i)));
        // The side is told by the sign of D.N alone. The ray goes down, so a normal along +Z gives
        // -cos i, entering the medium, and a normal along -Z gives +cos i, leaving it.
        vec N = c.fromInside ? vec(0, 0, -1) : vec(0, 0, 1);
        double expected = c.fromInside ? fresnelDirect(1.5, 1.0, i) : fresnelDirect(1.0, 1.5, i);
        EXPECT_NEAR(TextureFresnel::reflectance(dot(D, N), 1.5f), expected, 2e-6);
    }
    // Head-on the two amplitudes agree in size and the formula reduces to ((1.5 - 1) / (1.5 +
    // 1))^2 = 0.04.
    EXPECT_NEAR(TextureFresnel::reflectance(-1.0f, 1.5f), 0.04f, 1e-7f);

    // Through the texture: F scale + offset times the input; total internal reflection leaves the
    // offset; a point without a ray is the offset alone.
    Probe in(rgba(0.5f, 1.0f, 0.25f, 0.8f));
    TextureFresnel fresnel(&in, 2.0f, 0.1f, 1.5f);
    rgba got;
    fresnel.getcol(&got, hitRay(vec(0, 0, 0), vec(0, 0, -1), vec(0, 0, 1)));
    // The weight is 0.04 * 2 + 0.1 = 0.18. It multiplies the colour channels, while alpha stays
    // the input's 0.8.
    float x = 0.04f * 2.0f + 0.1f;
    expectRgba(got, rgba(0.5f * x, x, 0.25f * x, 0.8f));
    // Here D.N is about +0.1, so the ray leaves the medium at roughly 84 degrees, well past the
    // critical angle, and the weight is the bare offset of 0.1.
    vec grazing = normalized(vec(1, 0, -0.1f));
    fresnel.getcol(&got, hitRay(vec(0, 0, 0), grazing, vec(0, 0, -1)));
    expectRgba(got, rgba(0.5f * 0.1f, 0.1f, 0.25f * 0.1f, 0.8f));
    // Without a ray the input is not part of the result: the colour is the offset itself and alpha
    // is 1 instead of the input's 0.8.
    fresnel.getcol(&got, vec(1, 2, 3));
    expectRgba(got, rgba(0.1f, 0.1f, 0.1f, 1));
}

TEST(TextureFilters, SpotConeMasksOutsideItsSoftEnd) {
    Probe in(rgba(0.5f, 0.6f, 0.7f, 0.9f));
    float const soft = 0.5f; // radians
    // The second cone has no input, in which case white stands in for the input's colour inside
    // the cone.
    TextureNormalSpotCone cone(&in, 0.2f, soft), bare(nullptr, 0.2f, soft);
    struct Case {
        float angle; // between the ray and the emitter's normal
        bool inside;
    } cases[] = {{0.0f, true}, {0.45f, true}, {0.55f, false}, {1.5f, false}, {3.14159265f - 0.3f, true}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.angle);
        RayCore r = hitRay(vec(0, 0, 0), vec(std::sin(c.angle), 0, std::cos(c.angle)), vec(0, 0, 1));
        rgba got;
        cone.getcol(&got, r);
        expectRgba(got, c.inside ? in.colour : rgba(0, 0, 0, 0));
        bare.getcol(&got, r);
        expectRgba(got, c.inside ? rgba(1, 1, 1, 1) : rgba(0, 0, 0, 0));
    }
    rgba got;
    // A bare point has no direction to test against the cone, so the input comes through unmasked.
    cone.getcol(&got, vec(0, 0, 1));
    expectRgba(got, in.colour);
    // cosSpot holds the cosine of the first angle, not that of the soft end which decides the
    // mask.
    EXPECT_NEAR(cone.cosSpot, std::cos(0.2f), 1e-7f);
}

// The filter applies the inverse of the tone mapper. The first check maps the result forward and
// must arrive at the input colour; the second compares it with a direct call of unmap.
TEST(TextureFilters, InputToneMapperTakesTheColourBack) {
    tm_gamma_alpha gamma(2.0f, 1.0f);
    Probe in(rgba(0.25f, 0.5f, 0.81f, 1.0f));
    TextureInputToneMapper t(&in, &gamma);
    rgba got;
    t.getcol(&got, hitRay());
    // map and unmap change their argument in place, so each check works on a copy and got stays
    // intact for the last comparison.
    rgba mapped = got;
    gamma.map(&mapped); // mapping the result gives the authored colour
    expectRgba(mapped, in.colour, 1e-6f);
    rgba direct = in.colour;
    gamma.unmap(&direct);
    expectRgba(got, direct);
}

// Builds a world space hit from known local values, then expects the filter to hand exactly those
// local values to its input.
TEST(TextureFilters, InstanceFilterEvaluatesInTheInstanceFrame) {
    // An instance turned 90 degrees about Z, scaled (2, 1, 0.5) and moved to (10, 0, 0).
    OsetRenderInfo place;
    place.position = vec(10, 0, 0);
    place.scale = vec(2, 1, 0.5f);
    place.axes = axis::identity();
    // The rows are the images of the local axes: local X points along world Y and local Y along
    // world -X. Three different scale factors make a swapped axis visible.
    place.axes.r[0] = vec(0, 1, 0);
    place.axes.r[1] = vec(-1, 0, 0);
    vec const local(0.5f, 2.0f, -4.0f);
    vec const localNormal = normalized(vec(1, 1, 1));
    RayCore r = hitRay(place.toWorld_point(local), vec(0, 0, -1), place.toWorld_normal(localNormal));
    // The filter is given nothing but its input, so the placement it undoes has to come from the
    // ray.
    r.instance = place;
    r.flags = 0x200 | 0x40 | RAYF_INSTANCE;

    SeesPoint probe;
    TextureShapeNodeFilter filter(&probe);
    rgba got;
    filter.getcol(&got, r);
    expectRgba(got, rgba(local.x, local.y, local.z, 1), 1e-5f);

    // The perturbation goes into the frame, the input adds its local normal, and the sum comes back.
    vec_bump bump{vec(0, 0, 0), 0.0f};
    // The filter returns 1 although its input returns 0.5, so the input's weight is not passed on.
    EXPECT_EQ(filter.getBump(&bump, r), 1.0f);
    // On the way back the vector is multiplied by the scale component by component, then turned.
    // It is neither moved nor brought back to unit length.
    vec back(localNormal.x * place.scale.x, localNormal.y * place.scale.y, localNormal.z * place.scale.z);
    expectVec(bump.v, back * place.axes);

    // The transform itself: direction and differentials are taken out of the placement.
    RayCore in = r, out = r;
    in.flags = out.flags = RAYF_DIFFERENTIALS;
    // Subtracting the position removes the translation, which leaves the scaled and turned vector.
    // The same trick builds dPdx below, whose length of 3 must survive the way back.
    in.direction = place.toWorld_point(vec(1, 0, 0)) - place.position;
    in.rd.dPdx = place.toWorld_point(vec(0, 3, 0)) - place.position;
    m_node_filter::transform(in, out);
    expectVec(out.direction, vec(1, 0, 0));
    expectVec(out.rd.dPdx, vec(0, 3, 0));
    expectVec(out.Ns, localNormal);
    // Takes all three normals through the frame and back. The loop compares each with r.Ns, which
    // works because the ray is built from a single normal.
    bignorm n{{r.Ng, r.N, r.Ns}};
    place.toLocal_normal(&n);
    place.toWorld_normal(&n);
    for (vec const& v : n.n)
        expectVec(v, r.Ns);
}

// A shape that reports a fixed triangle and, optionally, an instance node.
class FixedShape : public Shape {
public:
    // Nothing is traced against this shape: the tests place it in hitShape themselves, and the
    // textures ask it for its corners or its node.
    void collide(OctTravers*) const override {}
    int id() const override { return 97; }
    int copySelfSize() const override { return 0; }
    void getVertices(RayCore const&, vec* corners) const override {
        corners[0] = c[0];
        corners[1] = c[1];
        corners[2] = c[2];
    }
    InstanceNode* getNode() const override { return node; }
    vec c[3] = {vec(0, 0, 0), vec(4, 0, 0), vec(0, 4, 0)};
    InstanceNode* node = nullptr;
};

TEST(TextureFilters, InstanceColourMultipliesWhenTheInstanceCarriesOne) {
    Probe in(rgba(0.5f, 0.5f, 1.0f, 1.0f));
    TextureColor tint(rgba(1.0f, 0.5f, 0.25f, 0.5f));
    Texture const* tintRecord = &tint;
    InstanceNode withTint{}, without{};
    // The slot holds the address of a pointer to the texture, not the texture's own address, so
    // tintRecord must live as long as the node is used.
    withTint.extras[1] = &tintRecord;
    FixedShape plain, tinted, untinted;
    tinted.node = &withTint;
    untinted.node = &without;
    TextureShapeNodeExtrasColorFilter t(&in);
    EXPECT_EQ(t.usesMapping(), USES_MAPPING_UV);
    struct Case {
        Shape* shape;
        // The three shapes cover no node at all, a node with an empty slot, and a node with a
        // colour. The first two leave the input alone; the last multiplies all four channels,
        // alpha included: 1 * 0.5 = 0.5.
        rgba expected;
    } cases[] = {{&plain, in.colour}, {&untinted, in.colour}, {&tinted, rgba(0.5f, 0.25f, 0.25f, 0.5f)}};
    for (Case const& c : cases) {
        RayCore r = hitRay();
        r.hitShape = c.shape;
        rgba got;
        t.getcol(&got, r);
        expectRgba(got, c.expected);
    }
}

TEST(TextureFilters, RotatorLooksUpTheTurnedDirectionAndRestoresTheRay) {
    SeesDirection probe;
    axis frame = axis::identity();
    frame.r[0] = vec(0, 0, 1); // X row along +Z
    frame.r[2] = vec(-1, 0, 0);
    // Looking up means taking the dot product with each row of the frame: (0.6, 0, 0.8) becomes
    // (0.8, 0, -0.6), and the filter then doubles red to 1.6.
    TextureRevDirRotatorWithFilter plain(&probe, rgb(2, 1, 1), frame, nullptr);
    RayCore r = hitRay(vec(0, 0, 0), vec(0.6f, 0, 0.8f));
    // A recognisable non-null value, compared as an address and not followed by the test, to show
    // that leaf is the same after the lookup as before it.
    r.leaf = reinterpret_cast<OctElement*>(&r);
    rgba got;
    plain.getcol(&got, r);
    expectRgba(got, rgba(0.8f * 2, 0, -0.6f, 1));
    expectVec(r.direction, vec(0.6f, 0, 0.8f));
    EXPECT_EQ(r.leaf, reinterpret_cast<OctElement*>(&r));

    // A single heading key turns the frame by that rotation at any time.
    struct {
        int32_t count;
        vec keys[1];
    } keyRecord{1, {vec(0.7f, 0.2f, -0.4f)}};
    TextureRevDirRotatorWithFilter turned(&probe, rgb(1, 1, 1), frame,
                                          reinterpret_cast<TextureRotationKeys const*>(&keyRecord));
    turned.getcol(&got, r);
    axis turn;
    HPBrad2axis(0.7f, 0.2f, -0.4f, &turn);
    // The key's rotation stands to the right of the frame. Matrix products depend on their order,
    // so swapping the two would describe another turn.
    vec expected = toLocal(frame * turn, r.direction);
    expectRgba(got, rgba(expected.x, expected.y, expected.z, 1));
}

// Line width and fade are measured in footprints, so the drawn line follows the pixel size and not
// the triangle's size.
TEST(TextureFilters, WireShowsTheEdgesByFootprint) {
    rgba const wire(1, 0, 0, 1), fill(0, 0, 1, 0.5f);
    // The third argument is the line's width and the fourth the length of its fade: thin is all
    // fade over two footprints, wide is a hard line of one.
    t_uv_wire thin(wire, fill, 0.0f, 2.0f), wide(wire, fill, 1.0f, 0.0f);
    // The alpha bit appears because the fill is half transparent; with two opaque colours no bit
    // is set.
    EXPECT_EQ(thin.usesMapping(), USES_MAPPING_ALPHA);
    EXPECT_EQ(t_uv_wire(wire, wire, 1, 1).usesMapping(), 0);
    FixedShape tri; // corners (0,0,0), (4,0,0), (0,4,0)
    // One pixel step is 0.1 along x and y: the footprint q is half of it.
    auto at = [&](vec const& P, bool differentials, vec const& D) {
        RayCore r = hitRay(P, D, vec(0, 0, 1));
        r.hitShape = &tri;
        r.rd.dPdx = vec(0.1f, 0, 0);
        r.rd.dPdy = vec(0, 0.1f, 0);
        // The differentials are filled in either way, so the row without the flag shows that the
        // flag decides: a point right on the edge still gets the fill.
        r.flags = differentials ? uint32_t(RAYF_DIFFERENTIALS) : 0u;
        return r;
    };
    struct Case {
        char const* name;
        t_uv_wire const* t;
        vec P;
        bool differentials;
        rgba expected;
        // The oblique rows expect the same colours as the head-on ones, so the ray's slant must
        // not widen the line.
        vec D = vec(0, 0, -1); // head-on unless stated
    } cases[] = {
        {"on an edge", &thin, vec(1, 0, 0), true, wire},
        {"on an edge, seen obliquely", &thin, vec(1, 0, 0), true, wire, normalized(vec(0.6f, 0, -0.8f))},
        {"one footprint off, seen obliquely", &thin, vec(1, 0.05f, 0), true, rgba(0.5f, 0, 0.5f, 0.75f),
         normalized(vec(0.6f, 0, -0.8f))},
        {"far inside", &thin, vec(1, 1, 0), true, fill},
        {"one footprint off, halfway through the fade", &thin, vec(1, 0.05f, 0), true,
         rgba(0.5f, 0, 0.5f, 0.75f)},
        {"no differentials", &thin, vec(1, 0, 0), false, fill},
        {"within the line width", &wide, vec(1, 0.04f, 0), true, wire},
        {"beyond the line width without fade", &wide, vec(1, 0.06f, 0), true, fill},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        rgba got;
        c.t->getcol(&got, at(c.P, c.differentials, c.D));
        expectRgba(got, c.expected, 1e-5f);
    }
}

TEST(TextureBitmapMeasures, PowerIsTheImageMeanAndAlphaSetsItsBit) {
    m_rect planar(0, 0, vec(1, 0, 0), vec(0, 1, 0), vec(1, 0, 0), vec(0, 1, 0), vec(0, 0, 0));
    BitmapFloatRGB opaque;
    opaque.alloc(4, 3);
    double sum = 0.0;
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++) {
            rgb c(0.1f * float(x), 0.2f * float(y), 0.05f * float(x * y));
            opaque.putcol(x, y, c);
            // The reference sums in double, giving every texel the mean of its channels and an
            // equal share; dividing by 4 * 3 = 12 yields the image mean.
            sum += (double(c.r) + c.g + c.b) / 3.0;
        }
    TextureBitmap t(&planar, &opaque);
    EXPECT_NEAR(t.power(), sum / 12.0, 1e-6);
    EXPECT_EQ(t.usesMapping(), 0x41);

    BitmapCharRGBA withAlpha;
    withAlpha.alloc(2, 2);
    withAlpha.putcol(0, 0, rgba(1, 1, 1, 1));
    withAlpha.putcol(1, 0, rgba(1, 0, 0, 1));
    withAlpha.putcol(0, 1, rgba(0, 0, 0, 1));
    // This texel has alpha 0 yet counts in full below, where the mean is (1 + 1/3 + 0 + 1/3) / 4,
    // about 0.417. Power is therefore not weighted by alpha.
    withAlpha.putcol(1, 1, rgba(0, 0, 1, 0));
    TextureBitmapLod lod(&planar, &withAlpha, AnisotropicBitmapFilterOptions{});
    EXPECT_NEAR(lod.power(), (1.0 + 1.0 / 3.0 + 0.0 + 1.0 / 3.0) / 4.0, 1e-6);
    // Compared with the opaque bitmap's 0x41, the alpha channel adds the bit 0x10.
    EXPECT_EQ(lod.usesMapping(), 0x51);
}

} // namespace
