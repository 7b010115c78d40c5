// Photon map building through the scene: lights emit by power, surfaces store what reaches them,
// the maps hold the emitted power and the density the geometry gives, and the build stops when
// asked to.
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "core/threads.h"
#include "render/misc_buffer.h"
#include "gi/photon_data.h"
#include "gi/photon_map_builder.h"
#include "gi/photon_settings.h"
#include "instance/modules.h"
#include "lights/fade_wrappers.h"
#include "lights/light_test_support.h"
#include "lights/area_lights.h"
#include "lights/light_wrappers.h"
#include "lights/point_lights.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "render/test_support/render_instance.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"
#include "scene/shape_picker.h"
#include "shapes/shape_rectangle.h"
#include "surfaces/surface.h"
#include "surfaces/surface_filter.h"
#include "surfaces/test_support/surface_scene.h"

#include "gi/test_support/photon_scene.h"

namespace {

TEST(PhotonBuild, EmittedPowerSumsToTheLightsPower) {
    // Point lights inside a closed absorbing box: every emission reaches the sphere's inside
    // once, so the stored power is everything the lights emit. Run on one and on four threads.
    struct Case {
        int threads;
        std::vector<rgb> colours;
    };
    Case const cases[] = {
        {1, {rgb(3.0f, 6.0f, 9.0f)}},
        {4, {rgb(3.0f, 6.0f, 9.0f)}},
        {4, {rgb(1.0f, 0.0f, 0.0f), rgb(0.0f, 2.0f, 0.0f), rgb(0.0f, 0.0f, 6.0f)}},
    };
    for (Case const& c : cases) {
        PhotonScene ps(c.threads);
        ps.enclosure(5.0f);
        double expect[3] = {0, 0, 0}, total = 0;
        for (size_t i = 0; i < c.colours.size(); i++) {
            rgb const& col = c.colours[i];
            ps.add(pointLight(ps.lights, vec(0.5f * float(i), -1.0f, 0.25f), col));
            expect[0] += col.r;
            expect[1] += col.g;
            expect[2] += col.b;
            total += (col.r + col.g + col.b) / 3.0;
        }
        ASSERT_EQ(ps.data().buildPhotonMap(ps.view(), MapBuilder::modeGlobal, "global"), 1);
        PhotonTotals t = sumMap(ps.data().global);
        uint64_t n = t.count;
        ASSERT_GE(n, 20000u) << "every emission stores one photon, none lost in the queues";
        EXPECT_EQ(ps.data().globalIndirect.photonCount, 0u)
            << "photons straight from a light are not indirect light";
        double got[3] = {t.r, t.g, t.b};
        for (int k = 0; k < 3; k++) {
            // A light of mean power p is picked with chance p / total and its photon carries its
            // colour times total / p: per channel a scaled binomial count.
            double sigma = 0;
            for (rgb const& col : c.colours) {
                double p = (col.r + col.g + col.b) / 3.0 / total;
                double ch = k == 0 ? col.r : k == 1 ? col.g : col.b;
                sigma += (ch / p) * (ch / p) * p * (1 - p) / double(n);
            }
            double tol = 5.0 * std::sqrt(sigma) + 1e-4 * expect[k];
            EXPECT_NEAR(got[k], expect[k], tol) << "threads " << c.threads << " channel " << k;
        }
    }
}

// The flux a light's direct illumination delivers through a sphere around its position: the
// irradiance of a receiver facing the light, integrated over the sphere (midpoint rule in the
// cosine of the polar angle and in the azimuth), with nothing in the way.
rgb directFlux(Light const& light, vec const& centre) {
    FakeOctree clear;
    clear.filter = rgb(1, 1, 1);
    RayRoot root;
    root.octree = &clear;
    LightRDFDiffuseBase lambert;
    int const n = 600;
    double sum[3] = {0, 0, 0};
    double const radius = 2.0, cell = (2.0 / n) * (2.0 * kPi / n) * radius * radius;
    for (int i = 0; i < n; i++) {
        double z = -1.0 + (i + 0.5) * 2.0 / n, s = std::sqrt(1.0 - z * z);
        for (int j = 0; j < n; j++) {
            double phi = (j + 0.5) * 2.0 * kPi / n;
            vec w(float(s * std::cos(phi)), float(s * std::sin(phi)), float(z));
            RayCore ray{};
            ray.root = &root;
            ray.weight = 1.0f;
            ray.flags = RAYF_NEW_RAY;
            ray.hitPoint = centre + w * float(radius);
            ray.Ng = ray.N = ray.Ns = -w;
            rgb e;
            light.irradiance(ray, lambert, e);
            sum[0] += e.r * cell;
            sum[1] += e.g * cell;
            sum[2] += e.b * cell;
        }
    }
    return rgb(float(sum[0]), float(sum[1]), float(sum[2]));
}

TEST(PhotonBuild, EveryPointTypeLightEmitsTheFluxOfItsDirectLight) {
    // Alone inside a closed absorbing box, each light's stored photons carry what its direct
    // light delivers through a sphere around it: photons and direct light tell one story.
    // Directional points and fade-wrapped spots once stored nothing (their pick gives the path
    // no normal); a spot's photons carried 4 / pi of its light.
    enum Kind { point, dirPoint, dirPointTwoSided, fadedSpot };
    vec const at(0.5f, -1.0f, 0.25f);
    for (Kind kind : {point, dirPoint, dirPointTwoSided, fadedSpot}) {
        SCOPED_TRACE(testing::Message() << "kind " << int(kind));
        PhotonScene ps(4);
        ps.settings().global.photons = 40000;
        ps.enclosure(5.0f);
        Light* light = nullptr;
        rgb const colour(2.0f, 4.0f, 6.0f);
        auto dirPointLight = [&](bool twoSided) {
            ps.dirPoints.emplace_back();
            l_fadedpoint& d = ps.dirPoints.back();
            d.flags = twoSided ? LIGHTF_SHADOWS | LIGHTF_TWO_SIDED : LIGHTF_SHADOWS;
            d.words.color = colour;
            d.position = at;
            d.normal = normalized(vec(0.3f, -1.0f, 0.2f));
            return &d;
        };
        auto faded = [&](Light* inner, float multiplier) {
            ps.fades.emplace_back();
            l_fadedist& f = ps.fades.back();
            f.inner = inner;
            f.multiplier = multiplier;
            f.range = 1.0f;
            f.flags = LIGHTF_SHADOWS;
            return &f;
        };
        switch (kind) {
        case point:
            light = pointLight(ps.lights, at, colour);
            break;
        case dirPoint:
            light = dirPointLight(false);
            break;
        case dirPointTwoSided:
            light = dirPointLight(true);
            break;
        case fadedSpot:
            ps.spots.emplace_back();
            ps.spots.back().init(at, vec(0.2f, 1.0f, -0.3f), colour, 0.5f, 0.8f);
            light = faded(&ps.spots.back(), 0.7f);
            break;
        }
        ps.add(light);
        rgb expect = directFlux(*light, at);
        ASSERT_EQ(ps.data().buildPhotonMap(ps.view(), MapBuilder::modeGlobal, "global"), 1);
        PhotonTotals t = sumMap(ps.data().global);
        ASSERT_GT(t.count, 20000u);
        // Each photon's power varies with the light's profile; a few percent covers the noise of
        // 40000 emissions.
        EXPECT_NEAR(t.r, expect.r, 0.03 * expect.r);
        EXPECT_NEAR(t.g, expect.g, 0.03 * expect.g);
        EXPECT_NEAR(t.b, expect.b, 0.03 * expect.b);
    }
}

// A closed box of rectangles facing inwards, traced exactly: the rectangles are render objects
// of the scene's default group, so the scene's area picker can choose them as receivers. The box
// must outlive the instance, whose groups let go of their shapes when it ends.
class RectangleBox : public RootOctree {
public:
    void fill(float half, Surface* surface, ObjectHolder* group, bool outward) {
        for (int axis = 0; axis < 3; axis++)
            for (float side : {-1.0f, 1.0f}) {
                vec inward(0, 0, 0), corner(-half, -half, -half), ex(0, 0, 0), ey(0, 0, 0);
                inward[axis] = -side;
                corner[axis] = side * half;
                ex[(axis + 1) % 3] = 2 * half;
                ey[(axis + 2) % 3] = 2 * half;
                faces.emplace_back();
                faces.back().init(corner, ex, ey, 0);
                if ((dot(faces.back().N, inward) < 0) != outward) faces.back().init(corner, ey, ex, 0);
                group->addObject(&faces.back(), surface, nullptr, 0);
            }
    }
    void collide(RayCore& r, float maxDistance) const override {
        float best = maxDistance;
        ShapeRectangle const* hit = nullptr;
        for (ShapeRectangle const& f : faces) {
            float along = dot(f.N, r.direction);
            if (along == 0.0f) continue;
            float t = (f.d - dot(f.N, r.origin)) / along;
            if (!(t > r.minDist && t < best)) continue;
            vec local = r.origin + r.direction * t - f.P;
            float u = dot(local, f.ex), v = dot(local, f.ey);
            if (u < -1e-4f || v < -1e-4f || u > f.lx + 1e-4f || v > f.ly + 1e-4f) continue;
            best = t;
            hit = &f;
        }
        if (!hit) return;
        r.dist = best;
        r.obj = hit->object;
        r.hitShape = const_cast<ShapeRectangle*>(hit);
        r.hitPoint = r.origin + r.direction * best;
        r.Ng = r.N = r.Ns = hit->N;
    }
    // A rectangle inside the box, traced as its faces are.
    void add(vec const& corner, vec const& ex, vec const& ey, Surface* surface, ObjectHolder* group) {
        faces.emplace_back();
        faces.back().init(corner, ex, ey, 0);
        group->addObject(&faces.back(), surface, nullptr, 0);
    }
    // Nothing inside the box blocks a segment between two of its points.
    bool visible(RayCore&, float) const override { return true; }
    void blending(RayCore&, rgb*) const override {}
    std::deque<ShapeRectangle> faces;
};

// A storing surface that names the map-use bits the area picker selects by, and that can keep
// photons arriving on its back side as well.
class ReceivingSurface : public StoringSurface {
public:
    int usesMap(ShapeObject const*) const override { return uses; }
    void storePhoton(Ray const& r, rgb const& power) const override {
        if (!bothSides || dot(r.Ng, r.direction) < 0.0f) return StoringSurface::storePhoton(r, power);
        Ray back = r;
        back.Ng = -r.Ng;
        back.N = -r.N;
        back.Ns = -r.Ns;
        StoringSurface::storePhoton(back, power);
    }
    int uses = 0;
    bool bothSides = false;
};

// The power a map stores is the light's: each emission's total is a sum of independent
// deliveries, and (a + b)^2 <= 2 (a^2 + b^2) bounds its variance by twice the sum of the squared
// photon powers.
void expectStoredPower(PhotonMap const& m, rgb const& colour, testing::Message const& what) {
    double sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
    for (photonpack* p = m.firstPack; p; p = p->next)
        for (int i = 0; i < p->used; i++) {
            float const* ch = &p->slots[i].power.r;
            for (int k = 0; k < 3; k++) {
                sum[k] += ch[k];
                squares[k] += double(ch[k]) * ch[k];
            }
        }
    double const expect[3] = {colour.r, colour.g, colour.b};
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(sum[k], expect[k], 5.0 * std::sqrt(2.0 * squares[k]) + 1e-4 * expect[k])
            << what << " channel " << k;
}

TEST(PhotonBuild, ConnectingToPickedReceiversKeepsTheEmittedPower) {
    // A point light inside a box of six rectangles. When the rectangles qualify for the global
    // map's picker, every emission also connects the light to a point picked by area on them,
    // and the two deliveries share each first hit: the stored power is still the light's power,
    // with more photons than emissions. Otherwise only the traced delivery runs. Receivers that
    // turn their backs to the light are never connected to, so traced photons reaching them
    // carry the whole estimate.
    struct Case {
        int uses;
        bool outward;
        bool connects;
    };
    Case const cases[] = {{0x4, false, true},
                          {0x800, false, true},
                          {0x1000, false, false},
                          {0x0, false, false},
                          {0x4, true, false}};
    const rgb colour(3.0f, 6.0f, 9.0f);
    for (Case const& c : cases) {
        ReceivingSurface surface;
        surface.uses = c.uses;
        surface.bothSides = c.outward;
        RectangleBox box;
        PhotonScene ps(4);
        box.fill(5.0f, &surface, ps.scene().defaultHolder(), c.outward);
        ps.scene().setRootOctree(&box);
        ps.add(pointLight(ps.lights, vec(0.5f, -1.0f, 0.25f), colour));
        ASSERT_EQ(ps.data().buildPhotonMap(ps.view(), MapBuilder::modeGlobal, "global"), 1);
        EXPECT_EQ(ps.scene().sh().shapePicker, nullptr) << "the pickers go with the build";
        PhotonMap const& m = ps.data().global;
        uint64_t n = m.photonCount;
        if (c.connects)
            EXPECT_GT(n, 24000u) << std::hex << c.uses;
        else
            EXPECT_LE(n, 20000u + 257u * 4u + 1u) << std::hex << c.uses << " outward " << c.outward;
        expectStoredPower(m, colour, testing::Message() << std::hex << c.uses << " outward " << c.outward);
        ps.scene().setRootOctree(nullptr);
    }
}

TEST(PhotonBuild, AClearPaneBeforeTheReceiversKeepsTheEmittedPower) {
    // The box of picked receivers, and between the light and one of its faces a pane that sends
    // every photon straight on and, without a blend, lets the light through: the connections
    // reach the face behind it as if it were not there, so the traced photons that meet it must
    // share the face's hits with them, not add a whole estimate of their own. The stored power
    // stays the light's (before, a sixth more came through the pane).
    const rgb colour(3.0f, 6.0f, 9.0f);
    ReceivingSurface surface;
    surface.uses = 0x4;
    SurfaceZeroTransparent clear;
    RectangleBox box;
    PhotonScene ps(4);
    ObjectHolder* group = ps.scene().defaultHolder();
    box.fill(5.0f, &surface, group, false);
    box.add(vec(-4.5f, -4.5f, 2.0f), vec(9.0f, 0, 0), vec(0, 9.0f, 0), &clear, group);
    ps.scene().setRootOctree(&box);
    ps.add(pointLight(ps.lights, vec(0.5f, -1.0f, 0.25f), colour));
    ASSERT_EQ(ps.data().buildPhotonMap(ps.view(), MapBuilder::modeGlobal, "global"), 1);
    PhotonMap const& m = ps.data().global;
    ASSERT_GT(m.photonCount, 24000u) << "the connections reach the face behind the pane";
    expectStoredPower(m, colour, testing::Message());
    ps.scene().setRootOctree(nullptr);
}

// The flux a light's direct light brings onto the inside of the box of half size half: its
// irradiance integrated over the six faces (midpoint rule, no shadows inside the empty box).
double deliveredFlux(Light const& light, float half, int cells) {
    RayRoot root(0, 31);
    LightRDFDiffuseBase lambert;
    double total = 0.0;
    float step = 2.0f * half / float(cells);
    for (int axis = 0; axis < 3; axis++)
        for (float side : {-1.0f, 1.0f}) {
            RayCore ray{};
            ray.root = &root;
            ray.weight = 1.0f;
            ray.flags = RAYF_NEW_RAY;
            vec n(0, 0, 0);
            n[axis] = -side;
            ray.Ng = ray.N = ray.Ns = n;
            for (int i = 0; i < cells; i++)
                for (int j = 0; j < cells; j++) {
                    vec p(0, 0, 0);
                    p[axis] = side * half;
                    p[(axis + 1) % 3] = -half + (float(i) + 0.5f) * step;
                    p[(axis + 2) % 3] = -half + (float(j) + 0.5f) * step;
                    ray.hitPoint = p;
                    rgb c;
                    light.irradiance(ray, lambert, c);
                    total += double(c.g) * step * step;
                }
        }
    return total;
}

TEST(PhotonBuild, AnAreaLightsPhotonsCarryTheFluxItsDirectLightDelivers) {
    // Rectangle lights (one- and two-sided) and a sphere light inside a closed box of picked
    // receivers: the photons stored on the walls carry what the light's direct light brings to
    // them, which is also the power the light reports.
    struct Case {
        int kind; // 0 rectangle, 1 two-sided rectangle, 2 sphere
    } const cases[] = {{0}, {1}, {2}};
    for (Case const& c : cases) {
        ReceivingSurface surface;
        surface.uses = 0x4;
        RectangleBox box;
        std::deque<LightRectangle> rectangles;
        std::deque<LightSphere> spheres;
        PhotonScene ps(4);
        box.fill(5.0f, &surface, ps.scene().defaultHolder(), false);
        ps.scene().setRootOctree(&box);
        Light* light = nullptr;
        if (c.kind < 2) {
            rectangles.emplace_back();
            light = rectangles.back().init(nullptr, vec(0.5f, 1.0f, -0.5f),
                                           axis(vec(1, 0, 0), vec(0, 0, 1), vec(0, -1, 0)), 2.0f, 1.0f,
                                           rgb(1, 2, 3), RectangleLightSettings{0, 3, 0.01f, 3}, c.kind == 1);
        } else {
            AdaptiveVarianceInfo sampling;
            sampling.set(16, 16, 0.0f);
            spheres.emplace_back();
            light = spheres.back().init(vec(0.5f, 1.0f, -0.5f), 0.5f, rgb(1, 2, 3), sampling);
        }
        ps.add(light);
        LightPowerInfo info{nullptr, nullptr, 0.0f};
        light->powerInfo(info);
        double direct = deliveredFlux(*light, 5.0f, 40);
        EXPECT_NEAR(direct, info.power, 0.02 * info.power) << "kind " << c.kind;
        ASSERT_EQ(ps.data().buildPhotonMap(ps.view(), MapBuilder::modeGlobal, "global"), 1);
        PhotonTotals t = sumMap(ps.data().global);
        EXPECT_GT(t.count, 20000u) << "connections add photons";
        EXPECT_NEAR(t.g, direct, 0.03 * direct) << "kind " << c.kind;
        EXPECT_NEAR(t.r * 2.0, t.g, 0.03 * t.g) << "the colour goes with the photons";
        ps.scene().setRootOctree(nullptr);
    }
}

TEST(PhotonBuild, ALightWithPortalsSendsItsPhotonsThroughThem) {
    // A point light at the centre of the box whose floor and ceiling are its portals. Each face
    // subtends a sixth of all directions. A share of the emissions equal to the portals' total
    // weight (at most all of them) goes through a portal chosen by weight; the rest is traced as
    // usual. So each portal receives a sixth of the light's power whatever the weights, and every
    // other face a sixth of the traced share.
    struct Case {
        float weights[2];
        double tracedShare;
    };
    Case const cases[] = {{{1.0f, 3.0f}, 0.0}, {{0.25f, 0.25f}, 0.5}};
    const rgb colour(3.0f, 6.0f, 9.0f);
    for (Case const& c : cases) {
        ReceivingSurface surface;
        surface.uses = 0x1000; // no receiver picking
        RectangleBox box;
        PhotonScene ps(4);
        ObjectHolder* group = ps.scene().defaultHolder();
        box.fill(5.0f, &surface, group, false);
        ps.scene().setRootOctree(&box);
        LightInfo* light = group->addLight(pointLight(ps.lights, vec(0, 0, 0), colour));
        ASSERT_NE(light, nullptr);
        int const portalFaces[2] = {4, 5}; // z = -5 and z = +5
        for (int i = 0; i < 2; i++) {
            SkyportalGeometry* portal = group->allocShapeSelection();
            SkyportalEntry* face = portal->alloc();
            ASSERT_NE(face, nullptr);
            face->shape = &box.faces[portalFaces[i]];
            CrossLink* link = group->crossLinks.alloc();
            link->source = light;
            link->target = portal;
            link->type = crossLinkGlobalPortal;
            link->weight = c.weights[i];
        }
        ASSERT_EQ(ps.data().buildPhotonMap(ps.view(), MapBuilder::modeGlobal, "global"), 1);
        EXPECT_EQ(light->portalPicker, nullptr) << "the portal pickers go with the build";
        // Faces in the box's order: the x faces, the y faces, the z faces, negative side first.
        double sum[6][3] = {}, squares[6][3] = {};
        PhotonMap const& m = ps.data().global;
        for (photonpack* p = m.firstPack; p; p = p->next)
            for (int i = 0; i < p->used; i++) {
                Photon const& ph = p->slots[i];
                int face = -1;
                for (int axis = 0; axis < 3; axis++)
                    if (std::fabs(std::fabs(ph.position[axis]) - 5.0f) < 1e-3f)
                        face = axis * 2 + (ph.position[axis] > 0);
                ASSERT_GE(face, 0);
                float const* ch = &ph.power.r;
                for (int k = 0; k < 3; k++) {
                    sum[face][k] += ch[k];
                    squares[face][k] += double(ch[k]) * ch[k];
                }
            }
        for (int f = 0; f < 6; f++) {
            double share = (f == 4 || f == 5) ? 1.0 : c.tracedShare;
            for (int k = 0; k < 3; k++) {
                double expect = (&colour.r)[k] / 6.0 * share;
                EXPECT_NEAR(sum[f][k], expect, 5.0 * std::sqrt(squares[f][k]) + 1e-4 * expect)
                    << "weights " << c.weights[0] << ", " << c.weights[1] << " face " << f << " channel "
                    << k;
            }
        }
        ps.scene().setRootOctree(nullptr);
    }
}

TEST(PhotonBuild, PhotonsLandOnAPlaneWithTheDensityOfTheGeometry) {
    // A point light at height h over an infinite plane: a photon lands within radius r of the
    // foot point when its direction falls in the cone of half angle atan(r / h), a fraction
    // (1 - h / sqrt(r^2 + h^2)) / 2 of all directions; every photon carries power / emissions.
    const float h = 2.0f;
    const float power = 4.0f;
    PhotonScene ps(4);
    ps.settings().global.photons = 200000;
    ps.geometry.plane(vec(0, 0, 0), vec(0, 0, 1), &ps.surface);
    ps.add(pointLight(ps.lights, vec(1.0f, -3.0f, h), rgb(power, power, power)));
    ASSERT_EQ(ps.data().buildPhotonMap(ps.view(), MapBuilder::modeGlobal, "global"), 1);
    PhotonMap const& m = ps.data().global;
    ASSERT_GT(m.photonCount, 0u);

    auto fraction = [&](double r) { return 0.5 * (1.0 - h / std::sqrt(r * r + double(h) * h)); };
    struct Ring {
        double inner, outer;
    };
    Ring const rings[] = {{0, 0.5}, {0, h}, {h, 2 * h}, {2 * h, 5 * h}, {5 * h, 1e30}};
    uint64_t counts[5] = {};
    double powers[5] = {};
    double emitted = 0;
    for (photonpack* p = m.firstPack; p; p = p->next)
        for (int i = 0; i < p->used; i++) {
            Photon const& ph = p->slots[i];
            EXPECT_NEAR(ph.position.z, 0.0f, 1e-5f);
            EXPECT_EQ(ph.normal[2], 127) << "the plane's normal is stored";
            double dx = ph.position.x - 1.0, dy = ph.position.y + 3.0;
            double r = std::sqrt(dx * dx + dy * dy);
            for (int k = 0; k < 5; k++)
                if (r >= rings[k].inner && r < rings[k].outer) {
                    counts[k]++;
                    powers[k] += ph.power.r;
                }
        }
    // Each photon carries power / emissions, so the number of emissions follows from one photon.
    emitted = power / double(m.firstPack->slots[0].power.r);
    EXPECT_GE(emitted, 200000.0 * 0.999);
    EXPECT_LE(emitted, 200000.0 + 257.0 * 4 + 1);
    for (int k = 0; k < 5; k++) {
        double f = fraction(rings[k].outer) - fraction(rings[k].inner);
        double expect = emitted * f;
        double sigma = std::sqrt(emitted * f * (1 - f));
        EXPECT_NEAR(double(counts[k]), expect, 5 * sigma + 1) << "ring " << k;
        EXPECT_NEAR(powers[k], power * f, power * (5 * sigma + 1) / emitted + 1e-4) << "ring " << k;
    }
}

TEST(PhotonBuild, FrameStartBuildsTheRequestedMapsInOrder) {
    PhotonScene ps(2);
    ps.geometry.plane(vec(0, 0, 0), vec(0, 0, 1), &ps.surface);
    ps.add(pointLight(ps.lights, vec(0, 0, 1), rgb(1, 1, 1)));
    ps.run.out.take();
    // Global and caustics maps are read (caustics needs reflecting or refracting surfaces).
    ps.scene().octree()->surfaceFlags = 0x1 | 0x2 | 0xC00;
    ASSERT_EQ(ps.data().photonsInit(ps.view(), nullptr, 0x1f), 1);
    std::string text = ps.run.out.take();
    // The plain surface keeps no specular paths, so the caustics build stores nothing and says so.
    std::vector<std::string> order;
    for (char const* key : {"*** Tracing caustic photons", "No caustic photons stored",
                            "*** Tracing global photons", "Building global KD"}) {
        size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << key << " in:\n" << text;
        order.push_back(std::to_string(at));
    }
    for (size_t i = 1; i < order.size(); i++)
        EXPECT_LT(std::stoul(order[i - 1]), std::stoul(order[i]));
    EXPECT_TRUE(ps.data().caustics.empty());
    EXPECT_TRUE(linesWith(text, "Building caustics KD").empty()) << "an empty map prints no build line";
    EXPECT_FALSE(ps.data().global.empty());
    // Every photon lands on the plane straight from the light: none of them is indirect light.
    EXPECT_TRUE(ps.data().globalIndirect.empty());
    EXPECT_TRUE(linesWith(text, "Building indirect global KD").empty());
    // The build line gives the stored count over the emissions and the percentage.
    std::vector<std::string> build = linesWith(text, "*** Building global KD ");
    ASSERT_EQ(build.size(), 1u);
    unsigned long stored = 0, requested = 0, percent = 0;
    ASSERT_EQ(std::sscanf(build[0].substr(build[0].find("*** Building")).c_str(),
                          "*** Building global KD %lu/%lu (%lu%%)", &stored, &requested, &percent),
              3)
        << build[0];
    EXPECT_EQ(stored, ps.data().global.photonCount);
    EXPECT_GE(requested, 20000u);
    EXPECT_EQ(percent, stored * 100 / requested);
    EXPECT_NEAR(double(percent), 50.0, 2.0) << "half the directions reach the plane";
    EXPECT_NE(ps.data().global.root(), nullptr) << "the tree is built";

    // Maps that still hold photons are not built again by the next frame.
    ASSERT_EQ(ps.data().photonsInit(ps.view(), nullptr, 0x1f), 1);
    EXPECT_TRUE(linesWith(ps.run.out.take(), " global photons").empty());
}

// Stores every photon on its front side as a photon of a specular path: the caustics build keeps
// them as caustic photons, the global build as global ones.
class CausticStoringSurface : public Surface {
public:
    void storePhoton(Ray const& r, rgb const& power) const override {
        Ray c = r;
        c.flags |= PhotonData::raySpecularPath;
        c.storePhotonSSided(power, PhotonData::storeCaustics | PhotonData::storeGlobalAny);
    }
};

// A frame builds its next trees in the memory its last ones left (their scratch arrays and
// emptied packs): the global trees in the caustics tree's, the precomputed tree in the global
// trees'. The global map and the precomputed points (their irradiance and their order) are those
// of a frame without a caustics map before them, on one thread and on eight, and the points are
// those of a precache into memory of its own.
TEST(PhotonBuild, TreesBuiltInTheLastTreesMemoryAreTheOnesBuiltAfresh) {
    struct Frame {
        std::vector<Photon> global, points;
    };
    std::vector<Frame> frames;
    for (int threads : {1, 8})
        for (bool caustics : {false, true}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, caustics " << caustics);
            PhotonScene ps(threads);
            CausticStoringSurface surface;
            ps.settings().global.photons = 60000;
            ps.settings().caustics.photons = 80000;
            ps.geometry.plane(vec(0, 0, 0), vec(0, 0, 1), &surface);
            ps.add(pointLight(ps.lights, vec(0.2f, 0.1f, 1), rgb(1, 1, 1)));
            ps.scene().octree()->surfaceFlags = 0x1 | 0x4 | (caustics ? 0x2 | 0xC00 : 0);
            ASSERT_EQ(ps.data().photonsInit(ps.view(), nullptr, 0x1f), 1) << ps.run.out.take();
            PhotonData& d = ps.data();
            EXPECT_FALSE(d.keepKdWorkspace);
            EXPECT_FALSE(d.kdWorkspace.holdsMemory());
            EXPECT_EQ(d.caustics.empty(), !caustics);
            ASSERT_GT(d.precomputed.photonCount, 500u);
            Frame f;
            d.global.forEachPhoton([&](Photon* p) { f.global.push_back(*p); });
            d.precomputed.forEachPhoton([&](Photon* p) { f.points.push_back(*p); });
            // The same precache into a map of its own, with the frame's settings.
            PhotonSettings const& s = ps.settings();
            PhotonMap fresh(&d.sentinel);
            fresh.owner = &d;
            fresh.normalDist = s.photonNormalDist;
            ASSERT_EQ(d.global.precache(ps.view(), s.precacheEvery, d.filters.global, fresh,
                                        s.precacheMinDistToFilterSizeRatio * d.filters.precached.radius,
                                        s.precachedCorner, s.precacheLimitdr, nullptr),
                      1);
            std::vector<Photon> freshPoints;
            fresh.forEachPhoton([&](Photon* p) { freshPoints.push_back(*p); });
            ASSERT_EQ(f.points.size(), freshPoints.size());
            for (size_t i = 0; i < freshPoints.size(); i++) {
                ASSERT_EQ(std::memcmp(&f.points[i].position, &freshPoints[i].position, sizeof(vec)), 0) << i;
                ASSERT_EQ(std::memcmp(&f.points[i].power, &freshPoints[i].power, sizeof(rgb)), 0) << i;
            }
            frames.push_back(std::move(f));
        }
    for (size_t k = 1; k < frames.size(); k++) {
        SCOPED_TRACE(testing::Message() << "frame " << k);
        for (auto list : {&Frame::global, &Frame::points}) {
            std::vector<Photon> const &a = frames[0].*list, &b = frames[k].*list;
            ASSERT_EQ(a.size(), b.size());
            for (size_t i = 0; i < a.size(); i++) {
                ASSERT_EQ(std::memcmp(&a[i].position, &b[i].position, sizeof(vec)), 0) << i;
                ASSERT_EQ(std::memcmp(&a[i].power, &b[i].power, sizeof(rgb)), 0) << i;
            }
        }
    }
}

// With the global photons traced on several threads, the caustics filter is sized (and the
// caustics map's cells made) by the calling thread while the other threads emit. The frame says
// the same lines in the same order, and the filter and the cells are those of one thread doing
// each in turn.
TEST(PhotonBuild, TheCausticsFilterSizedBesideTheGlobalEmissionIsTheOneSizedAlone) {
    struct Sized {
        float radius, maxRadius, stepFactor, giveUp, jitter;
        int count;
        bool cells;
    };
    std::vector<Sized> got;
    for (int threads : {1, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        PhotonScene ps(threads);
        CausticStoringSurface surface;
        ps.geometry.plane(vec(0, 0, 0), vec(0, 0, 1), &surface);
        ps.add(pointLight(ps.lights, vec(0.3f, -0.2f, 1), rgb(1, 1, 1)));
        ps.settings().causticsAuto.samples = 400;
        ps.run.out.take();
        ps.scene().octree()->surfaceFlags = 0x1 | 0x2 | 0xC00;
        ASSERT_EQ(ps.data().photonsInit(ps.view(), nullptr, 0x1f), 1);
        std::string text = ps.run.out.take();
        size_t last = 0;
        for (char const* key :
             {"*** Tracing caustic photons", "*** Building caustics KD", "*** Analysing caustics photon map",
              "*** Tracing global photons", "*** Building global KD"}) {
            size_t at = text.find(key);
            ASSERT_NE(at, std::string::npos) << key << " in:\n" << text;
            EXPECT_GT(at, last) << key << " in:\n" << text;
            last = at;
        }
        EXPECT_EQ(linesWith(text, "Analysing caustics").size(), 1u);
        ASSERT_FALSE(ps.data().caustics.empty());
        ASSERT_FALSE(ps.data().global.empty());
        PhotonSearchInfo const& f = ps.data().filters.caustics;
        got.push_back(Sized{f.radius, f.maxRadius, f.stepFactor, f.giveUpRadius, f.jitter, f.count,
                            ps.data().caustics.cells() != nullptr});
        EXPECT_GT(f.radius, 0.0f) << "the filter is sized from the map";
        EXPECT_TRUE(got.back().cells);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].radius, got[1].radius);
    EXPECT_EQ(got[0].maxRadius, got[1].maxRadius);
    EXPECT_EQ(got[0].stepFactor, got[1].stepFactor);
    EXPECT_EQ(got[0].giveUp, got[1].giveUp);
    EXPECT_EQ(got[0].jitter, got[1].jitter);
    EXPECT_EQ(got[0].count, got[1].count);
}

TEST(PhotonBuild, ScenesWithoutLightsOrStoredPhotonsRenderOn) {
    struct Case {
        char const* what;
        bool light;
        bool plane;
        char const* message;
    };
    Case const cases[] = {
        {"no lights", false, true, "**! No global tracable lights"},
        {"nothing keeps photons", true, false, "**! No global photons stored"},
    };
    for (Case const& c : cases) {
        PhotonScene ps(2);
        if (c.plane) ps.geometry.plane(vec(0, 0, 0), vec(0, 0, 1), &ps.surface);
        if (c.light) ps.add(pointLight(ps.lights, vec(0, 0, 1), rgb(1, 1, 1)));
        ps.scene().octree()->surfaceFlags = 0x1;
        ps.run.out.take();
        EXPECT_EQ(ps.data().photonsInit(ps.view(), nullptr, 0x1f), 1) << c.what;
        std::string text = ps.run.out.take();
        EXPECT_EQ(linesWith(text, c.message).size(), 1u) << c.what << ":\n" << text;
        EXPECT_TRUE(ps.data().global.empty()) << c.what;
        EXPECT_EQ(ps.data().global.root(), static_cast<kdel*>(&ps.data().sentinel)) << c.what;
    }
}

TEST(PhotonBuild, BakedMapRequestsBuildTheGlobalMaps) {
    // Surfaces that bake from the global photons (request bits 0x10 and 0x20) get the global
    // maps built; a scene whose surfaces read no map builds nothing.
    struct Case {
        int surfaceFlags;
        bool built;
    };
    Case const cases[] = {{0x10, true}, {0x20, true}, {0x1, true}, {0x0, false}, {0x40, false}};
    for (Case const& c : cases) {
        PhotonScene ps(1);
        ps.settings().global.photons = 2000;
        ps.geometry.plane(vec(0, 0, 0), vec(0, 0, 1), &ps.surface);
        ps.add(pointLight(ps.lights, vec(0, 0, 1), rgb(1, 1, 1)));
        ps.scene().octree()->surfaceFlags = c.surfaceFlags;
        EXPECT_EQ(ps.data().photonsInit(ps.view(), nullptr, 0x1f), 1);
        EXPECT_EQ(!ps.data().global.empty(), c.built) << std::hex << c.surfaceFlags;
    }
}

// Photons traced on any number of threads are the same photons, stored in the same order: the
// emissions go in batches with random streams of their own, each photon is numbered after its
// batch and its place in it, and the tree is built from the photons and their numbers alone (so
// the tree, the order of the packs after it and every n-th photon that precaching takes are the
// same too). The map is large enough for the first levels of the tree to be split by all threads
// together.
TEST(PhotonBuild, TheSamePhotonsInTheSameOrderOnAnyNumberOfThreads) {
    struct Record {
        float x, y, z, r, g, b;
        bool operator==(Record const& o) const {
            return x == o.x && y == o.y && z == o.z && r == o.r && g == o.g && b == o.b;
        }
    };
    std::vector<Record> reference;
    for (int threads : {1, 3, 8}) {
        PhotonScene ps(threads);
        ps.enclosure(5.0f);
        ps.settings().global.photons = 70000;
        ps.add(pointLight(ps.lights, vec(0.5f, -1.0f, 0.25f), rgb(3.0f, 6.0f, 9.0f)));
        ps.add(pointLight(ps.lights, vec(-2.0f, 1.0f, 0.0f), rgb(2.0f, 1.0f, 0.5f)));
        ASSERT_EQ(ps.data().buildPhotonMap(ps.view(), MapBuilder::modeGlobal, "global"), 1);
        std::vector<Record> got;
        for (photonpack* p = ps.data().global.firstPack; p; p = p->next)
            for (int i = 0; i < p->used; i++) {
                Photon const& q = p->slots[i];
                got.push_back({q.position.x, q.position.y, q.position.z, q.power.r, q.power.g, q.power.b});
            }
        ASSERT_EQ(got.size(), 70000u) << "one stored photon per emission, " << threads << " threads";
        if (reference.empty()) {
            reference = got;
            continue;
        }
        size_t first = 0;
        while (first < got.size() && got[first] == reference[first])
            first++;
        EXPECT_EQ(first, got.size()) << "photon " << first << " differs on " << threads << " threads";
    }
}

TEST(PhotonBuild, AnInterruptStopsTheBuildAndFreesTheMaps) {
    for (int threads : {1, 4}) {
        PhotonScene ps(threads);
        ps.settings().global.photons = 5e8; // far more than the test waits for
        ps.enclosure(5.0f);
        ps.add(pointLight(ps.lights, vec(0, 0, 0), rgb(1, 1, 1)));
        ps.surface.interruptAfter = 5000;
        ps.scene().octree()->surfaceFlags = 0x1;
        ps.run.out.take();
        EXPECT_EQ(ps.data().photonsInit(ps.view(), nullptr, 0x1f), 0) << threads;
        EXPECT_TRUE(ps.data().global.empty());
        EXPECT_TRUE(ps.data().globalIndirect.empty());
        EXPECT_EQ(ps.data().photonBuffer, nullptr);
        // Thread 0 looks every 101 emissions and the others stop at their next one: far short of
        // the target, however the threads were scheduled.
        EXPECT_LT(ps.surface.stores.load(), 20000000L) << threads;
        EXPECT_TRUE(linesWith(ps.run.out.take(), "Building global KD").empty());
    }
}

// On several threads the threads that emit go on to build the trees. An interruption as the last
// photon is stored reaches either the last emissions or the tree builds, depending on the
// threads' timing: either way the frame stops, every map is freed and no thread is left waiting.
TEST(PhotonBuild, AnInterruptAsTheLastPhotonIsStoredStopsTheTreesAsWell) {
    for (int threads : {1, 8}) {
        PhotonScene ps(threads);
        ps.settings().global.photons = 70000;
        ps.enclosure(5.0f);
        ps.add(pointLight(ps.lights, vec(0, 0, 0), rgb(1, 1, 1)));
        ps.surface.interruptAfter = 70000; // one stored photon per emission
        ps.scene().octree()->surfaceFlags = 0x1;
        ps.run.out.take();
        EXPECT_EQ(ps.data().photonsInit(ps.view(), nullptr, 0x1f), 0) << threads;
        EXPECT_EQ(ps.surface.stores.load(), 70000L) << threads;
        EXPECT_TRUE(ps.data().global.empty());
        EXPECT_TRUE(ps.data().globalIndirect.empty());
        EXPECT_EQ(ps.data().photonBuffer, nullptr);
    }
}

TEST(PhotonBuild, SimplifiedLightModelPhotonsCarryTheMultipliedPower) {
    // A light that only hands out ready-made photon records, behind a photon multiplier that
    // scales their power by 3: all records go straight down onto the plane.
    class RecordLight : public Light {
    public:
        float cripledPower() const override { return 2.0f; }
        unsigned long cripledGetPhotons(unsigned long count, PhotonCripled* out) const override {
            for (unsigned long i = 0; i < count; i++) {
                out[i].origin = vec(float(i % 7), float(i % 5), 3.0f);
                out[i].direction = vec(0, 0, -1);
                out[i].power = rgb(1.0f, 0.5f, 0.25f);
            }
            return count;
        }
    };
    PhotonScene ps(3);
    ps.settings().global.photons = 3001;
    ps.geometry.plane(vec(0, 0, 0), vec(0, 0, 1), &ps.surface);
    RecordLight inner{};
    LightPhotonMultiplier multiplier{};
    multiplier.wrap(&inner);
    multiplier.powerMultiplier = 3.0f;
    ps.add(&multiplier);
    ps.run.out.take();
    ASSERT_EQ(ps.data().buildPhotonMap(ps.view(), MapBuilder::modeGlobal, "global"), 1);
    std::string text = ps.run.out.take();
    EXPECT_EQ(linesWith(text, " global photons (simplified light model)").size(), 1u) << text;
    for (std::string const& line : linesWith(text, " global photons"))
        EXPECT_NE(line, "*** Tracing global photons") << "no light traces paths";
    PhotonTotals t = sumMap(ps.data().global);
    EXPECT_EQ(t.count, 3001u);
    // 3001 records of (1, 0.5, 0.25) x 3, scaled by 1 / 3001 emissions.
    EXPECT_NEAR(t.r, 3.0, 1e-3);
    EXPECT_NEAR(t.g, 1.5, 1e-3);
    EXPECT_NEAR(t.b, 0.75, 1e-3);
}

TEST(PhotonDataMaps, ResetAndFrameExitFreeTheMapsTheirBitsName) {
    // Maps in listing order: global, global indirect, precomputed, precomputed indirect,
    // caustics, volume; 1 = still holds its photon.
    struct Case {
        bool exitFrame;
        int bits;
        char keep;
        int left[PhotonData::mapCount];
    };
    Case const cases[] = {
        {false, 0x1, 0, {1, 1, 1, 1, 0, 1}}, {false, 0x2, 0, {0, 0, 1, 1, 1, 1}},
        {false, 0x4, 0, {1, 1, 0, 0, 1, 1}}, {false, 0x10, 0, {1, 1, 1, 1, 1, 0}},
        {false, 0x8, 0, {1, 1, 1, 1, 1, 1}}, // energy caches only, and no holder given
        {true, 0x0, 0, {0, 0, 0, 0, 0, 0}},  // a frame that keeps nothing
        {true, 0x1, 1, {1, 1, 1, 1, 0, 1}},  {true, 0x2, 1, {0, 0, 0, 0, 1, 1}},
        {true, 0x8, 1, {1, 1, 1, 1, 1, 0}},  {true, 0x4, 1, {1, 1, 1, 1, 1, 1}},
    };
    PhotonSettings settings;
    PhotonData data(settings, nullptr);
    for (Case const& c : cases) {
        for (int i = 0; i < PhotonData::mapCount; i++)
            data.map(i)->allocPackPhoton()->set(vec(0, 0, 0), rgb(1, 1, 1), nullptr);
        if (c.exitFrame)
            data.photonExitFrame(c.bits, c.keep);
        else
            data.reset(nullptr, c.bits);
        for (int i = 0; i < PhotonData::mapCount; i++)
            EXPECT_EQ(data.map(i)->photonCount, uint64_t(c.left[i]))
                << PhotonData::mapName(i) << " bits " << c.bits;
        data.photonExit();
    }
    data.filters.stale = 0;
    data.reset(nullptr, 0x3);
    EXPECT_EQ(data.filters.stale, PhotonFilters::staleGlobal | PhotonFilters::staleCaustics)
        << "the filters are sized again";
}

TEST(PhotonStore, HitsAreRoutedByPathAndMask) {
    // Which maps a hit reaches, by the ray's path flags and the surface's store mask.
    struct Case {
        uint32_t rayFlags;
        int mask;
        int caustics, global, indirect;
    };
    const uint32_t diffuse = PhotonData::rayDiffuselyReflected, specular = PhotonData::raySpecularPath,
                   ofDirect = PhotonData::rayIndirectOfDirect;
    Case const cases[] = {
        {specular, 0x2, 1, 0, 0}, // a caustic path
        {0, 0x2, 0, 0, 0},        // direct light is no caustic
        {specular, 0x4, 0, 0, 0}, // a surface that reads the global map keeps no caustics
        {specular, 0x15, 0, 0, 0},
        {specular, 0x3f, 1, 0, 0},           // not yet diffusely reflected: caustics only
        {diffuse, 0x1, 0, 1, 0},             // global
        {diffuse, 0x8, 0, 0, 1},             // global indirect
        {diffuse, 0x15 | 0x28, 0, 1, 1},     // both
        {diffuse | ofDirect, 0x28, 0, 0, 0}, // indirect of direct needs mask 0x40 and a specular path
        {diffuse | ofDirect, 0x68, 0, 0, 0}, //   mask alone is not enough
        {diffuse | ofDirect | specular, 0x68, 0, 0, 1},
        {diffuse | specular, 0x4, 0, 1, 0}, // on a diffuse path the caustics bit asks for the global map
    };
    PhotonSettings settings;
    PhotonData data(settings, nullptr);
    MiscBuffer buffer;
    ASSERT_TRUE(buffer.init(1, 4, 1000));
    data.photonBuffer = &buffer;
    RayRoot root(0, 1);
    for (Case const& c : cases) {
        for (int i = 0; i < PhotonData::mapCount; i++)
            data.map(i)->startCollecting();
        RaySmall ray{};
        ray.root = &root;
        ray.flags = c.rayFlags;
        ray.hitPoint = vec(1, 2, 3);
        data.storePhoton(ray, rgb(1, 1, 1), vec(0, 0, 1), c.mask);
        buffer.flush(0);
        EXPECT_EQ(data.caustics.photonCount, uint64_t(c.caustics)) << std::hex << c.rayFlags << " " << c.mask;
        EXPECT_EQ(data.global.photonCount, uint64_t(c.global)) << std::hex << c.rayFlags << " " << c.mask;
        EXPECT_EQ(data.globalIndirect.photonCount, uint64_t(c.indirect))
            << std::hex << c.rayFlags << " " << c.mask;
        for (int i = 0; i < PhotonData::mapCount; i++)
            data.map(i)->free();
    }
    data.photonBuffer = nullptr;
}

TEST(PhotonStore, FrontSideHitsOnlyAndTheStoredRecord) {
    PhotonScene ps(1);
    MiscBuffer buffer;
    ASSERT_TRUE(buffer.init(1, 3, 1000));
    ps.data().photonBuffer = &buffer;
    ps.data().global.startCollecting();
    RayRoot root(0, 1);
    root.init(ps.scene());
    RaySmall ray{};
    ray.root = &root;
    ray.flags = PhotonData::rayDiffuselyReflected;
    ray.hitPoint = vec(1, 2, 3);
    ray.Ng = vec(0, 0, 1);
    ray.N = normalized(vec(0, 0.6f, 0.8f));
    ray.direction = vec(0, 0, 1); // leaves the front side: not stored
    ray.storePhotonSSided(rgb(1, 2, 3), 0x1);
    buffer.flush(0);
    EXPECT_EQ(ps.data().global.photonCount, 0u);
    ray.direction = vec(0, 0.6f, -0.8f);
    ray.storePhotonSSided(rgb(1, 2, 3), 0x1);
    buffer.flush(0);
    ASSERT_EQ(ps.data().global.photonCount, 1u);
    Photon const& p = ps.data().global.firstPack->slots[0];
    EXPECT_EQ(p.position.y, 2.0f);
    EXPECT_EQ(p.power.b, 3.0f);
    // The shading normal, times 127 and truncated.
    EXPECT_EQ(p.normal[0], 0);
    EXPECT_EQ(p.normal[1], 76);
    EXPECT_EQ(p.normal[2], 101);
    ps.data().photonBuffer = nullptr;
}

TEST(PhotonStore, AccumulatingMapsAddToTheNearestPhotonFacingTheSameWay) {
    PhotonSettings settings;
    PhotonData data(settings, nullptr);
    PhotonMap& m = data.global;
    m.startCollecting();
    vec up(0, 0, 1);
    Photon* a = m.allocPackPhoton();
    a->set(vec(0, 0, 0), rgb(1, 1, 1), &up);
    Photon* b = m.allocPackPhoton();
    a = &m.firstPack->slots[0];
    b->set(vec(1, 0, 0), rgb(2, 2, 2), &up);
    PhotonKdBuildContext context;
    context.optimize = false;
    ASSERT_NE(m.kdize(context), nullptr);
    for (Photon* p : {a, b})
        p->link.count = 1;
    m.flags |= PhotonMap::flagAccumulate;
    MiscBuffer buffer;
    ASSERT_TRUE(buffer.init(1, 2, 1000));
    data.photonBuffer = &buffer;
    RayRoot root(0, 1);
    RaySmall ray{};
    ray.root = &root;

    struct Case {
        vec at;
        vec normal;
        Photon* gets;
    };
    vec away = normalized(vec(0, 1, 0.25f)); // cosine 0.24 with the photons' normal: below 0.3
    Case const cases[] = {
        {vec(0.2f, 0, 0), up, a},          {vec(0.8f, 0.1f, 0), up, b},
        {vec(0.1f, 0, 0), away, nullptr},  // facing away
        {vec(0.5f, 0.6f, 0), up, nullptr}, // beyond the radius of both
        {vec(0, 0, 0.3f), up, nullptr},    // the offset along the normal counts three times
    };
    uint64_t samples = 0;
    for (Case const& c : cases) {
        rgb beforeA = a->power, beforeB = b->power;
        uint64_t countA = a->link.count, countB = b->link.count;
        m.storePhoton(ray, c.at, rgb(0.5f, 0.5f, 0.5f), 0.75f, &c.normal, 0.0f);
        buffer.flush(0);
        if (c.gets) samples++;
        EXPECT_EQ(m.sampleCount, samples);
        EXPECT_EQ(a->power.r, beforeA.r + (c.gets == a ? 0.5f : 0.0f));
        EXPECT_EQ(b->power.r, beforeB.r + (c.gets == b ? 0.5f : 0.0f));
        EXPECT_EQ(a->link.count, countA + (c.gets == a ? 1 : 0));
        EXPECT_EQ(b->link.count, countB + (c.gets == b ? 1 : 0));
    }
    EXPECT_EQ(m.photonCount, 2u) << "accumulation adds no photons";
    data.photonBuffer = nullptr;
}

TEST(PhotonStore, QueuesLoseNothingWhenFullOrWhenEmptiedEarly) {
    // Queues of 2 entries emptied at every put, every 3rd put, and only when full or flushed.
    for (int period : {1, 3, 1000}) {
        PhotonMap m;
        m.startCollecting();
        MiscBuffer buffer;
        ASSERT_TRUE(buffer.init(2, 1, period));
        Photon p;
        for (int i = 0; i < 11; i++) {
            p.set(vec(float(i), 0, 0), rgb(1, 1, 1), nullptr);
            buffer.addPhoton(i % 2, &m, p);
        }
        buffer.flushAll();
        EXPECT_EQ(m.photonCount, 11u);
        float sum = 0;
        for (int i = 0; i < 11; i++)
            sum += m.firstPack->slots[i].position.x;
        EXPECT_EQ(sum, 55.0f) << "each photon once";
    }
}

} // namespace

