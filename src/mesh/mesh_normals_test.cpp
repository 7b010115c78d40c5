/*
 * Builds small meshes by hand and checks the maps that MeshProcessor derives from them against
 * answers worked out on paper: smoothed, compressed and resampled normals, displacement directions
 * and flipped facings. The usual path is to attach points, set smoothing angles on tags, add
 * polygons, construct a processor over the mesh and read its result back through a link or an
 * owning pointer. Per-corner results are numbered by walking the polygons in order, so the second
 * triangle of a pair owns corners 3 to 5. The last test needs no mesh and puts transform views
 * directly over a point map.
 */
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/threads.h"
#include "mesh/mesh_ext.h"
#include "mesh/mesh_processor.h"
#include "mesh/test_support/mesh_fixtures.h"
#include "mesh/vmap_derived.h"

namespace {

using meshtest::addPoly;

const float pi = 3.14159265f;

// Two triangles sharing the edge 0-1 along x; the second folded down by the angle.
void foldedPair(MeshExt& m, float foldDegrees, float smoothingDegrees, int groupA = 0, int groupB = 0) {
    const float a = foldDegrees * pi / 180;
    m.attachPointsVertexmap(meshtest::pointsMap(
        {vec(0, 0, 0), vec(1, 0, 0), vec(0.5f, 1, 0), vec(0.5f, -std::cos(a), -std::sin(a))}));
    Mesh::TagsHolder* h = m.checkTagsAlloc();
    // Angles are given in degrees for readability and converted here. Each triangle has its own
    // tag, so the two can be put in different smoothing groups.
    h->tags.getNew(0)->setSmoothingAngle(smoothingDegrees * pi / 180, groupA);
    h->tags.getNew(1)->setSmoothingAngle(smoothingDegrees * pi / 180, groupB);
    addPoly(m, {0, 1, 2}, 0);
    // The shared edge is listed as 1-0 here and 0-1 above, so both triangles wind the same way: at
    // fold 0 both normals are +z, and a fold of a turns this one to (0, -sin a, cos a).
    addPoly(m, {1, 0, 3}, 1);
}

// Reads one row at the middle of the time range. The row is a corner or a point, depending on how
// the map is indexed.
vec normalOf(const VertexVecMap& map, uint64_t corner) {
    vec n;
    map.getVecTime(0.5f, corner, &n);
    return n;
}

void expectNear(const vec& a, const vec& b, float eps, const char* what) {
    EXPECT_NEAR(a.x, b.x, eps) << what;
    EXPECT_NEAR(a.y, b.y, eps) << what;
    EXPECT_NEAR(a.z, b.z, eps) << what;
}

TEST(SmoothingMap, SharedEdgeSmoothsOnlyWithinTheAngleAndGroup) {
    struct Case {
        const char* name;
        float fold, angle;
        int groupB;
        bool smooth;
    } cases[] = {
        {"20 degrees within 30", 20, 30, 0, true},
        {"40 degrees beyond 30", 40, 30, 0, false},
        {"no smoothing angle", 20, 0, 0, false},
        {"other smoothing group", 20, 30, 1, false},
    };
    for (const Case& c : cases) {
        MeshExt m;
        foldedPair(m, c.fold, c.angle, 0, c.groupB);
        MeshProcessor p(m);
        // The link stays in scope for as long as map, a plain pointer taken from it, is in use.
        VmapLink link = p.createNormalMap();
        VertexVecMap* map = vmapOf(link)->isVecMap();
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->size, 6u);
        EXPECT_EQ(map->indexKind(), 2u);
        const float a = c.fold * pi / 180;
        const vec n0(0, 0, 1);                      // triangle 0
        const vec n1(0, -std::sin(a), std::cos(a)); // triangle 1, folded
        // The triangles are congruent, so the plain sum gives the average whether faces are
        // weighted by area or by angle. For the 20 degree fold it tilts by 10 degrees, to about
        // (0, -0.174, 0.985).
        const vec both = normalized(n0 + n1);
        // Corners 0 and 1 of triangle 0 lie on the shared edge, corner 2 does not.
        expectNear(normalOf(*map, 0), c.smooth ? both : n0, 1e-5f, c.name);
        expectNear(normalOf(*map, 1), c.smooth ? both : n0, 1e-5f, c.name);
        expectNear(normalOf(*map, 2), n0, 1e-5f, c.name);
        // Corner 3 is point 1 as triangle 1 sees it, so it must agree with corner 1 when smooth
        // and keep the folded normal otherwise. Corner 5 is the apex that only triangle 1 uses.
        expectNear(normalOf(*map, 3), c.smooth ? both : n1, 1e-5f, c.name);
        expectNear(normalOf(*map, 5), n1, 1e-5f, c.name);
        EXPECT_EQ(map->clone(), nullptr);
        EXPECT_FALSE(map->isAnimated(0));
    }
}

