#include "lights/background_lights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/direction_gen.h"
#include "core/threads.h"
#include "shapes/p_ver.h"
#include "lights/background.h"
#include "lights/light_test_support.h"
#include "lights/phy_sky_preetham.h"
#include "lights/sky_test_data.h"
#include "lights/point_lights.h"
#include "scene/global_locality.h"
#include "scene/object_holder.h"

namespace {

constexpr double kPi = 3.14159265358979;

// Black except a round patch of half-angle `half` about `centre`, of brightness `level`.
class PatchSky : public Texture {
public:
    PatchSky(vec c, float half, float level) : centre(c), cosHalf(std::cos(half)), level(level) {}
    void getcol(rgba* out, RayCore const& r) const override {
        float l = dot(normalized(r.direction), centre) >= cosHalf ? level : 0.0f;
        *out = rgba(l, l, l, 1.0f);
    }
    int usesMapping() const override { return 0x100; }
    vec centre;
    float cosHalf;
    float level;
};

class EvenSky : public Texture {
public:
    void getcol(rgba* out, RayCore const&) const override { *out = rgba(0.5f, 0.5f, 0.5f, 1.0f); }
};

AdaptiveVarianceInfo samples(int n) {
    AdaptiveVarianceInfo s;
    s.set(n, n, 0.0f);
    return s;
}

PresampleLightInfo presampling() {
    PresampleLightInfo i;
    i.defaults();
    return i;
}

struct Holder {
    ObjectHolder holder;
    ez_group_implementation group;
};

// A background black except one bright patch lights a plane as a distant light from the patch's
// direction does: L sin^2(a) cos(theta) for a patch of half-angle a, whatever the plane's tilt
// (theta), and nothing reaches a plane that faces away. The presampled light finds the patch; the
// plain one gets there by uniform directions, with more noise.
TEST(BackgroundLight, BrightPatchLightsLikeADistantLight) {
    vec D = normalized(vec(0.5f, -0.866f, 0.0f));
    float half = 0.35f, L = 10.0f;
    PatchSky sky(D, half, L);
    Holder h;
    Light* light =
        presampleLightBackground(&sky, &h.holder, samples(64), presampling(), &h.group, 4, 1, nullptr);
    ASSERT_NE(light, nullptr);
    ASSERT_EQ(light->nesting(), 2) << "the patch makes presampling pay off: the light is wrapped";
    auto* wrapped = static_cast<LightPresampled*>(light);
    ASSERT_FALSE(wrapped->dist.empty());
    auto* plain = static_cast<LightBackground*>(wrapped->inner);
    EXPECT_EQ(plain->flags, 0x45u);
    EXPECT_EQ(wrapped->flags, 0x45u);
    double s2 = std::sin(half) * std::sin(half);
    // The intensity is the mean brightness over the sphere times 4 pi: L x the patch's solid angle.
    double solid = 2 * kPi * (1 - std::cos(half));
    EXPECT_NEAR(plain->intensity(), L * solid, 0.2 * L * solid);

    vec side = normalized(cross(D, vec(0, 0, 1)));
    struct Case {
        double theta;
    } cases[] = {{0.0}, {1.0}, {kPi / 2 - half - 0.05}};
    for (Case const& k : cases) {
        vec n = D * float(std::cos(k.theta)) + side * float(std::sin(k.theta));
        double expect = L * s2 * std::cos(k.theta);
        LightParallel distant{};
        distant.initPlacement(D, rgb(float(L * s2), float(L * s2), float(L * s2)));
        Receiver rd(vec(0, 0, 0), n);
        EXPECT_NEAR(meanIrradiance(distant, rd, 1), expect, 1e-4 * L);
        Receiver r1(vec(0, 0, 0), n), r2(vec(0, 0, 0), n);
        EXPECT_NEAR(meanIrradiance(*light, r1, 200), expect, 0.03 * L * s2) << k.theta;
        EXPECT_NEAR(meanIrradiance(*plain, r2, 2000), expect, 0.12 * L * s2) << k.theta;
    }
    Receiver away(vec(0, 0, 0), -D);
    EXPECT_EQ(meanIrradiance(*light, away, 20), 0.0);
    // With shadow tests a blocker takes it all.
    Receiver blocked(vec(0, 0, 0), D);
    blocked.ray.flags |= RAYF_SHADOW_TESTS;
    blocked.octree.filter = rgb(0, 0, 0);
    EXPECT_EQ(meanIrradiance(*light, blocked, 5), 0.0);
    EXPECT_EQ(meanIrradiance(*plain, blocked, 5), 0.0);

    // Path picking: the presampled density is the direction's density on the sphere, and the
    // inverse lookup finds the same density again, also once the vertex is connected and its ray
    // points back into the scene (it stands for the point of the background it was picked at).
    p_ver v{};
    v.ray.root = &blocked.root;
    double inside = 0;
    for (int i = 0; i < 400; i++) {
        float d = light->pathPick(&v);
        ASSERT_GT(d, 0.0f);
        EXPECT_TRUE(v.atInfinity);
        EXPECT_NEAR(light->pathPickChance(&v), d, 1e-3f * d);
        light->pathConnect(&v);
        EXPECT_NEAR(light->pathPickChance(&v), d, 1e-3f * d) << "connected";
        light->pathBrdf(&v);
        inside += v.brdf.g > 0.0f;
    }
    EXPECT_GT(inside / 400, 0.9) << "most picks land on the patch";

    // The background the rays meet is the same emitter: a camera subpath's vertex on it, already
    // connected, shows the patch where it stands and has the light's density there as its density
    // from the light end; without a background light in the scene it has none.
    SurfaceBackgroundEmission background(&sky, 64.0f);
    p_ver met{};
    met.atInfinity = true;
    met.ray.root = &blocked.root;
    met.ray.origin = D;
    met.ray.Ng = met.ray.N = met.ray.Ns = -D;
    background.pathConnect(&met);
    EXPECT_EQ(met.ray.direction, -D);
    background.pathBrdf(&met);
    EXPECT_FLOAT_EQ(met.brdf.g, L);
    EXPECT_EQ(met.ray.Ng, -D) << "its normal still faces the scene";
    blocked.root.backgroundLight = nullptr;
    EXPECT_EQ(background.pathPickChance(&met), 0.0f);
    blocked.root.backgroundLight = light;
    p_ver picked{};
    picked.atInfinity = true;
    picked.ray.origin = D;
    EXPECT_GT(background.pathPickChance(&met), 1.0f) << "the patch is picked far above 1 / (4 pi)";
    EXPECT_EQ(background.pathPickChance(&met), light->pathPickChance(&picked));
    blocked.root.backgroundLight = nullptr;
}

TEST(BackgroundLight, EvenSkyAndItsEdges) {
    EvenSky sky;
    Holder h;
    // Nothing to gain on an even sky: the plain light, whose samples are 4 x colour x response.
    Light* light =
        presampleLightBackground(&sky, &h.holder, samples(16), presampling(), &h.group, 2, 1, nullptr);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->nesting(), 1);
    EXPECT_EQ(light->pathFlags(), 14);
    auto* plain = static_cast<LightBackground*>(light);
    EXPECT_NEAR(plain->intensity(), 0.5 * 4 * kPi, 1e-3);
    LightRDFOne one;
    Receiver r;
    rgb c;
    plain->irradiance(r.ray, one, c);
    EXPECT_FLOAT_EQ(c.g, 2.0f);
    // Cosine-weighted over a hemisphere: the sky's radiance.
    EXPECT_NEAR(meanIrradiance(*plain, r, 400), 0.5, 0.01);
    // Presampling switched off still measures the light's strength.
    PresampleLightInfo off = presampling();
    off.powerMax = 0.0f;
    auto* unmeasured = static_cast<LightBackground*>(
        presampleLightBackground(&sky, &h.holder, samples(16), off, &h.group, 1, 1, nullptr));
    EXPECT_NEAR(unmeasured->intensity(), 0.5 * 4 * kPi, 1e-3);
    EXPECT_EQ(presampleLightBackground(nullptr, &h.holder, samples(16), off, &h.group, 1, 1, nullptr),
              nullptr);

