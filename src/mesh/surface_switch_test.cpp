// The surface switch: per-triangle material selection, the double-sided turn-around, the texture
// and blend faces, and when a mesh gets a switch.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "mesh/mesh_processor.h"
#include "mesh/surface_switch.h"
#include "mesh/test_support/mesh_fixtures.h"
#include "shapes/ray.h"
#include "shapes/shape_object.h"
#include "shapes/shape_triangle.h"

namespace {

// Shades with its own grey and notes what it was asked.
class MarkSurface : public Surface {
public:
    explicit MarkSurface(float g) : grey(g) {}
    void getcol(Ray const& r, rgb& c) const override {
        c = rgb(grey, grey, grey);
        seenNs = r.Ns;
        log += "getcol ";
    }
    void countBump(RayCore*) const override { log += "bump "; }
    void storePhoton(Ray const&, rgb const&) const override { log += "store "; }
    void putcol(Ray const&, rgb const&) const override { log += "put "; }
    int usesMap(ShapeObject const*) const override {
        log += "usesMap ";
        return 0x40;
    }
    float grey;
    mutable std::string log;
    mutable vec seenNs;
};

class FlatTexture : public Texture {
public:
    explicit FlatTexture(float g) : grey(g) {}
    void getcol(rgba* out, RayCore const&) const override { *out = rgba(grey, grey, grey, 0.5f); }
    float grey;
};

// Blocks the light and notes the shading normal it saw.
class NoteBlend : public Blend {
public:
    bool smodifycol(OctTraversBlend& b, float) const override {
        seenNs = b.ray->Ns;
        return false;
    }
    mutable vec seenNs;
};

struct Materials {
    MarkSurface surfaces[3] = {MarkSurface(0.1f), MarkSurface(0.2f), MarkSurface(0.3f)};
    NoteBlend blends[3];
    FlatTexture clip{0.7f};
    MaterialList list;
    Materials() {
        list.reset(3);
        for (int i = 0; i < 3; ++i) {
            list.entries[i].surface = &surfaces[i];
            list.entries[i].blend = &blends[i];
        }
        list.entries[1].clip = &clip;
    }
};

Ray hitOn(uint64_t triangle, vec const& direction) {
    Ray r{};
    r.uvIndex = triangle;
    r.direction = direction;
    r.Ng = r.N = r.Ns = vec(0, 0, 1);
    // What an earlier shading left behind: the two-sided switch prepares the hit afresh.
    r.bump = 0.25f;
    return r;
}

float shade(Surface const& s, Ray r) {
    rgb c(-1, -1, -1);
    s.getRay(&r, c);
    return c.r;
}

// One column: zeros select entry 0, stored indices wrap modulo the list's count (negative ones
// too), and the texture face gives the clip texture or opaque black.
TEST(SurfaceSwitch, SelectsEachTrianglesEntryModuloTheList) {
    Materials m;
    OsSurfaceSwitch sw(&m.list, 4, 1, 0);
    const vec down(0, 0, -1);
    for (uint64_t t = 0; t < 4; ++t)
        EXPECT_EQ(shade(sw, hitOn(t, down)), 0.1f) << t;
    const int32_t rows[4] = {1, 2, 4, -2};
    for (uint64_t t = 0; t < 4; ++t)
        sw.setRow(t, &rows[t]);
    const float want[4] = {0.2f, 0.3f, 0.2f, 0.2f};
    for (uint64_t t = 0; t < 4; ++t)
        EXPECT_EQ(shade(sw, hitOn(t, down)), want[t]) << t;

    Texture const& texture = *sw.textureFace();
    rgba c;
    texture.getcol(&c, hitOn(0, down));
    EXPECT_EQ(c.r, 0.7f);
    EXPECT_EQ(c.a, 0.5f);
    texture.getcol(&c, hitOn(1, down));
    EXPECT_EQ(c.r, 0.0f);
    EXPECT_EQ(c.a, 1.0f);
    vec_bump bump{vec(1, 1, 1), 1};
    EXPECT_EQ(texture.getBump(&bump, hitOn(1, down)), 0.0f);
    EXPECT_EQ(bump.v, vec(0, 0, 0));

    // The blend face reaches the triangle's blend.
    RayCore ray = hitOn(1, down);
    rgb filter(1, 1, 1);
    OctTraversBlend b{&ray, &filter};
    EXPECT_FALSE(sw.blendFace()->smodifycol(b, 0));
    EXPECT_EQ(m.blends[2].seenNs, vec(0, 0, 1));

    // The object's triangle number selects in every column for usesMap, which answers 0.
    ShapeTriangle tri;
    tri.init(vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0));
    ShapeObject object{};
    object.shape = &tri;
    m.surfaces[1].log.clear();
    EXPECT_EQ(sw.usesMap(&object), 0);
    EXPECT_EQ(m.surfaces[1].log, "usesMap ");
    EXPECT_EQ(sw.usesMap(nullptr), 0);
}