TEST(SmoothingMap, CubeStaysFlatAndASphereTurnsRadial) {
    MeshExt cube;
    meshtest::unitCube(cube);
    // Cube faces meet at 90 degrees, so a limit of 89 must leave every edge sharp. Corner 9, for
    // example, belongs to face 9 / 4 = 2 and expects (0, -1, 0).
    cube.checkTagsAlloc()->tags.getNew(0)->setSmoothingAngle(89 * pi / 180, 0);
    MeshProcessor pc(cube);
    VmapLink cl = pc.createNormalMap();
    const vec faces[6] = {vec(0, 0, -1), vec(0, 0, 1),  vec(0, -1, 0),
                          vec(0, 1, 0),  vec(-1, 0, 0), vec(1, 0, 0)};
    for (uint64_t corner = 0; corner < 24; ++corner)
        expectNear(normalOf(*vmapOf(cl)->isVecMap(), corner), faces[corner / 4], 1e-6f, "cube");

    // A closed UV sphere of 24 x 12 facets (triangle fans at the poles), smoothed up to
    // 30 degrees; the facets turn by 15 degrees.
    const int seg = 24, rings = 12;
    MeshExt s;
    auto* pts = new VertexMap3Dim;
    // 13 rows of 24 points make 312. The pole rows hold 24 coincident points each, but the fans
    // use just the first of each row, 0 and 288, so that their triangles really share a point.
    pts->resize(3, seg * (rings + 1));
    for (int r = 0; r <= rings; ++r)
        for (int k = 0; k < seg; ++k) {
            // th goes from pole to pole and ph around the axis, both in steps of 15 degrees; row 6
            // is the equator.
            const float th = pi * r / rings, ph = 2 * pi * k / seg;
            const double v[3] = {std::sin(th) * std::cos(ph), std::cos(th), std::sin(th) * std::sin(ph)};
            pts->storeSample(r * seg + k, 0, v);
        }
    s.attachPointsVertexmap(pts);
    s.checkTagsAlloc()->tags.getNew(0)->setSmoothingAngle(30 * pi / 180, 0);
    const uint64_t top = 0, bottom = rings * seg;
    // The order top, k + 1, k makes the fan face outwards, as the comparison with the radial
    // direction requires. The modulo joins facet 23 back to column 0.
    for (int k = 0; k < seg; ++k)
        addPoly(s, {top, uint64_t(seg + (k + 1) % seg), uint64_t(seg + k)});
    for (int r = 1; r < rings - 1; ++r)
        for (int k = 0; k < seg; ++k) {
            // Rows 1 to 10 each start a band of quads; the first and last bands are the pole fans.
            // For r = 1, k = 23 the corners are 47, 24, 48 and 71.
            const uint64_t a = r * seg + k, b = r * seg + (k + 1) % seg;
            addPoly(s, {a, b, b + seg, a + seg});
        }
    for (int k = 0; k < seg; ++k)
        addPoly(s, {uint64_t((rings - 1) * seg + k), uint64_t((rings - 1) * seg + (k + 1) % seg), bottom});
    MeshProcessor ps(s);
    VmapLink sl = ps.createNormalMap();
    VertexVecMap* map = vmapOf(sl)->isVecMap();
    // Runs on across polygons without a reset, because the map numbers corners in polygon order
    // and the facets have 3 or 4 of them.
    uint64_t corner = 0;
    double worst = 1;
    for (uint64_t i = 0; i < s.polyCount; ++i)
        for (int c = 0; c < s.polys[i].count; ++c, ++corner) {
            vec radial;
            // The sphere has radius 1 and is centred on the origin, so a point's position is also
            // its outward direction.
            pts->getVecTime(0.5f, s.polys[i].indices[c], &radial);
            const vec n = normalOf(*map, corner);
            EXPECT_NEAR(n.length(), 1.0f, 1e-5f);
            worst = std::min<double>(worst, dot(n, radial));
        }
    // Flat facets would fail this: near the equator a facet's own normal is over 10 degrees from
    // its corners' directions, a cosine of about 0.983.
    EXPECT_GT(worst, 0.995); // within about 6 degrees of the radial direction
}

