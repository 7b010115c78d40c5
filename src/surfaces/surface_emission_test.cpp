#include "surfaces/surface_emission.h"

#include <gtest/gtest.h>

#include <cmath>

#include "bitmap/bitmap.h"
#include "lights/shape_lights.h"
#include "shapes/ray_root.h"
#include "scene/object_holder.h"
#include "shapes/p_ver.h"
#include "shapes/shape.h"
#include "surfaces/test_support/surface_scene.h"

using namespace surftest;

namespace {

constexpr float deg = 3.14159265f / 180.0f;

// An emitting plane z = 0 (normal +z) seen from a camera ray above or below it.
struct EmitterScene {
    explicit EmitterScene(int twoSided) : texture(rgba(0.8f, 2.0f, 5.0f, 1.0f)), emitter(0x8000) {
        emitter.init(0.0f, &texture, twoSided);
        object = scene.plane(vec(0, 0, 0), vec(0, 0, 1), &emitter);
    }
    rgb seenFrom(float z, uint32_t flags = RAYF_NEW_RAY) {
        return scene.trace(vec(0.5f, 0.25f, z), vec(0, 0, z > 0 ? -1.0f : 1.0f), 1.0f, flags);
    }
    TestScene scene;
    ConstTexture texture;
    SurfaceLightEmission emitter;
    ShapeObject* object;
};

TEST(Emission, SeenDirectlyShowsItsEmission) {
    struct Case {
        int twoSided;
        float z;
        uint32_t flags;
        bool lit;
    } cases[] = {
        {0, 3.0f, RAYF_NEW_RAY, true},                       // from the front
        {0, -3.0f, RAYF_NEW_RAY, false},                     // one-sided, from behind
        {1, -3.0f, RAYF_NEW_RAY, true},                      // two-sided, from behind
        {1, 3.0f, RAYF_NEW_RAY | RAYF_SPECULAR_PATH, false}, // gathering through a mirror
    };
    for (Case const& c : cases) {
        EmitterScene e(c.twoSided);
        rgb got = e.seenFrom(c.z, c.flags);
        EXPECT_TRUE(near(got, c.lit ? rgb(0.8f, 2.0f, 5.0f) : rgb(0, 0, 0), 0.0f))
            << c.twoSided << " " << c.z;
    }
    EmitterScene e(0);
    EXPECT_EQ(e.emitter.usesMap(nullptr), USES_EMISSION);
    EXPECT_EQ(e.emitter.isLight()->texture, &e.texture);
    // The multi-channel sample files the emission as luminosity, alpha 1.
    Ray r = e.scene.ray(vec(0, 0, 3), vec(0, 0, -1));
    RgbMulti m = colourSample();
    m.addChannel(mbc_luminosity);
    r.tracecol(m);
    EXPECT_TRUE(near(m.c[mbc_rgb], rgb(0.8f, 2.0f, 5.0f), 0.0f));
    EXPECT_TRUE(near(m.c[mbc_luminosity], rgb(0.8f, 2.0f, 5.0f), 0.0f));
    EXPECT_EQ(m.alpha, 1.0f);
}

class PickedShape : public Shape {
public:
    void collide(OctTravers*) const override {}
    int id() const override { return 0; }
    int copySelfSize() const override { return sizeof(*this); }
    float pathPickChance(p_ver const* v) const override {
        asked = v->ray.origin;
        return chance;
    }
    float chance = 0.0f;
    mutable vec asked{0, 0, 0};
};

// A ray that a surface drew as one of its samples sees the emission weighted by the balance
// A / (N p + A) of the two ways of reaching that point: A the count-weighted density per solid
// angle of the sample's direction, N p the shape light's own, its count for the record's quality
// times its density of picking the point, turned into a density per solid angle. Rays that are
// no such sample see the whole emission, except gathering rays, whose receivers leave the
// emitters' direct light to the shape lights.
TEST(Emission, SampledHitsAreBalancedAgainstTheShapeLight) {
    enum Link { none, sample, gather, unmarked, unmarkedGather };
    struct Case {
        const char* what;
        Link link;
        bool light, surfaced;
        int twoSided;
        float density, distance, cosine, chance, power;
        int samples;
        float quality, expected;
    } cases[] = {
        {"a camera ray", none, true, true, 0, 2, 2, 1, 0.25f, 1, 4, 1, 1.0f},
        {"no shape light picks the object", sample, false, true, 0, 2, 2, 1, 0.25f, 1, 4, 1, 1.0f},
        {"a light that meets no rays", sample, true, false, 0, 2, 2, 1, 0.25f, 1, 4, 1, 1.0f},
        // N = int(max(1, 4 x 0.25) + 0.5) = 1; N p = 1 x 0.25 x 2^2 / 1 = 1; A = 2.
        {"a sample at quality 1/4", sample, true, true, 0, 2, 2, 1, 0.25f, 1, 4, 0.25f, 2.0f / 3.0f},
        // N = 4; N p = 4 x 0.25 x 0.75 x 4^2 / 0.5 = 24; A = 8.
        {"a sample of a group member", sample, true, true, 0, 8, 4, 0.5f, 0.25f, 0.75f, 4, 1, 0.25f},
        {"no density for the sampled direction", sample, true, true, 0, 0, 1, 1, 0.25f, 1, 4, 1, 0.0f},
        {"a point the light never picks", sample, true, true, 0, 1, 1, 1, 0.0f, 1, 4, 1, 1.0f},
        // The emitter is two-sided, its one-sided light never lights the back.
        {"the back of a one-sided light", sample, true, true, 1, 2, 2, -1, 0.25f, 1, 4, 1, 1.0f},
        {"a hemisphere gather", gather, true, true, 0, 2, 2, 1, 0.25f, 1, 4, 1, 0.0f},
        {"a forward gather", unmarkedGather, true, true, 0, 2, 2, 1, 0.25f, 1, 4, 1, 0.0f},
        {"a ray sent on from a sample", unmarked, true, true, 0, 2, 2, 1, 0.25f, 1, 4, 1, 1.0f},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        EmitterScene e(c.twoSided);
        PickedShape shape;
        shape.chance = c.chance;
        LightShape light;
        light.shape = &shape;
        light.flags = LIGHTF_SHADOWS | LIGHTF_AREA_SHADOWS | (c.surfaced ? unsigned(LIGHTF_SURFACED) : 0u);
        light.sampling.set(c.samples, c.samples, 0.0f);
        LightShapeGroupEntryInfo entry{c.power, &shape};
        if (c.light) entry.light = &light;
        ShapeObjectExtras extras{nullptr, &entry};
        e.object->extras = &extras;
        float s = std::sqrt(1 - c.cosine * c.cosine);
        vec d(s, 0, -c.cosine);
        vec hit(0.5f, 0.25f, 0);
        uint32_t flags =
            RAYF_NEW_RAY | (c.link == gather || c.link == unmarkedGather ? unsigned(RAYF_FINAL_GATHER) : 0u);
        Ray r = e.scene.ray(hit - d * c.distance, d, 1.0f, flags);
        RayLinkSampleWeightBase link{};
        if (c.link != none) {
            link.root = &e.scene.root;
            link.weight = c.quality;
            e.scene.root.sampleWeights = &link;
        }
        rgb got(0, 0, 0);
        {
            TracedSample traced(c.link == sample || c.link == gather ? &link : nullptr, r, c.density,
                                c.link == sample);
            r.tracecol(got);
        }
        e.scene.root.sampleWeights = nullptr;
        EXPECT_TRUE(near(got, rgb(0.8f * c.expected, 2.0f * c.expected, 5.0f * c.expected), 1e-5f))
            << got.r / 0.8f;
        if (c.link == sample && c.light && c.surfaced && c.cosine > 0) {
            EXPECT_NEAR(shape.asked.x, 0.5f, 1e-5f); // asked at the hit point
        }
    }
}

TEST(Emission, PathOperations) {
    ConstTexture t(rgba(0.5f, 1.0f, 2.0f, 1.0f));
    for (int twoSided : {0, 1}) {
        SurfaceLightEmission s(0x8000);
        s.init(0.0f, &t, twoSided);
        TestScene scene;
        p_ver v{};
        v.ray.root = &scene.root;
        v.ray.Ng = vec(0, 0, 1);
        s.pathBrdf(&v);
        EXPECT_TRUE(near(v.brdf, rgb(0.5f, 1.0f, 2.0f), 0.0f));
        int back = 0;
        for (int i = 0; i < 400; i++) {
            float chance = s.pathTrace(&v);
            float cz = v.ray.direction.z;
            EXPECT_NEAR(chance, std::fabs(cz) / (twoSided ? 6.2831853f : 3.1415927f), 1e-6f);
            if (cz < 0.0f) back++;
        }
        if (twoSided) {
            EXPECT_GT(back, 120);
            EXPECT_LT(back, 280);
        } else {
            EXPECT_EQ(back, 0);
        }
    }
}

// A hit record for the diagnostic kinds: distance, normal, surface parameters.
Ray diagnosticHit(TestScene& scene, float thetaDeg, float distance) {
    vec d(std::sin(thetaDeg * deg), 0, -std::cos(thetaDeg * deg));
    Ray r = scene.ray(vec(0, 0, 0) - d * distance, d);
    r.dist = distance;
    r.hitPoint = vec(0, 0, 0);
    r.Ng = r.N = vec(0, 0, 1);
    r.Ns = normalized(vec(0.6f, 0, 0.8f));
    r.u = 1.0f;
    r.v = 0.0f;
    return r;
}

TEST(DiagnosticSurfaces, ShowTheQuantityOfTheHit) {
    TestScene scene;
    ConstTexture t(rgba(0.5f, 1.0f, 0.25f, 1.0f));
    rgb spectrumQuarter;
    spectrumQuarter.spectrum(0.25f);
    spectrumQuarter = rgb(spectrumQuarter.r * 0.31650963f, spectrumQuarter.g * 0.31650963f,
                          spectrumQuarter.b * 0.31650963f);
    rgb farColour;
    farColour.spectrum(0.75f - 0.5f / 4.0f);
    farColour = rgb(farColour.r * 0.31650963f, farColour.g * 0.31650963f, farColour.b * 0.31650963f);
    struct Case {
        const char* name;
        Surface const* s;
        float theta, distance;
        rgb expected;
    };
    s_dist3 dist3(2.0f, 0.5f), dist(1.0f, 0.0f);
    s_dist2 dist2;
    SurfaceNormalColored normal;
    SurfaceUvColors uv;
    s_coscolor cosine(&t);
    float c60 = std::cos(60 * deg);
    // D.Ns for a ray at 60 degrees in the x-z plane against Ns = (0.6, 0, 0.8).
    float k = -(std::sin(60 * deg) * 0.6f - c60 * 0.8f);
    Case cases[] = {
        {"dist3", &dist3, 0, 3.0f, rgb(6.5f, 6.5f, 6.5f)},
        {"dist", &dist, 0, 3.0f, rgb(3, 3, 3)},
        {"dist2 at 0", &dist2, 0, 0.0f, rgb(1, 1, 1)},
        {"dist2 at 1", &dist2, 0, 1.0f, spectrumQuarter},
        {"dist2 just past 1", &dist2, 0, 1.00001f, spectrumQuarter},
        {"dist2 at 4", &dist2, 0, 4.0f, farColour},
        {"normal", &normal, 0, 1.0f, rgb(0.8f, 0.5f, 0.9f)},
        {"uv corner", &uv, 0, 1.0f, rgb(1, 0, 0)},
        {"cosColor", &cosine, 60, 1.0f, rgb(0.5f * k, k, 0.25f * k)},
        {"cosColor head-on", &cosine, 0, 1.0f, rgb(0.4f, 0.8f, 0.2f)},
    };
    for (Case const& c : cases) {
        Ray r = diagnosticHit(scene, c.theta, c.distance);
        rgb got;
        c.s->getcol(r, got);
        EXPECT_TRUE(near(got, c.expected, 2e-4f)) << c.name;
    }
    // Seen from behind the cosine colour turns negative.
    Ray back = diagnosticHit(scene, 180, 1.0f);
    rgb got;
    cosine.getcol(back, got);
    EXPECT_LT(got.g, 0.0f);
}

// A shape that reports one fixed triangle for every hit.
class FixedTriangle : public Shape {
public:
    void collide(OctTravers*) const override {}
    int id() const override { return 97; }
    int copySelfSize() const override { return 0; }
    void getVertices(RayCore const&, vec* corners) const override {
        corners[0] = vec(0, 0, 0);
        corners[1] = vec(4, 0, 0);
        corners[2] = vec(0, 4, 0);
    }
};

TEST(DiagnosticSurfaces, WireFrameDrawsTheEdgesOverTheNormalColour) {
    TestScene scene;
    FixedTriangle triangle;
    SurfaceWireFrame wireFrame;
    const rgb normal(0.8f, 0.5f, 0.9f), black(0, 0, 0);
    // Head-on, one pixel step is 0.1 along x and y: the footprint is 0.05, the wire one footprint
    // wide, fading over one more.
    struct Case {
        const char* name;
        vec P;
        bool differentials;
        rgb expected;
    } cases[] = {
        {"on an edge", vec(1, 0, 0), true, black},
        {"on the long edge", vec(2, 2, 0), true, black},
        {"within the line width", vec(1, 0.04f, 0), true, black},
        {"halfway through the fade", vec(1, 0.075f, 0), true, rgb(0.4f, 0.25f, 0.45f)},
        {"inside", vec(1, 1, 0), true, normal},
        {"no footprint", vec(1, 0, 0), false, normal},
    };
    for (Case const& c : cases) {
        Ray r = diagnosticHit(scene, 0, 1.0f);
        r.hitPoint = c.P;
        r.hitShape = &triangle;
        r.rd.dPdx = vec(0.1f, 0, 0);
        r.rd.dPdy = vec(0, 0.1f, 0);
        if (c.differentials)
            r.flags |= RAYF_DIFFERENTIALS;
        else
            r.flags &= ~uint32_t(RAYF_DIFFERENTIALS);
        rgb got;
        wireFrame.getcol(r, got);
        EXPECT_TRUE(near(got, c.expected, 1e-5f)) << c.name;
    }
}

// A light at infinity along a fixed direction, of one colour: its irradiance is the colour times
// the response toward it.
class DirectionalLight : public Light {
public:
    DirectionalLight(vec const& toLight, rgb const& colour) : direction(normalized(toLight)) {
        words.color = colour;
        flags = 0;
    }
    bool getDirection(vec const&, vec* out, float) const override {
        *out = direction;
        return true;
    }
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override {
        rgb resp;
        rdf.incomingRdf(ray, direction, resp);
        float k = dot(ray.Ns, direction);
        if (k < 0.0f) k = 0.0f;
        out = rgb(words.color.r * resp.r * k, words.color.g * resp.g * k, words.color.b * resp.b * k);
    }
    vec direction;
};

TEST(ToonShader, OutlineShadowHighlightAndBands) {
    const rgb up(1, 0, 0), mid(0, 1, 0), low(0, 0, 1), shadow(0.1f, 0.1f, 0.1f), border(0, 0, 0);
    // Bands at cosines 0.8 and 0.4; shadow below a mean irradiance of 0.05; outline where the
    // view's cosine is 0.2 or less; highlights within 1 - cos 0.02 of the mirror direction.
    SurfaceToonShader toon(up, mid, low, shadow, border, 0.8f, 0.4f, 0.05f, 0.2f, 0.02f);
    auto shade = [&](float viewDeg, DirectionalLight const* light) {
        TestScene scene;
        if (light) scene.light(light);
        vec d(std::sin(viewDeg * deg), 0, -std::cos(viewDeg * deg));
        Ray r = scene.ray(vec(0, 0, 0) - d * 3.0f, d);
        r.dist = 3.0f;
        r.hitPoint = vec(0, 0, 0);
        r.Ng = r.N = r.Ns = vec(0, 0, 1);
        rgb c;
        toon.getcol(r, c);
        return c;
    };
    EXPECT_TRUE(near(shade(0, nullptr), shadow, 0.0f));  // no lights
    EXPECT_TRUE(near(shade(85, nullptr), border, 0.0f)); // the outline comes first
    const rgb white(1, 1, 1), half(0.5f, 0.5f, 0.5f);
    struct Case {
        float lightDeg; // from the normal, on the side away from the viewer
        rgb colour;
        rgb expected;
    } cases[] = {
        {20, half, rgb(0.5f, 0, 0)}, // cos 0.94: upper band, times the light
        {50, white, mid},            // cos 0.64
        {75, white, low},            // cos 0.26
        {88, white, shadow},         // cos 0.035: irradiance below the shadow threshold
        {-30, half, half},           // the mirror direction of a 30 degree view: highlight
    };
    for (Case const& c : cases) {
        DirectionalLight light(vec(-std::sin(c.lightDeg * deg), 0, std::cos(c.lightDeg * deg)), c.colour);
        EXPECT_TRUE(near(shade(30, &light), c.expected, 1e-6f)) << c.lightDeg;
    }
}

// A map of four colours, red, green, blue and white, at u = 0, 0.25, 0.5 and 0.75.
class StripeBitmap : public Bitmap {
public:
    void getcol(vec2d const& uv, rgb* out) const override {
        lookups.push_back(uv);
        static const rgb columns[4] = {rgb(1, 0, 0), rgb(0, 1, 0), rgb(0, 0, 1), rgb(1, 1, 1)};
        int i = static_cast<int>(uv.x * 4.0f + 0.5f);
        *out = columns[i < 0 ? 0 : i > 3 ? 3 : i];
    }
    using Bitmap::getcol;
    mutable std::vector<vec2d> lookups;
};

TEST(MapSurfaces, LookUpTheMapByTheLightsCosines) {
    StripeBitmap map;
    ConstTexture filter(rgba(1.0f, 0.5f, 1.0f, 1.0f));
    s_shademap shade(&map, &filter);
    TestScene scene;
    // Light at 60 degrees: diffuse cosine 0.5, looked up at u = 0.25 (green).
    DirectionalLight light(vec(std::sin(60 * deg), 0, std::cos(60 * deg)), rgb(2, 2, 2));
    scene.light(&light);
    Ray r = scene.ray(vec(0, 0, 3), vec(0, 0, -1));
    r.dist = 3.0f;
    r.hitPoint = vec(0, 0, 0);
    r.Ng = r.N = r.Ns = vec(0, 0, 1);
    rgb c;
    shade.getcol(r, c);
    ASSERT_EQ(map.lookups.size(), 1u);
    EXPECT_NEAR(map.lookups[0].x, 0.25f, 1e-6f);
    EXPECT_EQ(map.lookups[0].y, 0.5f);
    // Irradiance 2 x 0.5 through the green column, filtered.
    EXPECT_TRUE(near(c, rgb(0, 0.5f, 0), 1e-6f));

    // The reflection map: viewed from straight above, the light's mirror direction is 60 degrees
    // off the eye: cosine 0.5, green again.
    s_reflectmap reflect(&map, &filter);
    reflect.getcol(r, c);
    EXPECT_NEAR(map.lookups.back().x, 0.25f, 1e-6f);
    EXPECT_TRUE(near(c, rgb(0, 0.5f, 0), 1e-6f));
    // A light behind the surface adds nothing.
    DirectionalLight behind(vec(0, 0, -1), rgb(1, 1, 1));
    TestScene dark;
    dark.light(&behind);
    Ray d = r;
    d.root = &dark.root;
    size_t before = map.lookups.size();
    shade.getcol(d, c);
    EXPECT_TRUE(near(c, rgb(0, 0, 0), 0.0f));
    EXPECT_EQ(map.lookups.size(), before);
    // Viewed from the mirror side at 60 degrees it sees the light head-on: u = 0.5 (blue).
    Ray m = scene.ray(vec(-std::sin(60 * deg), 0, std::cos(60 * deg)) * 3.0f,
                      vec(std::sin(60 * deg), 0, -std::cos(60 * deg)));
    m.dist = 3.0f;
    m.hitPoint = vec(0, 0, 0);
    m.Ng = m.N = m.Ns = vec(0, 0, 1);
    reflect.getcol(m, c);
    EXPECT_NEAR(map.lookups.back().x, 0.5f, 1e-5f);
    EXPECT_TRUE(near(c, rgb(0, 0, 1), 1e-5f));
}

} // namespace