// Two columns: a front hit shades with column 0 on the prepared hit (bump value 0, whatever an
// earlier shading left); a back hit with column 1 on the
// prepared and turned-around hit. The blend sees reversed normals only for its call.
TEST(SurfaceSwitch, DoubleSidedPicksTheColumnBySideAndTurnsBackHits) {
    Materials m;
    OsSurfaceSwitchDSided sw(&m.list, 2, 0);
    const int32_t row[2] = {1, 2};
    sw.setRow(1, row);

    Ray front = hitOn(1, vec(0, 0, -1));
    rgb c;
    sw.getRay(&front, c);
    EXPECT_EQ(c.r, 0.2f);
    EXPECT_EQ(front.Ns, vec(0, 0, 1));
    EXPECT_EQ(front.bump, 0.0f);
    EXPECT_EQ(front.flags & 4u, 0u);
    EXPECT_EQ(m.surfaces[1].log, "bump getcol ");

    Ray back = hitOn(1, vec(0, 0, 1));
    sw.getRay(&back, c);
    EXPECT_EQ(c.r, 0.3f);
    EXPECT_EQ(m.surfaces[2].seenNs, vec(0, 0, -1));
    EXPECT_EQ(back.Ng, vec(0, 0, -1));
    EXPECT_EQ(back.N, vec(0, 0, -1));
    EXPECT_EQ(back.bump, 1.0f);
    EXPECT_EQ(back.flags & 4u, 4u);

    Ray photon = hitOn(1, vec(0, 0, 1));
    m.surfaces[2].log.clear();
    sw.putRay(&photon, rgb(1, 1, 1));
    EXPECT_EQ(m.surfaces[2].log, "bump store put ");

    RayCore shadow = hitOn(1, vec(0, 0, 1));
    rgb filter(1, 1, 1);
    OctTraversBlend b{&shadow, &filter};
    EXPECT_FALSE(sw.smodifycol(b, 0));
    EXPECT_EQ(m.blends[2].seenNs, vec(0, 0, -1));
    EXPECT_EQ(shadow.Ns, vec(0, 0, 1));
    EXPECT_EQ(shadow.Ng, vec(0, 0, 1));
}

// Triangle numbers start at the mesh's UV index shift: rows are written and read from there, and
// numbers outside the table read as zeros instead of past its end.
TEST(SurfaceSwitch, RowsStartAtTheFirstTriangleNumber) {
    Materials m;
    OsSurfaceSwitch sw(&m.list, 2, 1, 5);
    const int32_t one = 1, two = 2;
    sw.setRow(5, &one);
    sw.setRow(6, &two);
    sw.setRow(7, &two);
    sw.setRow(4, &two);
    const vec down(0, 0, -1);
    EXPECT_EQ(shade(sw, hitOn(5, down)), 0.2f);
    EXPECT_EQ(shade(sw, hitOn(6, down)), 0.3f);
    EXPECT_EQ(shade(sw, hitOn(7, down)), 0.1f);
    EXPECT_EQ(shade(sw, hitOn(4, down)), 0.1f);
    EXPECT_EQ(shade(sw, hitOn(0, down)), 0.1f);
}

// A switch is made for meshes with triangles: double-sided with a tags map, single without it
// only when forced, none without triangles even when forced.
TEST(SurfaceSwitch, MadeForMeshesWithTrianglesAsTheirTagsAsk) {
    MaterialList list;
    OsSurfaceSwitch* sw = nullptr;
    MeshExt empty;
    {
        MeshProcessor p(empty);
        createSurfaceSwitch(sw, &p, 1, &list);
        EXPECT_EQ(sw, nullptr);
    }
    MeshExt quad;
    meshtest::setPoints(quad, meshtest::pointsMap({vec(0, 0, 0), vec(1, 0, 0), vec(1, 1, 0), vec(0, 1, 0)}));
    meshtest::addPoly(quad, {0, 1, 2, 3});
    quad.uvIndexShift = 9;
    {
        MeshProcessor p(quad);
        createSurfaceSwitch(sw, &p, 0, &list);
        EXPECT_EQ(sw, nullptr);
        createSurfaceSwitch(sw, &p, 1, &list);
        ASSERT_NE(sw, nullptr);
        EXPECT_EQ(sw->columns, 1);
        EXPECT_EQ(sw->rowCount, 2u);
        EXPECT_EQ(sw->firstTriangle, 9u);
        p.createTagsMap(2, false);
        createSurfaceSwitch(sw, &p, 0, &list);
        ASSERT_NE(sw, nullptr);
        EXPECT_EQ(sw->columns, 2);
        EXPECT_EQ(sw->rowCount, 2u);
    }
    delete sw;
}

// Render threads shade through one switch at once; each turns only its own ray around.
TEST(SurfaceSwitch, ThreadsShareOneSwitch) {
    struct Grey : Surface {
        explicit Grey(float g) : grey(g) {}
        void getcol(Ray const&, rgb& c) const override { c = rgb(grey, grey, grey); }
        float grey;
    };
    Grey greys[3] = {Grey(0.1f), Grey(0.2f), Grey(0.3f)};
    MaterialList list;
    ASSERT_TRUE(list.reset(3));
    for (int i = 0; i < 3; ++i)
        list.entries[i].surface = &greys[i];
    OsSurfaceSwitchDSided sw(&list, 64, 0);
    for (uint64_t t = 0; t < 64; ++t) {
        const int32_t row[2] = {int32_t(t % 3), int32_t((t + 1) % 3)};
        sw.setRow(t, row);
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&sw, &wrong, &greys, k] {
            for (int i = 0; i < 20000; ++i) {
                const uint64_t t = uint64_t(i + k) % 64;
                const bool back = (i & 1) != 0;
                Ray r = hitOn(t, vec(0, 0, back ? 1.0f : -1.0f));
                rgb c;
                sw.getRay(&r, c);
                if (c.r != greys[(t + (back ? 1 : 0)) % 3].grey || r.Ns.z != (back ? -1.0f : 1.0f)) ++wrong;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