TEST(CompressedNormals, CubeCompressesBySharedValues) {
    for (bool smooth : {true, false}) {
        MeshExt m;
        meshtest::unitCube(m);
        // Per-corner normals: the point's direction from the centre (smooth) or the face's.
        auto* n = new VertexMap3Dim;
        n->resize(3, 24);
        const vec faces[6] = {vec(0, 0, -1), vec(0, 0, 1),  vec(0, -1, 0),
                              vec(0, 1, 0),  vec(-1, 0, 0), vec(1, 0, 0)};
        for (uint64_t i = 0; i < 6; ++i)
            for (int c = 0; c < 4; ++c) {
                vec p;
                m.pointsMap()->getVecTime(0.5f, m.polys[i].indices[c], &p);
                const vec v = smooth ? normalized(p - vec(0.5f, 0.5f, 0.5f)) : faces[i];
                const double d[3] = {v.x, v.y, v.z};
                n->storeSample(i * 4 + c, 0, d);
            }
        VmapVecLink link;
        link.set(n);
        // The second argument is 1 where the attached map has a row per corner, as here, and 0 in
        // the tests that store a row per point.
        m.attachNormalVertexmap(link, 1);
        MeshProcessor p(m);
        std::unique_ptr<CompressedNormals> c(p.createCompressedNormals(1));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->count, 24u);
        // Smooth normals agree for the three corners meeting at a point, so 24 corners shrink to 8
        // rows; flat ones agree within a face, which leaves 6.
        EXPECT_EQ(vmapOf(c->normals)->size, smooth ? 8u : 6u);
        EXPECT_EQ(vmapOf(c->normals)->indexKind(), 2u);
        // Every corner reads back its own normal through the index.
        for (uint64_t k = 0; k < 24; ++k) {
            vec want, got;
            n->getVecTime(0.5f, k, &want);
            vmapOf(c->normals)->isVecMap()->getVecTime(0.5f, c->index[k], &got);
            expectNear(got, normalized(want), 1e-6f, smooth ? "smooth" : "flat");
        }
    }
}

TEST(CompressedNormals, AutomaticNormalsMatchTheSmoothingMapOnThreadsToo) {
    // A wavy grid of triangles and quads, smoothed up to 40 degrees: every compressed corner
    // normal equals what the smoothing map answers for that corner.
    MeshExt m;
    meshtest::wavyGrid(m, 7, 0.8, 1.3, 0.9, 3);
    m.checkTagsAlloc()->tags.getNew(0)->setSmoothingAngle(40 * pi / 180, 0);
    ez_group_implementation group;
    for (int threads : {1, 3}) {
        // A fresh processor for each thread count keeps the runs independent. The reference below
        // comes from another one that is given no threads.
        MeshProcessor p(m);
        p.threads = &group;
        p.threadCount = threads;
        std::unique_ptr<CompressedNormals> c(p.createCompressedNormals(1));
        ASSERT_NE(c, nullptr);
        MeshProcessor q(m);
        VmapLink reference = q.createNormalMap();
        VertexVecMap* ref = vmapOf(reference)->isVecMap();
        ASSERT_EQ(c->count, ref->size);
        size_t differing = 0;
        for (uint64_t k = 0; k < c->count; ++k) {
            vec want, got;
            ref->getVecTime(0.5f, k, &want);
            // Compressed normals are unit length, so the reference is normalized first; the
            // comparison that follows is exact, without a tolerance.
            want.normalize();
            vmapOf(c->normals)->isVecMap()->getVecTime(0.5f, c->index[k], &got);
            differing += got != want;
        }
        EXPECT_EQ(differing, 0u) << threads;
        EXPECT_LT(vmapOf(c->normals)->size, c->count); // shared points were merged
    }
}