namespace {

// With the photon preview asked for, a build marks its maps so that their stored hits are shown,
// provided the view's camera can project points back onto the film; a view without a camera says
// so and builds without the preview. Off, nothing is marked.
TEST(PhotonBuild, ThePhotonPreviewMarksTheMapsWhenTheCameraCanShowThem) {
    struct Case {
        int preview;
        bool camera;
        bool marked;
        bool warned;
    } const cases[] = {{1, true, true, false}, {1, false, false, true}, {0, true, false, false}};
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "preview " << c.preview << (c.camera ? " with" : " without") << " camera");
        PhotonScene ps(2);
        ps.settings().global.photons = 2000;
        ps.settings().showPhotonPreview = static_cast<uint8_t>(c.preview);
        ps.geometry.plane(vec(0, 0, 0), vec(0, 0, 1), &ps.surface);
        ps.add(pointLight(ps.lights, vec(0.0f, 0.0f, 2.0f), rgb(1, 1, 1)));
        if (c.camera) ps.view().recreateViewShaders();
        ps.run.out.take();
        ASSERT_EQ(ps.data().buildPhotonMap(ps.view(), MapBuilder::modeGlobal, "global"), 1);
        EXPECT_GT(ps.data().global.photonCount, 0u);
        EXPECT_EQ((ps.data().global.flags & PhotonMap::flagPreview) != 0, c.marked);
        std::string out = ps.run.out.take();
        EXPECT_EQ(out.find("**! Camera does not support reverse lookup. Photon preview disabled.") !=
                      std::string::npos,
                  c.warned)
            << out;
    }
}

} // namespace