    // Power: the scene's bounding sphere's squared radius times the intensity.
    GlobalLocalityInfo locality{vec(0, 0, 0), 3.0f};
    LightPowerInfo info{&locality, nullptr, 0.0f};
    plain->powerInfo(info);
    EXPECT_NEAR(info.power, 9.0f * plain->intensity(), 1e-3f);

    // Linking to the scene's background switches flag 0x40.
    plain->linkBackground(0);
    EXPECT_EQ(plain->flags & LIGHTF_SURFACED, 0u);
    plain->linkBackground(1);
    EXPECT_TRUE(plain->flags & LIGHTF_SURFACED);

    // Picks and their inverse: the unit-square point comes back; the density is 1 / (4 pi).
    p_ver v{};
    float u[2] = {0.3f, 0.8f};
    EXPECT_NEAR(plain->pathPick(&v, u), 1.0 / (4 * kPi), 1e-6);
    EXPECT_EQ(v.ray.origin, v.ray.direction);
    EXPECT_EQ(v.ray.Ng, v.ray.direction);
    float back[2];
    plain->pathPickChance(&v, back);
    EXPECT_NEAR(back[0], 0.3f, 1e-5f);
    EXPECT_NEAR(back[1], 0.8f, 1e-5f);
    // Connected, the vertex sends its light into the scene, away from the point of the
    // background it stands for, and still carries that point's colour and its unit-square point.
    vec toward = v.ray.origin;
    EXPECT_EQ(plain->pathConnect(&v), 1.0f);
    EXPECT_EQ(v.ray.direction, -toward);
    EXPECT_EQ(v.ray.Ng, -toward);
    plain->pathPickChance(&v, back);
    EXPECT_NEAR(back[0], 0.3f, 1e-5f);
    EXPECT_NEAR(back[1], 0.8f, 1e-5f);