// Normals turning with time: (cos t, sin t, 0).
class TurningNormals : public VertexVecMap {
public:
    TurningNormals() {
        dimension = 3;
        size = 24;
        setIndexKind(indexPerCorner);
    }
    // The angle equals the time, so the time at which a stored sample was taken can be recovered
    // from it with atan2.
    void getVecTime(float t, uint64_t, vec* out) const override { *out = vec(std::cos(t), std::sin(t), 0); }
};

TEST(CompressedNormals, SamplesAndTheUncompressedForm) {
    MeshExt m;
    meshtest::unitCube(m);
    VmapVecLink link;
    link.set(new TurningNormals);
    m.attachNormalVertexmap(link, 1);
    MeshProcessor p(m);
    // Zero samples asks for no compression: the attached map itself is handed back and there is no
    // index to go through.
    std::unique_ptr<CompressedNormals> raw(p.createCompressedNormals(0));
    EXPECT_EQ(raw->index, nullptr);
    EXPECT_EQ(vmapOf(raw->normals), link.vecMap());
    std::unique_ptr<CompressedNormals> c(p.createCompressedNormals(5));
    VertexMap* map = vmapOf(c->normals);
    // Every corner turns alike, but equal normals merge only across shared points: the top
    // and bottom faces share none, so the bottom face and its neighbours use row 0 and the
    // top face row 1.
    EXPECT_EQ(map->size, 2u);
    ASSERT_EQ(map->getNSamples(0), 5);
    // Five samples cover the range 0 to 1 in steps of 0.5 and add one step beyond each end, hence
    // -0.5 and 1.5.
    const float times[5] = {-0.5f, 0, 0.5f, 1, 1.5f};
    for (int k = 0; k < 5; ++k) {
        double v[3];
        map->getSample(0, k, v);
        EXPECT_NEAR(std::atan2(v[1], v[0]), times[k], 1e-5) << k;
    }
    MeshExt empty;
    MeshProcessor pe(empty);
    // A mesh without polygons yields null, not an empty result, so callers must check.
    EXPECT_EQ(pe.createCompressedNormals(1), nullptr);
}

TEST(NormalsProcessing, TimeResampledPoints) {
    VmapMb3Dim moving;
    moving.resize(3, 1);
    moving.storeSetNSamples(0, 4);
    const double s[4][3] = {{0, 0, 0}, {0, 0, 0}, {2, 0, 0}, {2, 0, 0}};
    for (int k = 0; k < 4; ++k)
        moving.storeSample(0, k, s[k]);
    MeshExt m;
    MeshProcessor p(m);
    struct Case {
        int samples;
        // The stored x values 0, 0, 2, 2 pass through 1 at mid time. One or three samples all read
        // that middle value, while four give the stored samples back.
        std::vector<float> xs;
    } cases[] = {{1, {1}}, {3, {1, 1, 1}}, {4, {0, 0, 2, 2}}};
    for (const Case& c : cases) {
        std::unique_ptr<VertexVecMap> r(p.precalculateVertexMap(c.samples, &moving));
        ASSERT_EQ(r->getNSamples(0), static_cast<int>(c.xs.size()));
        for (size_t k = 0; k < c.xs.size(); ++k) {
            double v[3];
            r->getSample(0, static_cast<int>(k), v);
            EXPECT_FLOAT_EQ(v[0], c.xs[k]) << c.samples << " " << k;
        }
    }
    // Zero samples keeps the source's own count, 4 here.
    std::unique_ptr<VertexVecMap> copy(p.precalculateVertexMap(0, &moving));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getNSamples(0), 4);
}

