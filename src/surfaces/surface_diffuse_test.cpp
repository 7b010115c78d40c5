#include "surfaces/surface_diffuse.h"

#include <gtest/gtest.h>

#include <cmath>

#include "shapes/p_ver.h"
#include "surfaces/light_rdf_kinds.h"
#include "surfaces/test_support/surface_scene.h"

using namespace surftest;

namespace {

// A white diffuse plane z = 0 under a point light of intensity I at height h: at a point x off
// the foot of the light the irradiance is I cos(theta) / r^2 = I h / r^3 (inverse square and
// cosine laws), r^2 = h^2 + x^2.
TEST(DiffuseSurfaces, WhitePlaneUnderPointLightGivesInverseSquareAndCosine) {
    ConstTexture white(rgba(1, 1, 1, 1));
    SurfaceDefault plain;
    SurfaceDiffuseShaded textured(&white);
    struct Case {
        float h, x, intensity;
    } cases[] = {{1, 0, 1}, {2, 0, 1}, {1, 1, 1}, {2, 3, 10}, {0.5f, 4, 3}};
    for (Surface* s : {static_cast<Surface*>(&plain), static_cast<Surface*>(&textured)}) {
        for (Case const& c : cases) {
            TestScene scene;
            scene.plane(vec(0, 0, 0), vec(0, 0, 1), s);
            PointLight light(vec(0, 0, c.h), rgb(c.intensity, c.intensity, c.intensity));
            scene.light(&light);
            float r2 = c.h * c.h + c.x * c.x;
            float e = c.intensity * c.h / (r2 * std::sqrt(r2));
            rgb got = scene.trace(vec(c.x, 0, 5), vec(0, 0, -1));
            EXPECT_TRUE(near(got, rgb(e, e, e), 1e-5f * e)) << "h " << c.h << " x " << c.x;
        }
    }
}

TEST(DiffuseSurfaces, LightFromBehindAndFromSeveralLightsAdds) {
    SurfaceDefault plain;
    TestScene scene;
    scene.plane(vec(0, 0, 0), vec(0, 0, 1), &plain);
    PointLight above(vec(0, 0, 2), rgb(4, 0, 0)), below(vec(0, 0, -1), rgb(0, 5, 0)),
        side(vec(3, 0, 4), rgb(0, 0, 25));
    scene.light(&above);
    scene.light(&below);
    scene.light(&side);
    // above: 4 / 4; below: nothing (cosine clamped at 0); side: 25 x (4/5) / 25.
    EXPECT_TRUE(near(scene.trace(vec(0, 0, 1), vec(0, 0, -1)), rgb(1, 0, 0.8f), 1e-6f));
}

TEST(DiffuseSurfaces, TextureColourTintsTheLightAndLowersTheWeight) {
    struct Case {
        rgb tex;
        float weightFactor; // (max + mean) / 2, capped at 1
    } cases[] = {
        {rgb(1, 1, 1), 1.0f},
        {rgb(0.2f, 0.2f, 0.2f), 0.2f},
        {rgb(1, 0, 0), (1.0f + 1.0f / 3.0f) / 2.0f},
        {rgb(2, 2, 2), 1.0f},
    };
    for (Case const& c : cases) {
        ConstTexture t(rgba(c.tex.r, c.tex.g, c.tex.b, 1));
        SurfaceDiffuseShaded s(&t);
        TestScene scene;
        scene.plane(vec(0, 0, 0), vec(0, 0, 1), &s);
        PointLight light(vec(0, 0, 1), rgb(1, 1, 1));
        scene.light(&light);
        Ray r = scene.ray(vec(0, 0, 1), vec(0, 0, -1), 0.5f, 0x30000 | RAYF_DIFFERENTIALS);
        rgb got;
        r.tracecol(got);
        EXPECT_TRUE(near(got, c.tex, 1e-6f));
        EXPECT_NEAR(light.lastWeight, 0.5f * c.weightFactor, 1e-6f);
        EXPECT_EQ(r.weight, 0.5f);
        EXPECT_EQ(r.flags & RAYF_DIFFERENTIALS, RAYF_DIFFERENTIALS);
    }
    // A weight pushed under the root's threshold becomes an approximate ray without
    // differentials while the lights are asked.
    ConstTexture dark(rgba(0.001f, 0.001f, 0.001f, 1));
    SurfaceDiffuseShaded s(&dark);
    TestScene scene;
    scene.plane(vec(0, 0, 0), vec(0, 0, 1), &s);
    PointLight light(vec(0, 0, 1), rgb(1, 1, 1));
    scene.light(&light);
    scene.trace(vec(0, 0, 1), vec(0, 0, -1), 0.5f, 0x30000 | RAYF_DIFFERENTIALS);
    EXPECT_EQ(light.lastWeight, 0.0f);
    EXPECT_EQ(light.lastFlags & RAYF_DIFFERENTIALS, 0u);
}

TEST(DiffuseSurfaces, IndirectOnlyQueries) {
    ConstTexture white(rgba(1, 1, 1, 1));
    SurfaceDiffuseShaded s(&white);
    TestScene scene;
    scene.plane(vec(0, 0, 0), vec(0, 0, 1), &s);
    PointLight light(vec(0, 0, 1), rgb(1, 1, 1));
    scene.light(&light);
    uint32_t f = 0x30000 | RAYF_INDIRECT_ONLY;
    // The single-colour form skips full-quality rays only; the multi-channel form every ray.
    EXPECT_TRUE(near(scene.trace(vec(0, 0, 1), vec(0, 0, -1), 1.0f, f), rgb(0, 0, 0), 0.0f));
    EXPECT_TRUE(near(scene.trace(vec(0, 0, 1), vec(0, 0, -1), 0.0f, f), rgb(1, 1, 1), 1e-6f));
    for (float w : {1.0f, 0.0f}) {
        Ray r = scene.ray(vec(0, 0, 1), vec(0, 0, -1), w, f);
        RgbMulti m = colourSample();
        m.c[mbc_rgb] = rgb(9, 9, 9);
        r.tracecol(m);
        EXPECT_TRUE(near(m.c[mbc_rgb], rgb(0, 0, 0), 0.0f)) << w;
    }
}

TEST(DiffuseSurfaces, MultiChannelFormsFileDirectLightAndTheFilter) {
    ConstTexture t(rgba(0.5f, 0.25f, 1, 1));
    SurfaceDiffuseShaded shaded(&t, 0x408200);
    SurfaceDefault plain(0x408200);
    for (Surface* s : {static_cast<Surface*>(&shaded), static_cast<Surface*>(&plain)}) {
        TestScene scene;
        scene.plane(vec(0, 0, 0), vec(0, 0, 1), s);
        PointLight light(vec(0, 0, 2), rgb(8, 8, 8)); // 2 at the foot
        scene.light(&light);
        Ray r = scene.ray(vec(0, 0, 1), vec(0, 0, -1), 1.0f, 0x30000);
        RgbMulti m = colourSample();
        m.addChannel(mbc_texture);
        m.addChannel(mbc_direct);
        r.tracecol(m);
        rgb filter = s == &shaded ? rgb(0.5f, 0.25f, 1) : rgb(1, 1, 1);
        if (s == &shaded) {
            EXPECT_TRUE(near(m.c[mbc_texture], filter, 0.0f));
        }
        EXPECT_TRUE(near(m.c[mbc_direct], rgb(2, 2, 2), 1e-6f));
        EXPECT_TRUE(near(m.c[mbc_rgb], rgb(2 * filter.r, 2 * filter.g, 2 * filter.b), 1e-6f));
        EXPECT_EQ(m.alpha, 1.0f);
        // The light-evaluation bits of the surface's word reach the lights, and go again.
        EXPECT_EQ(light.lastFlags & 0x700200u, 0x400200u);
        EXPECT_EQ(r.flags & 0x700200u, 0u);
    }
}

TEST(DiffuseSurfaces, PathElementOperations) {
    ConstTexture t(rgba(0.5f, 1, 0.25f, 1));
    SurfaceDiffuseShaded s(&t);
    RayRoot root(0, 7);
    p_ver prev{}, v{}, next{};
    v.prev = &prev;
    v.next = &next;
    v.ray.root = &root;
    v.ray.Ng = vec(0, 0, 1);
    next.ray.origin = vec(1, 0, 1);
    struct Case {
        vec prevAt;
        bool lit;
    } cases[] = {{vec(0, 1, 1), true}, {vec(0, 1, -1), false}, {vec(0, 1, 0), false}};
    for (Case const& c : cases) {
        prev.ray.origin = c.prevAt;
        s.pathBrdf(&v);
        float k = c.lit ? 0.31830987f : 0.0f;
        EXPECT_TRUE(near(v.brdf, rgb(0.5f * k, k, 0.25f * k), 1e-7f));
    }
    // Cosine-weighted directions: each lies above the normal and its density is cos / pi; the
    // mean cosine of the distribution is 2/3.
    double sumCos = 0;
    const int n = 20000;
    for (int i = 0; i < n; i++) {
        float pdf = s.pathTrace(&v);
        float c = v.ray.direction.z;
        ASSERT_GT(c, 0.0f);
        EXPECT_NEAR(v.ray.direction.length(), 1.0f, 1e-5f);
        EXPECT_NEAR(pdf, c / 3.14159265f, 1e-6f);
        sumCos += c;
    }
    EXPECT_NEAR(sumCos / n, 2.0 / 3.0, 0.01);
    EXPECT_EQ(s.surfaceDiffuseTexture(), &t);
    EXPECT_FALSE(s.isBlack());
    TextureColor black(rgba(0, 0, 0, 1));
    EXPECT_TRUE(SurfaceDiffuseShaded(&black).isBlack());
}

TEST(ReceiverResponses, GlossyAndHighlightLobes) {
    RayCore r{};
    r.Ns = vec(0, 0, 1);
    r.Ng = vec(0, 0, 1);
    vec axis = normalized(vec(0, 1, 1));
    float w = 0.2f;
    LightRDFSpecularCosine lobe(w, axis, &r.Ns, 0.25f);
    rgb out;
    lobe.incomingRdf(r, axis, out);
    EXPECT_NEAR(out.r, 0.78539816f / w, 1e-5f);
    // 1 - A.L just beyond the width.
    float c = 1.0f - w - 0.01f, s = std::sqrt(1 - c * c);
    vec beyond = axis * c + vec(1, 0, 0) * s;
    lobe.incomingRdf(r, beyond, out);
    EXPECT_EQ(out.r, 0.0f);
    // Inside the lobe but below the shading normal.
    LightRDFSpecularCosine grazing(1.5f, vec(1, 0, 0), &r.Ns, 0.25f);
    grazing.incomingRdf(r, normalized(vec(1, 0, -0.1f)), out);
    EXPECT_EQ(out.r, 0.0f);
    // Halfway into the lobe: cos(pi/4) / w times pi/4.
    float x = w / 2, cc = 1 - x;
    vec half = axis * cc + vec(1, 0, 0) * std::sqrt(1 - cc * cc);
    lobe.incomingRdf(r, half, out);
    EXPECT_NEAR(out.g, std::cos(3.14159265f / 4) / w * 0.78539816f, 1e-4f);
    // The trace chance is the same lobe scaled by k.
    RayCore shadow{};
    shadow.direction = half;
    EXPECT_NEAR(lobe.incomingTraceChance(r, shadow), std::cos(3.14159265f / 4) / w * 0.25f, 1e-4f);
    // Drawn directions stay within the lobe.
    RayRoot root(0, 3);
    r.root = &root;
    for (int i = 0; i < 2000; i++) {
        vec d;
        rgb wt;
        lobe.launchQuick(r, &d, &wt);
        EXPECT_LE(1.0f - dot(d, axis), w + 1e-4f);
        EXPECT_EQ(wt.r, dot(d, r.Ns) > 0 ? 1.0f : 0.0f);
    }

    vec V = vec(0, 0, -1);
    LightRDFLwSpecular lw(&V, 10.0f);
    lw.incomingRdf(r, V, out); // half vector of length 0
    EXPECT_EQ(out.r, 0.0f);
    lw.incomingRdf(r, vec(0, 0, 1), out); // half vector along the normal
    EXPECT_NEAR(out.r, 1.0f, 1e-6f);

    LightRDFSpecular phong(vec(0, 0, 1), 2.0f);
    vec l = normalized(vec(0, 1, 1));
    phong.incomingRdf(r, l, out);
    EXPECT_NEAR(out.b, 0.5f * std::sqrt(0.5f), 1e-6f);
    EXPECT_EQ(phong.incomingTraceChance(r, shadow), 1.0f);

    l_w_lwnormal front;
    front.incomingRdf(r, vec(0, 0.1f, 0.1f), out);
    EXPECT_EQ(out.r, 1.0f);
    front.incomingRdf(r, vec(0, 1, 0), out);
    EXPECT_EQ(out.r, 0.0f);
}

} // namespace