    // Visibility to the background: any partial transmission counts as blocked.
    Receiver scene;
    p_ver a{}, b{};
    a.ray = v.ray;
    a.ray.root = &scene.root;
    b.ray.root = &scene.root;
    b.ray.Ng = vec(0, 0, 1);
    scene.octree.filter = rgb(1, 1, 1);
    EXPECT_EQ(LightBackground::pathIsVisibleStatic(&a, &b), 1.0f);
    scene.octree.filter = rgb(1, 0.999f, 1);
    EXPECT_EQ(LightBackground::pathIsVisibleStatic(&a, &b), 0.0f);
    EXPECT_EQ(scene.octree.lastBlend.direction, -a.ray.direction);

    // The background the rays meet, black or emitting, answers as its light does: the same test
    // along the same way, blocked by any partial transmission.
    BackgroundSurfaceBase black;
    SurfaceBackgroundEmission glowing(&sky, 1.0f);
    for (Surface const* background :
         {static_cast<Surface const*>(&black), static_cast<Surface const*>(&glowing)}) {
        scene.octree.filter = rgb(1, 1, 1);
        scene.octree.lastBlend.direction = vec(0, 0, 0);
        EXPECT_EQ(background->pathIsVisible(&a, &b), 1.0f);
        EXPECT_EQ(scene.octree.lastBlend.direction, -a.ray.direction);
        scene.octree.filter = rgb(1, 0.999f, 1);
        EXPECT_EQ(background->pathIsVisible(&a, &b), 0.0f);
    }
}

// One leaf over the whole square: the presampled light picks exactly as its inner light.
TEST(PresampledLight, OneLeafPicksAsTheInnerLight) {
    EvenSky sky;
    LightBackground inner{};
    inner.init(&sky, samples(8));
    LightPresampled p{};
    p.wrap(&inner);
    p.sampling = &inner.sampling;
    MultiAllocator<char> nodes(4096, 1024, 8);
    KdSpaceDistribution<2>::Builder b;
    b.setup(&nodes, nullptr, &p.dist);
    b.finalize(b.addLeaf(KdOrtoSpace::unitSquare(), 1.0f));
    p_ver v1{}, v2{};
    float u[2] = {0.25f, 0.6f};
    float d1 = p.pathPick(&v1, u), d2 = inner.pathPick(&v2, u);
    EXPECT_NEAR(d1, d2, 1e-5f * d2);
    EXPECT_NEAR(v1.ray.direction.x, v2.ray.direction.x, 1e-5f);
    EXPECT_NEAR(v1.ray.direction.z, v2.ray.direction.z, 1e-5f);
    EXPECT_EQ(v1.el, &p);
    Receiver r1, r2;
    EXPECT_NEAR(meanIrradiance(p, r1, 400), 0.5, 0.01);
}

} // namespace

namespace {

// A white plane under a physical sky, lit by the sky as a background light: its irradiance E is the
// sky's radiance integrated over the hemisphere above it, weighted by the cosine (the sun disc is
// not part of the sky's radiance), and a white Lambertian plane sends back E / pi. The integral is
// summed on a fine grid of directions.
class SkyLitPlane : public SkyDataTest {};

double integratedSky(Texture const& sky, vec n) {
    vec u = normalized(std::fabs(n.x) < 0.9f ? cross(n, vec(1, 0, 0)) : cross(n, vec(0, 1, 0)));
    vec v = cross(n, u);
    const int steps = 600, turns = 1200;
    double sum = 0.0;
    RayCore r{};
    for (int i = 0; i < steps; i++) {
        double theta = (i + 0.5) * (kPi / 2) / steps;
        double ring = std::sin(theta) * std::cos(theta) * (kPi / 2 / steps) * (2 * kPi / turns);
        for (int j = 0; j < turns; j++) {
            double phi = (j + 0.5) * 2 * kPi / turns;
            r.direction = n * float(std::cos(theta)) + u * float(std::sin(theta) * std::cos(phi)) +
                          v * float(std::sin(theta) * std::sin(phi));
            rgba c;
            sky.getcol(&c, r);
            sum += c.g * ring;
        }
    }
    return sum;
}

TEST_F(SkyLitPlane, IrradianceIsTheSkyIntegratedOverTheHemisphere) {
    std::unique_ptr<PhySkyPreetham> sky(new PhySkyPreetham(
        normalized(vec(0.4f, -0.7f, 0.3f)), 3.0f, 1.0f, axis::identity(), 1.0f, PhySky::sunDiscSolidAngle));
    TexturePhySky radiance(sky.get(), 1.0f);
    Holder h;
    Light* light =
        presampleLightBackground(&radiance, &h.holder, samples(64), presampling(), &h.group, 4, 1, nullptr);
    ASSERT_NE(light, nullptr);
    for (vec n : {vec(0, 1, 0), normalized(vec(0.6f, 0.8f, 0.0f)), normalized(vec(-0.3f, 0.5f, 0.8f))}) {
        double expect = integratedSky(radiance, n) / kPi;
        ASSERT_GT(expect, 0.0);
        Receiver r(vec(0, 0, 0), n);
        EXPECT_NEAR(meanIrradiance(*light, r, 400), expect, 0.03 * expect) << n.x << " " << n.y << " " << n.z;
    }
}

} // namespace