TEST(NormalsProcessing, FacingFromShadingNormals) {
    MeshExt m;
    m.attachPointsVertexmap(meshtest::pointsMap({vec(0, 0, 0), vec(1, 0, 0), vec(1, 1, 0), vec(0, 1, 0)}));
    addPoly(m, {0, 1, 2, 3});
    MeshProcessor none(m);
    // With neither attached normals nor a reference map there is nothing to compare with, so the
    // result is 0 and no polygon changes.
    EXPECT_EQ(none.autoNormalsFlip(nullptr), 0);
    auto* n = new VertexMap3Dim;
    n->resize(3, 4);
    // The quad faces +z, so the dot product with this direction is -1 and the polygon counts as
    // facing the wrong way.
    const double down[3] = {0.1, 0, -1};
    for (int i = 0; i < 4; ++i)
        n->storeSample(i, 0, down);
    VmapVecLink link;
    link.set(n);
    m.attachNormalVertexmap(link, 0);
    MeshProcessor p(m);
    EXPECT_EQ(p.autoNormalsFlip(nullptr), 1);
    EXPECT_EQ(m.polys[0].flags & 1, 1u);
    // The call toggles the bit instead of setting it, so a second run on the same normals goes
    // from 1 back to 0.
    EXPECT_EQ(p.autoNormalsFlip(nullptr), 1); // the geometric normal ignores the bit
    EXPECT_EQ(m.polys[0].flags & 1, 0u);
    // A per-polygon reference agreeing with the geometry changes nothing.
    std::unique_ptr<VertexMap3Dim> up(meshtest::pointsMap({vec(0, 0, 1)}));
    // The result is 1 although no flag changed: it tells that a comparison took place, not that
    // something was flipped.
    EXPECT_EQ(p.autoNormalsFlip(up.get()), 1);
    EXPECT_EQ(m.polys[0].flags & 1, 0u);
}

TEST(NormalsProcessing, ShadingNormalsTurnedOnFlippedPolygons) {
    for (bool perCorner : {false, true}) {
        MeshExt m;
        m.attachPointsVertexmap(
            meshtest::pointsMap({vec(0, 0, 0), vec(1, 0, 0), vec(1, 1, 0), vec(0, 1, 0)}));
        addPoly(m, {0, 1, 2}, 0, 0, MeshPolygon::flagReversed);
        addPoly(m, {0, 2, 3}, 0, 0, MeshPolygon::flagReversed);
        // Reversed but also skipped, so its normals must stay as they are; per corner these are
        // rows 6 to 8.
        addPoly(m, {0, 1, 2}, 0, 0, MeshPolygon::flagReversed | MeshPolygon::flagSkipped);
        auto* n = new VertexMap3Dim;
        n->resize(3, perCorner ? 9 : 4);
        const double up[3] = {0, 0, 1};
        for (uint64_t i = 0; i < n->size; ++i)
            n->storeSample(i, 0, up);
        VmapVecLink link;
        link.set(n);
        m.attachNormalVertexmap(link, perCorner ? 1 : 0);
        MeshProcessor p(m);
        // The attached map is changed in place, which is why the results are read back through n.
        EXPECT_EQ(p.adjustShadingNormalToGeometric(), 1);
        std::vector<float> z;
        for (uint64_t i = 0; i < n->size; ++i)
            z.push_back(normalOf(*n, i).z);
        if (perCorner)
            EXPECT_EQ(z, (std::vector<float>{-1, -1, -1, -1, -1, -1, 1, 1, 1}));
        else // points 0 and 2 belong to both flipped triangles: turned twice
            EXPECT_EQ(z, (std::vector<float>{1, -1, 1, -1}));
    }
    MeshExt bare;
    MeshProcessor p(bare);
    EXPECT_EQ(p.adjustShadingNormalToGeometric(), 0);
}

TEST(DisplaceMap, FlatGridMovesAlongTheFaceNormal) {
    MeshExt m;
    auto* pts = new VertexMap3Dim;
    pts->resize(3, 16);
    for (int i = 0; i < 16; ++i) {
        // Point 6 lies at (2, 1, 2). The constant height must not show up in the result, which
        // holds directions and not positions.
        const double v[3] = {double(i % 4), double(i / 4), 2};
        pts->storeSample(i, 0, v);
    }
    m.attachPointsVertexmap(pts);
    m.checkTagsAlloc()->tags.getNew(0)->setSmoothingAngle(60 * pi / 180, 0);
    for (uint64_t y = 0; y < 3; ++y)
        for (uint64_t x = 0; x < 3; ++x)
            addPoly(m, {y * 4 + x, y * 4 + x + 1, y * 4 + x + 5, y * 4 + x + 4});
    MeshProcessor p(m);
    std::unique_ptr<VertexDisplaceMap> d(p.createDisplaceMap(0));
    ASSERT_EQ(d->size, 36u);
    for (uint64_t c = 0; c < 36; ++c)
        expectNear(normalOf(*d, c), vec(0, 0, 1), 1e-5f, "grid");
}

TEST(DisplaceMap, CubeCornersKeepTheirOwnFaceNormalBelowNinetyDegrees) {
    MeshExt m;
    meshtest::unitCube(m);
    m.checkTagsAlloc()->tags.getNew(0)->setSmoothingAngle(60 * pi / 180, 0);
    MeshProcessor p(m);
    std::unique_ptr<VertexDisplaceMap> d(p.createDisplaceMap(0));
    const vec faces[6] = {vec(0, 0, -1), vec(0, 0, 1),  vec(0, -1, 0),
                          vec(0, 1, 0),  vec(-1, 0, 0), vec(1, 0, 0)};
    for (uint64_t c = 0; c < 24; ++c)
        expectNear(normalOf(*d, c), faces[c / 4], 1e-5f, "cube");
}

TEST(DisplaceMap, EveryDirectionMovesItsOwnFacePlaneByOneUnit) {
    MeshExt m;
    // The fold of 30 degrees is within the 45 degree limit, so the shared edge is smoothed.
    foldedPair(m, 30, 45);
    MeshProcessor p(m);
    std::unique_ptr<VertexDisplaceMap> d(p.createDisplaceMap(0));
    const float a = 30 * pi / 180;
    const vec n[2] = {vec(0, 0, 1), vec(0, -std::sin(a), std::cos(a))};
    for (uint64_t c = 0; c < 6; ++c)
        EXPECT_NEAR(dot(normalOf(*d, c), n[c / 3]), 1.0f, 1e-5f) << c;
    // The corners off the shared edge have only their own face around both edges.
    expectNear(normalOf(*d, 2), n[0], 1e-5f, "apex 0");
    expectNear(normalOf(*d, 5), n[1], 1e-5f, "apex 1");
    // On the shared edge the direction leans towards the other face.
    EXPECT_LT(normalOf(*d, 0).y, 0.0f);
}

TEST(PlacementViews, ReverseUndoesTheTransform) {
    VmapLink pts;
    vmapLinkTo(pts, meshtest::pointsMap({vec(1, 2, 3), vec(-4, 0, 0.5f)}));
    axis ax;
    HPBrad2axis(0.3f, -0.7f, 1.1f, &ax);
    // Stretching one axis makes the matrix more than a rotation, so its transpose no longer undoes
    // it and the reverse view needs a true inverse.
    ax.r[1] *= 2.0f;
    const vec pos(10, -5, 2);
    auto* fwd = new VertexMapTransform(vmapOf(pts)->isVecMap(), pos, ax);
    VmapLink fl;
    vmapLinkTo(fl, fwd);
    // Reads through the forward view with the same position and axes, so the two transforms must
    // cancel out.
    VertexMapRevTransform back(fwd, pos, ax);
    for (uint64_t i = 0; i < 2; ++i) {
        vec original, moved, restored;
        vmapOf(pts)->isVecMap()->getVecTime(0.5f, i, &original);
        fwd->getVecTime(0.5f, i, &moved);
        back.getVecTime(0.5f, i, &restored);
        expectNear(moved, original * ax + pos, 1e-5f, "forward");
        // Looser than the forward check, since rounding from both transforms adds up.
        expectNear(restored, original, 1e-4f, "reverse");
    }
    vmapf_norm_transform nt(vmapOf(pts)->isVecMap(), ax);
    vec n;
    nt.getVecTime(0.5f, 0, &n);
    // Neither the input (1, 2, 3) nor the stretched axes preserve unit length, so the view has to
    // normalize after transforming.
    EXPECT_NEAR(n.length(), 1.0f, 1e-6f);
    // A view clones into a stored map holding the view's values.
    std::unique_ptr<VertexMap> c(fwd->clone());
    ASSERT_NE(c, nullptr);
    float v[3];
    c->getTime(0.5f, 1, v);
    vec o;
    vmapOf(pts)->isVecMap()->getVecTime(0.5f, 1, &o);
    expectNear(vec(v[0], v[1], v[2]), o * ax + pos, 1e-5f, "clone");
}

} // namespace
