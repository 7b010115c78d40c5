// Meshes turned into render objects of a group in a real scene: which shape each polygon becomes,
// which material each tag gets, how a material update reaches the objects, the placed points, and
// the mesh ray tracer's rays (facing alignment, grid sampling) with the energy-cell point sets.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "render/settings_snapshots.h"
#include "mesh/mesh_ext.h"
#include "mesh/mesh_processor.h"
#include "mesh/os_mesh.h"
#include "mesh/test_support/mesh_fixtures.h"
#include "scene/vmap_kinds.h"
#include "render/scene.h"
#include "render/test_support/render_instance.h"
#include "render/test_support/threads_module.h"
#include "mesh/instance_templates.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"
#include "shading/standard_surface_node.h"
#include "shading/standard_texture_node.h"
#include "shading/texture.h"
#include "shapes/displace_map.h"
#include "shapes/shape.h"
#include "shapes/shape_displace.h"
#include "shapes/shape_triangle.h"
#include "lights/light_test_support.h"
#include "lights/shape_lights.h"
#include "mesh/surface_switch.h"
#include "shapes/shape_presampled.h"
#include "shapes/shape_rectangle.h"
#include "shading/shader_compile_context.h"
#include "surfaces/surface_emission.h"
#include "platform/text_stream.h"

namespace {

using meshtest::addPoly;

// The records of one of a group's arenas, in allocation order.
template <class T> std::vector<T*> recordsOf(MultiAllocatorBiDir<T>& arena) {
    std::vector<T*> out;
    MultiAllocatorSmallBase::Pointer p;
    if (!arena.init_firstl(&p)) return out;
    for (T* o = arena.current(&p); o; o = arena.next(&p))
        out.push_back(o);
    return out;
}

std::vector<ShapeObject*> objectsOf(ObjectHolder& g) {
    return recordsOf(g.objects);
}

class MeshObjects : public ::testing::Test {
protected:
    explicit MeshObjects(int threads = 1) : instance(nullptr, threads) {}

    ObjectHolder& group(const char* name = "m") {
        return *instance.scene().sh().get_oh_safe(name, nullptr, 0);
    }

    // Adds the mesh with a fresh set over the instance's settings; the set stays attached.
    OsMesh* add(MeshExt& mesh, uint32_t flags = 0, vec position = vec(0, 0, 0), axis axes = axis::identity(),
                const char* name = "m") {
        OsMesh* set = new OsMesh(new OsMeshConfig(*instance.w->settings()), nullptr);
        OsMeshAddInfo info;
        info.position = position;
        info.axes = axes;
        info.flags = flags;
        info.objectSet = set;
        set->addObjects(&group(name), &mesh, info, 0);
        return set;
    }

    RenderInstance instance;
};

// A tag slot with its own material node.
MStandardSurface* setMaterial(MeshExt& mesh, uint64_t tag, MStandardSurface* node = new MStandardSurface) {
    mesh.checkTagsAlloc()->tags.getNew(tag)->material.set(node);
    return node;
}

TEST_F(MeshObjects, EachTagGetsItsOwnMaterialAndNullSlotsShareTheDefault) {
    MeshExt mesh;
    mesh.attachPointsVertexmap(meshtest::pointsMap({vec(0, 0, 0), vec(1, 0, 0), vec(1, 1, 0), vec(0, 1, 0)}));
    MStandardSurface* shared = setMaterial(mesh, 0);
    setMaterial(mesh, 1, shared); // same node: its own surface, the shared blend
    setMaterial(mesh, 2);
    Mesh::TagsHolder* tags = mesh.tags;
    tags->tags.getNew(4);
    delete tags->tags.items[3]; // slots 3 and 4 empty
    tags->tags.items[3] = nullptr;
    delete tags->tags.items[4];
    tags->tags.items[4] = nullptr;
    const int polyTags[] = {0, 1, 2, 3, 4, 9, -1}; // 9 and -1: no such tag, tag 0 stands in
    for (int t : polyTags)
        addPoly(mesh, {0, 1, 2}, t);

    OsMesh* set = add(mesh);
    ASSERT_EQ(set->materials.count, 5u);
    const CompiledMaterialExt* e = set->materials.entries;
    std::vector<ShapeObject*> objects = objectsOf(group());
    ASSERT_EQ(objects.size(), 7u);
    const int entryOf[] = {0, 1, 2, 3, 4, 0, 0};
    for (size_t i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(objects[i]->surface, e[entryOf[i]].surface) << i;
        EXPECT_EQ(objects[i]->blend, e[entryOf[i]].blend) << i;
    }
    std::set<Surface*> distinct{e[0].surface, e[1].surface, e[2].surface, e[3].surface};
    EXPECT_EQ(distinct.size(), 4u) << "every material tag compiles its own surface";
    EXPECT_EQ(e[3].surface, e[4].surface) << "the second empty slot copies the first";
    EXPECT_EQ(e[0].blend, e[1].blend) << "one node, one compiled blend";
    EXPECT_NE(e[0].blend, e[2].blend);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(e[k].light, nullptr) << k;
}

// A tag whose surface is a sky portal: its shapes form one portal geometry of the group, made by
// the first of them, with one cross-link entry per portal (photons as a global portal, caustics as
// a caustics portal, each with its importance as weight) under the light's name; a tag without
// portals leaves nothing.
TEST_F(MeshObjects, APortalTagsShapesFormOnePortalGeometryWithAnEntryPerPortal) {
    MeshExt mesh;
    mesh.attachPointsVertexmap(meshtest::pointsMap({vec(0, 0, 0), vec(1, 0, 0), vec(1, 1, 0), vec(0, 1, 0)}));
    setMaterial(mesh, 0);
    setMaterial(mesh, 1);
    auto* portals = new Mesh::SurfaceSkyportals(0);
    portals->entries.push_back({t_string("lw:20000000"), 0, 0.5f});
    portals->entries.push_back({t_string("lw:20000001"), 1, 0.25f});
    // A later kind is the kind + 2, which no photon pass looks for ("unknown" when listed); a kind
    // below 0 would be a light's entry: it makes none.
    portals->entries.push_back({t_string("lw:20000002"), 2, 0.125f});
    portals->entries.push_back({t_string("lw:20000003"), -1, 1.0f});
    mesh.tags->tags.at(0)->skyportals.set(portals);
    addPoly(mesh, {0, 1, 2}, 0);
    addPoly(mesh, {0, 2, 3}, 1);
    addPoly(mesh, {0, 2, 3}, 0);
    add(mesh);
    ObjectHolder& g = group();
    std::vector<ShapeObject*> objects = objectsOf(g);
    ASSERT_EQ(objects.size(), 3u);
    std::vector<SkyportalGeometry*> geometries = recordsOf(g.selections);
    ASSERT_EQ(geometries.size(), 1u);
    std::vector<SkyportalEntry*> shapes = recordsOf(geometries[0]->entries);
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shapes[0]->shape, objects[0]->shape);
    EXPECT_EQ(shapes[1]->shape, objects[2]->shape);
    std::vector<CrossLink*> links = recordsOf(g.crossLinks);
    ASSERT_EQ(links.size(), 3u);
    EXPECT_STREQ(links[0]->name.get(), "lw:20000000");
    EXPECT_EQ(links[0]->type, crossLinkGlobalPortal);
    EXPECT_EQ(links[0]->weight, 0.5f);
    EXPECT_STREQ(links[1]->name.get(), "lw:20000001");
    EXPECT_EQ(links[1]->type, crossLinkCausticsPortal);
    EXPECT_EQ(links[1]->weight, 0.25f);
    EXPECT_STREQ(links[2]->name.get(), "lw:20000002");
    EXPECT_EQ(links[2]->type, 4);
    EXPECT_EQ(links[2]->weight, 0.125f);
    struct Lines : PGTextStreamBuffer {
        std::string text;
        void onFlush(const char* line, int reason) override {
            if (reason == flushEndLine) text += std::string(line) + "\n";
        }
    } listed;
    g.displayCrossLinks(listed);
    listed << pgtsEndLine;
    EXPECT_NE(listed.text.find("id=lw:20000002 unknown\n"), std::string::npos) << listed.text;
    EXPECT_EQ(listed.text.find("lw:20000003"), std::string::npos) << listed.text;
    for (CrossLink* l : links) {
        EXPECT_EQ(l->source, nullptr);
        EXPECT_EQ(l->target, geometries[0]);
    }
}

// A material whose surface compiles to nothing (no memory for it): its polygons get no render
// object, since an object without a surface cannot be shaded; the other tags' objects stay.
class NoSurfaceNode : public MSurface {
public:
    Surface* getSurface(MShaderCompileContext&) const override { return nullptr; }
    Blend* getBlend(MShaderCompileContext& ctx) const override { return getDummyBlend(ctx); }
};

TEST_F(MeshObjects, APolygonWhoseMaterialGaveNoSurfaceGetsNoObject) {
    MeshExt mesh;
    mesh.attachPointsVertexmap(meshtest::pointsMap({vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0)}));
    setMaterial(mesh, 0);
    mesh.checkTagsAlloc()->tags.getNew(1)->material.set(new NoSurfaceNode);
    addPoly(mesh, {0, 1, 2}, 0);
    addPoly(mesh, {0, 1, 2}, 1);
    OsMesh* set = add(mesh);
    ASSERT_EQ(set->materials.count, 2u);
    EXPECT_EQ(set->materials.entries[1].surface, nullptr);
    EXPECT_NE(set->materials.entries[1].blend, nullptr) << "the blend is still compiled";
    std::vector<ShapeObject*> objects = objectsOf(group());
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0]->surface, set->materials.entries[0].surface);
}

TEST_F(MeshObjects, AMeshWithoutTagsGetsOneDefaultMaterial) {
    MeshExt mesh;
    meshtest::unitCube(mesh);
    OsMesh* set = add(mesh);
    ASSERT_EQ(set->materials.count, 1u);
    EXPECT_NE(set->materials.entries[0].surface, nullptr);
    EXPECT_NE(set->materials.entries[0].blend, nullptr);
    std::vector<ShapeObject*> objects = objectsOf(group());
    ASSERT_EQ(objects.size(), 12u);
    for (ShapeObject* o : objects)
        EXPECT_EQ(o->surface, set->materials.entries[0].surface);
}

// One polygon in a fresh group: the shapes its triangles became.
struct ShapeCase {
    const char* what;
    std::vector<vec> points;
    std::vector<uint64_t> corners;
    uint32_t polyFlags;
    uint32_t addFlags;
    float smoothingAngle;
    std::vector<int> ids; // shape kinds of the objects, in order
};

TEST_F(MeshObjects, EachPolygonBecomesTheShapeItsFlagsAndNormalsAsk) {
    const float r = 1.0f / std::sqrt(3.0f);
    const std::vector<vec> flat = {vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0)};
    const std::vector<vec> square = {vec(0, 0, 0), vec(1, 0, 0), vec(1, 1, 0), vec(0, 1, 0)};
    const std::vector<vec> kite = {vec(0, 0, 0), vec(1, 0, 0), vec(1.5f, 1.5f, 0), vec(0, 1, 0)};
    // A patch of the unit sphere: smoothing gives each corner its own normal.
    const std::vector<vec> curved = {vec(1, 0, 0), vec(0, 1, 0), vec(0, 0, 1), vec(r, r, r)};
    const ShapeCase cases[] = {
        {"flat, single-sided", flat, {0, 1, 2}, 0, 0, 0, {SHAPE_ID_TRIANGLE_SS}},
        {"flat, double-sided polygon", flat, {0, 1, 2}, 0x4, 0, 0, {SHAPE_ID_TRIANGLE}},
        {"double-sided but forced single", flat, {0, 1, 2}, 0x84, 0, 0, {SHAPE_ID_TRIANGLE_SS}},
        {"flat under smoothing keeps no normals", flat, {0, 1, 2}, 0, 0, 1.5f, {SHAPE_ID_TRIANGLE_SS}},
        {"curved under smoothing",
         curved,
         {0, 3, 1, 3, 2, 1},
         0,
         0,
         1.5f,
         {SHAPE_ID_TRIANGLE_UV_NORMAL_SS, SHAPE_ID_TRIANGLE_UV_NORMAL_SS}},
        {"curved without smoothing",
         curved,
         {0, 3, 1, 3, 2, 1},
         0,
         0,
         0,
         {SHAPE_ID_TRIANGLE_SS, SHAPE_ID_TRIANGLE_SS}},
        {"two equal corners", flat, {0, 0, 1}, 0, 0, 0, {}},
        {"collinear corners", {vec(0, 0, 0), vec(1, 0, 0), vec(2, 0, 0)}, {0, 1, 2}, 0, 0, 0, {}},
        {"hidden", flat, {0, 1, 2}, 0x40, 0, 0, {}},
        // Scripts may name points the map lacks: they read as the origin.
        {"a corner beyond the points", flat, {1, 2, 99}, 0, 0, 0, {SHAPE_ID_TRIANGLE_SS}},
        {"a corner beyond the points, smoothed", flat, {1, 2, 99}, 0, 0, 1.5f, {SHAPE_ID_TRIANGLE_SS}},
        {"square as a rectangle", square, {0, 1, 2, 3}, 0, OSMESH_RECTANGLE_LEMS, 0, {SHAPE_ID_RECTANGLE}},
        {"square as two triangles",
         square,
         {0, 1, 2, 3},
         0,
         0,
         0,
         {SHAPE_ID_TRIANGLE_SS, SHAPE_ID_TRIANGLE_SS}},
        {"kite under RECTANGLE_LEMS",
         kite,
         {0, 1, 2, 3},
         0,
         OSMESH_RECTANGLE_LEMS,
         0,
         {SHAPE_ID_TRIANGLE_SS, SHAPE_ID_TRIANGLE_SS}},
    };
    for (const ShapeCase& c : cases) {
        MeshExt mesh;
        VertexMap3Dim* pts = new VertexMap3Dim;
        pts->resize(3, c.points.size());
        for (size_t i = 0; i < c.points.size(); ++i) {
            const double v[3] = {c.points[i].x, c.points[i].y, c.points[i].z};
            pts->storeSample(i, 0, v);
        }
        mesh.attachPointsVertexmap(pts);
        if (c.smoothingAngle > 0)
            mesh.checkTagsAlloc()->tags.getNew(0)->setSmoothingAngle(c.smoothingAngle, 0);
        for (size_t k = 0; k < c.corners.size(); k += c.corners.size() == 6 ? 3 : c.corners.size()) {
            MeshDynamicPolygon* p = mesh.allocDynPoly(c.corners.size() == 6 ? 3 : int(c.corners.size()));
            for (int j = 0; j < p->polygon.count; ++j)
                p->polygon.indices[j] = c.corners[k + size_t(j)];
            p->polygon.flags = c.polyFlags;
        }
        mesh.submitDynPolys();
        group().free();
        add(mesh, c.addFlags);
        std::vector<int> ids;
        for (ShapeObject* o : objectsOf(group()))
            ids.push_back(o->shape->id());
        EXPECT_EQ(ids, c.ids) << c.what;
    }
}

TEST_F(MeshObjects, MovingPointsMakeMotionBlurredTrianglesUnlessTheFlagsSayOtherwise) {
    // Two triangles: the first has a moving corner, the second stands still.
    auto build = [](MeshExt& mesh) {
        VmapMb3Dim* pts = new VmapMb3Dim(6);
        pts->resize(3, 6);
        const vec p[6] = {vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0), vec(3, 0, 0), vec(4, 0, 0), vec(3, 1, 0)};
        for (uint64_t i = 0; i < 6; ++i) {
            const int n = i == 0 ? 2 : 1;
            pts->storeSetNSamples(i, n);
            for (int s = 0; s < n; ++s) {
                const double v[3] = {p[i].x, p[i].y, p[i].z + (i == 0 ? s * 0.5 : 0.0)};
                pts->storeSample(i, s, v);
            }
        }
        mesh.attachPointsVertexmap(pts);
        addPoly(mesh, {0, 1, 2});
        addPoly(mesh, {3, 4, 5});
    };
    const int mb = 33; // the single-sided motion-blurred triangle
    struct Case {
        uint32_t flags;
        std::vector<int> ids;
    } cases[] = {
        {0, {mb, mb}},
        {OSMESH_EXPAND_MB_STATIC, {mb, SHAPE_ID_TRIANGLE_SS}},
        {OSMESH_NO_MB, {SHAPE_ID_TRIANGLE_SS, SHAPE_ID_TRIANGLE_SS}},
    };
    for (const Case& c : cases) {
        MeshExt mesh;
        build(mesh);
        group().free();
        add(mesh, c.flags);
        std::vector<int> ids;
        for (ShapeObject* o : objectsOf(group()))
            ids.push_back(o->shape->id());
        EXPECT_EQ(ids, c.ids) << std::hex << c.flags;
    }
}

// A tag with a displacement map lifts its triangles into displaced shapes; where the depth map is
// zero at every corner nothing moves and the triangle stays a plain one.
TEST_F(MeshObjects, DisplacedTagsMakeDisplacedTrianglesWhereTheyLift) {
    struct Entry : SharedHolderEntry {
        void lastUseReleased() override {}
    } entry;
    DisplaceMap heights;
    heights.alloc(4, 4);
    entry.object = &heights;
    for (double depth : {0.0, 0.25}) {
        MeshExt mesh;
        mesh.attachPointsVertexmap(meshtest::pointsMap({vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0)}));
        addPoly(mesh, {0, 1, 2});
        Mesh::TagInfo* tag = mesh.checkTagsAlloc()->tags.getNew(0);
        tag->displaceMap.assign(SharedHolderLinkBase(&entry));
        tag->displaceDepth = 1.0f;
        VmapNDim* uv = new VmapNDim;
        uv->resize(2, 3);
        const double uvs[3][2] = {{0, 0}, {1, 0}, {0, 1}};
        VmapNDim* scale = new VmapNDim;
        scale->resize(1, 3);
        for (uint64_t i = 0; i < 3; ++i) {
            uv->storeSample(i, 0, uvs[i]);
            scale->storeSample(i, 0, &depth);
        }
        uv->setIndexKind(VertexMap::indexPerPoint);
        scale->setIndexKind(VertexMap::indexPerPoint);
        VmapLink link;
        vmapLinkTo(link, uv);
        tag->displaceUvMap.assign(link);
        vmapLinkTo(link, scale);
        tag->displaceDepthMap.assign(link);
        group().free();
        add(mesh);
        std::vector<ShapeObject*> objects = objectsOf(group());
        ASSERT_EQ(objects.size(), 1u) << depth;
        EXPECT_EQ(objects[0]->shape->id(),
                  depth == 0.0 ? int(SHAPE_ID_TRIANGLE_SS) : int(ShpDisplaceTriangle::kindId))
            << depth;
    }
    group().free(); // the group's links reach the entry
}

TEST_F(MeshObjects, ThePlacementMovesAndTurnsThePoints) {
    MeshExt mesh;
    mesh.attachPointsVertexmap(meshtest::pointsMap({vec(1, 0, 0), vec(0, 2, 0), vec(0, 0, 3)}));
    addPoly(mesh, {0, 1, 2});
    // Rows are the object's axes in the world: x -> y, y -> -x, scaled by 2 along z.
    const axis turn(vec(0, 1, 0), vec(-1, 0, 0), vec(0, 0, 2));
    add(mesh, 0, vec(10, 20, 30), turn);
    std::vector<ShapeObject*> objects = objectsOf(group());
    ASSERT_EQ(objects.size(), 1u);
    const ShapeTriangle* t = static_cast<const ShapeTriangle*>(objects[0]->shape);
    const vec want[3] = {vec(10, 21, 30), vec(8, 20, 30), vec(10, 20, 36)};
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(t->c[k], want[k]) << k;
    // The mesh's own points are untouched.
    vec p;
    mesh.pointsMap()->getVecTime(0.5f, 0, &p);
    EXPECT_EQ(p, vec(1, 0, 0));
}

TEST_F(MeshObjects, AMaterialUpdateRepointsTheObjectsWithoutRebuildingShapes) {
    MeshExt mesh;
    meshtest::unitCube(mesh);
    setMaterial(mesh, 0);
    setMaterial(mesh, 1);
    for (uint64_t i = 0; i < mesh.polyCount; ++i)
        mesh.polys[i].tag = i < 3 ? 0 : 1;
    OsMesh* set = add(mesh);
    const OsMeshConfig* firstConfig = set->config;
    std::vector<ShapeObject*> objects = objectsOf(group());
    ASSERT_EQ(objects.size(), 12u);
    std::vector<Shape*> shapes;
    for (ShapeObject* o : objects)
        shapes.push_back(o->shape);

    // A new node for tag 1; the update compiles every tag anew.
    setMaterial(mesh, 1, new MStandardSurface);
    group().updateMaterials(1);
    EXPECT_EQ(set->config, firstConfig) << "bit 0 keeps the configuration";
    const CompiledMaterialExt* e = set->materials.entries;
    ASSERT_EQ(set->materials.count, 2u);
    objects = objectsOf(group());
    ASSERT_EQ(objects.size(), 12u);
    for (size_t i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(objects[i]->shape, shapes[i]) << i;
        EXPECT_EQ(objects[i]->surface, e[i < 6 ? 0 : 1].surface) << i;
        EXPECT_EQ(objects[i]->blend, e[i < 6 ? 0 : 1].blend) << i;
    }

    // The last tag removed: its objects take entry 0. The configuration is made anew.
    Mesh::TagsHolder* tags = mesh.tags;
    delete tags->tags.items[1];
    tags->tags.items[1] = nullptr;
    tags->tags.count = 1;
    group().updateMaterials(0);
    EXPECT_NE(set->config, firstConfig);
    ASSERT_EQ(set->materials.count, 1u);
    for (ShapeObject* o : objectsOf(group()))
        EXPECT_EQ(o->surface, set->materials.entries[0].surface);
}

TEST_F(MeshObjects, UpdatingASetThatWasNeverAddedDoesNothing) {
    OsMesh* set = new OsMesh(new OsMeshConfig(*instance.w->settings()), nullptr);
    group().attachObjectSet(set);
    group().updateMaterials(1);
    EXPECT_EQ(set->materials.count, 0u);
    EXPECT_EQ(group().objectCount(), 0u);
}

// The unit cube turned inside out: ray parity from the instance's private scene turns it back,
// which neighbour consistency alone cannot.
TEST_F(MeshObjects, AlignmentWithAnInstanceTurnsAnInsideOutCubeOutward) {
    for (bool withInstance : {false, true}) {
        MeshExt mesh;
        meshtest::unitCube(mesh);
        mesh.flip();
        std::reverse(mesh.polys[2].indices, mesh.polys[2].indices + 4); // one face already outward
        mesh.align(withInstance ? instance.w : nullptr, -1.0, 0);
        MeshProcessor p(mesh);
        for (uint64_t i = 0; i < mesh.polyCount; ++i) {
            vec n;
            mesh.polys[i].countNormal3(&n, &p, 0.5f);
            const bool reversed = (mesh.polys[i].flags & MeshPolygon::flagReversed) != 0;
            vec centre(0, 0, 0);
            for (int k = 0; k < 4; ++k) {
                vec q;
                p.getpos(mesh.polys[i].indices[k], &q, 0.5f);
                centre += q * 0.25f;
            }
            const float outward = dot(reversed ? n * -1.0f : n, centre - vec(0.5f, 0.5f, 0.5f));
            if (withInstance)
                EXPECT_GT(outward, 0.0f) << "face " << i;
            else // consistent with face 0 (the seed), which stays inward
                EXPECT_LT(outward, 0.0f) << "face " << i;
        }
    }
}

// Instances of a mesh template get one extras record per tag with a material, filled by it (the
// standard surface keeps its colour input's texture), and none for a tag without.
TEST_F(MeshObjects, NodeExtrasGoToInstancesOnlyWhenAskedFor) {
    MeshExt mesh;
    meshtest::unitCube(mesh);
    MStandardSurface* painted = setMaterial(mesh, 0);
    auto* colour = new MStandardTexture;
    colour->setColor(rgba(0.5f, 0.25f, 0.125f, 1));
    painted->setInput(MStandardSurface::inputColor, colour);
    mesh.checkTagsAlloc()->tags.getNew(1);
    OsMesh* set = add(mesh);
    MeshNodeExtras extras{nullptr, nullptr, 0};
    MeshInstanceInfo info{axis::identity(), vec(0, 0, 0), &extras, nullptr, 0, &mesh};
    set->allocNodeExtrasData(&mesh, info, 0, 0);
    EXPECT_EQ(extras.count, 0u) << "without bit 2 nothing is made";
    set->allocNodeExtrasData(&mesh, info, 2, 0);
    ASSERT_EQ(extras.count, 2u);
    ASSERT_NE(extras.entries[0], nullptr);
    EXPECT_EQ(extras.entries[1], nullptr);
    rgb c;
    Texture* t = static_cast<sh_node_extra_data*>(extras.entries[0])->texture;
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(t->color(&c));
    EXPECT_FLOAT_EQ(c.g, 0.25f);
    delete[] extras.entries;
}

// The grid sampler casts on four threads of the instance (the threads module comes first).
struct WithThreadsModule {
    ThreadsModule threads;
};
class MeshPointSets : private WithThreadsModule, public MeshObjects {
protected:
    MeshPointSets() : MeshObjects(4) {}
    void SetUp() override { ASSERT_NE(instance.w->threadGroup(), nullptr); }
};

// Rays straight down onto the unit cube hit only its top; cast sideways at a lone square seen from
// its back, nothing faces the rays.
TEST_F(MeshPointSets, GridRaysKeepTheHitsThatFaceThem) {
    MeshExt cube;
    meshtest::unitCube(cube);
    MeshProcessor p(cube);
    const axis down(vec(1, 0, 0), vec(0, 0, 1), vec(0, -1, 0));
    std::unique_ptr<VmapNDim> rows(p.gridSamplePoints(*instance.w, 0.1f, down, 0, 0.5f));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->dimension, 7);
    ASSERT_GE(rows->rows, 81u);
    ASSERT_LE(rows->rows, 121u);
    for (uint64_t i = 0; i < rows->rows; ++i) {
        const float* r = rows->entry(i);
        EXPECT_NEAR(r[1], 1.0f, 1e-4f) << i;
        EXPECT_GE(r[0], 0.0f);
        EXPECT_LE(r[0], 1.0f);
        EXPECT_NEAR(r[3], 1.0f, 1e-4f) << "-1/(n.d) of a head-on hit";
        EXPECT_NEAR(r[5], 1.0f, 1e-4f) << "the normal faces up";
    }

    MeshExt square;
    square.attachPointsVertexmap(
        meshtest::pointsMap({vec(0, 0, 0), vec(0, 1, 0), vec(0, 1, 1), vec(0, 0, 1)}));
    addPoly(square, {0, 1, 2, 3}); // normal -x... or +x, found below
    vec n;
    {
        MeshProcessor q(square);
        square.polys[0].countNormal3(&n, &q, 0.5f);
    }
    for (float side : {-1.0f, 1.0f}) {
        MeshProcessor q(square);
        const axis along(vec(0, 1, 0), vec(0, 0, 1), vec(side, 0, 0));
        std::unique_ptr<VmapNDim> hits(q.gridSamplePoints(*instance.w, 0.25f, along, 3, 0.5f));
        ASSERT_TRUE(hits);
        const bool facing = dot(n, vec(side, 0, 0)) < 0.0f;
        if (facing)
            EXPECT_GT(hits->rows, 0u) << side;
        else
            EXPECT_EQ(hits->rows, 0u) << side;
        EXPECT_EQ(hits->dimension, 3);
    }
    // A grid finer than a sampler casts is refused, not cast.
    EXPECT_EQ(p.gridSamplePoints(*instance.w, 1e-5f, down, 0, 0.5f), nullptr);
    EXPECT_EQ(p.gridSamplePoints(*instance.w, 0.0f, down, 0, 0.5f), nullptr);
}

TEST_F(MeshPointSets, EnergyCellsLieOnTheirTrianglesAndShareItsArea) {
    MeshExt mesh;
    mesh.attachPointsVertexmap(meshtest::pointsMap(
        {vec(0, 0, 0), vec(2, 0, 0), vec(2, 1, 0), vec(0, 1, 0), vec(0, 0, 1), vec(1, 2, 3), vec(-1, 0, 2)}));
    addPoly(mesh, {0, 1, 2, 3}, 0);
    addPoly(mesh, {4, 5, 6}, 3);
    MeshProcessor p(mesh);
    std::unique_ptr<VmapUniversal> cells(p.discretizePoints(0.2f, 0, 0.5f));
    ASSERT_TRUE(cells);
    ASSERT_EQ(cells->dimension, 8);
    const vec a(0, 0, 1), b(1, 2, 3), c(-1, 0, 2);
    const vec tn = normalized(cross(b - a, c - a));
    const double tiltedArea = 0.5 * double(cross(b - a, c - a).length());
    double flat = 0, tilted = 0;
    ASSERT_GT(cells->size, 40u);
    for (uint64_t i = 0; i < cells->size; ++i) {
        double v[8];
        cells->getSample(i, 0, v);
        const vec at = vec(float(v[0]), float(v[1]), float(v[2]));
        if (v[7] == 0) {
            EXPECT_NEAR(v[2], 0.0, 1e-5) << i;
            EXPECT_TRUE(at.x >= -1e-4f && at.x <= 2.0001f && at.y >= -1e-4f && at.y <= 1.0001f) << i;
            EXPECT_NEAR(std::fabs(v[6]), 1.0, 1e-5);
            flat += v[3];
        } else {
            ASSERT_EQ(v[7], 3.0) << i;
            EXPECT_NEAR(dot(at - a, tn), 0.0f, 1e-4f) << "on the plane of its triangle";
            // Inside: the three edge tests agree.
            const float s0 = dot(cross(b - a, at - a), tn), s1 = dot(cross(c - b, at - b), tn),
                        s2 = dot(cross(a - c, at - c), tn);
            EXPECT_TRUE(s0 >= -1e-4f && s1 >= -1e-4f && s2 >= -1e-4f) << i;
            EXPECT_NEAR(std::fabs(dot(vec(float(v[4]), float(v[5]), float(v[6])), tn)), 1.0f, 1e-4f);
            tilted += v[3];
        }
    }
    EXPECT_EQ(p.discretizePoints(1e-4f, 0, 0.5f), nullptr) << "more cells than a map takes";
    EXPECT_NEAR(flat, 2.0, 0.02);
    EXPECT_NEAR(tilted, tiltedArea, 0.01 * tiltedArea);
}

// ---------------------------------------------------------------- light-emitting meshes

// A material that emits a constant exitance on its front side, in a light group of its own.
class GlowNode : public MSurface {
public:
    explicit GlowNode(float e) : exitance(e) {}
    Surface* getSurface(MShaderCompileContext& ctx) const override {
        SurfaceLightEmission* s = ctx.make<SurfaceLightEmission>(0);
        Texture* t = ctx.make<TextureColor>(rgba(exitance, exitance, exitance, 1.0f));
        if (s && t) s->init(1.0f, t, 0);
        return s;
    }
    Blend* getBlend(MShaderCompileContext& ctx) const override { return getDummyBlend(ctx); }
    void getSurfaceLightInfo(MSurfaceLightInfo& info) const override {
        info.amount = 1.0f;
        info.group = 0;
    }
    float exitance;
};

std::vector<LightInfo*> lightsOf(ObjectHolder& g) {
    return recordsOf(g.lights);
}

// An emitting square of side 2 at height h, facing down onto a receiver at the origin, lights it
// as a Lambertian square of exitance E: E x the view factor of a centred parallel square,
// (4 / pi) x a / sqrt(1 + a^2) x atan(a / sqrt(1 + a^2)) with a = half side / h; and as a shape
// light over one rectangle of the same area and emission. Two triangles or, under
// RECTANGLE_LEMS, one rectangle make the same light.
TEST_F(MeshObjects, AnEmittingSquareLightsAPlaneLikeASquareSource) {
    const float exitance = 3.0f, h = 1.5f;
    struct Case {
        uint32_t flags;
        uint64_t slots;
    } const cases[] = {{0, 2}, {OSMESH_RECTANGLE_LEMS, 1}};
    const double a = 1.0 / h, k = a / std::sqrt(1.0 + a * a);
    const double expect = exitance * 4.0 / 3.14159265358979 * k * std::atan(k);
    for (const Case& c : cases) {
        MeshExt mesh;
        mesh.attachPointsVertexmap(
            meshtest::pointsMap({vec(-1, -1, h), vec(-1, 1, h), vec(1, 1, h), vec(1, -1, h), vec(5, 5, 0)}));
        mesh.checkTagsAlloc()->tags.getNew(0)->material.set(new GlowNode(exitance));
        mesh.checkTagsAlloc()->tags.getNew(1);
        addPoly(mesh, {0, 1, 2, 3}, 0);
        addPoly(mesh, {4, 1, 0}, 1); // plain geometry: no slot
        OsMesh* set = add(mesh, c.flags);
        ASSERT_NE(set->materials.entries[0].light, nullptr);
        std::vector<LightInfo*> lights = lightsOf(group());
        ASSERT_EQ(lights.size(), 1u) << c.flags;
        const LightShapeGroup* light = static_cast<const LightShapeGroup*>(lights[0]->light);
        ASSERT_EQ(light->count, c.slots) << c.flags;
        float shares = 0.0f;
        for (uint64_t i = 0; i < light->count; ++i) {
            EXPECT_NEAR(light->entries[i].power, 1.0f / float(c.slots), 1e-6f) << "equal areas, equal shares";
            EXPECT_EQ(light->entries[i].texture, set->materials.entries[0].light);
            shares += light->entries[i].power;
        }
        EXPECT_NEAR(shares, 1.0f, 1e-6f);
        // Each emitting object leads to its own slot; the plain one to none.
        std::vector<ShapeObject*> objects = objectsOf(group());
        ASSERT_EQ(objects.size(), c.slots + 1);
        for (uint64_t i = 0; i < c.slots; ++i) {
            ASSERT_NE(objects[i]->extras, nullptr) << i;
            const LightShapeGroupEntryInfo* slot =
                static_cast<ShapeObjectExtras*>(objects[i]->extras)->lightEntry;
            ASSERT_NE(slot, nullptr);
            EXPECT_EQ(slot->shape, objects[i]->shape);
        }
        EXPECT_TRUE(!objects[c.slots]->extras ||
                    !static_cast<ShapeObjectExtras*>(objects[c.slots]->extras)->lightEntry);

        Receiver got;
        const double e = meanIrradiance(*light, got, 800);
        EXPECT_NEAR(e, expect, 0.03 * expect) << c.flags;
        // Render threads sample the light at once, each with its own receiver.
        double each[4] = {0, 0, 0, 0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([light, &each, t] {
                Receiver own;
                each[t] = meanIrradiance(*light, own, 200);
            });
        for (std::thread& t : threads)
            t.join();
        for (double v : each)
            EXPECT_NEAR(v, expect, 0.06 * expect) << c.flags;
        ShapeRectangle square;
        square.init(vec(-1, -1, h), vec(2, 0, 0), vec(0, 2, 0), 0); // as the mesh makes it
        LightShape reference{};
        AdaptiveVarianceInfo quality;
        quality.set(64, 64, 0.0f);
        reference.init(&square, rgb(exitance, exitance, exitance), quality);
        Receiver ref;
        EXPECT_NEAR(e, meanIrradiance(reference, ref, 800), 0.03 * expect) << c.flags;
    }
}

// An emission that follows the hit point: `inside` on x > edge, `outside` elsewhere; mapped, so
// the light measures it over the shapes instead of trusting a mean.
class StripeTexture : public Texture {
public:
    StripeTexture(float e, float in, float out) : edge(e), inside(in), outside(out) {}
    void getcol(rgba* out, vec const& p) const override {
        const float v = p.x > edge ? inside : outside;
        *out = rgba(v, v, v, 1.0f);
    }
    void getcol(rgba* out, RayCore const& r) const override { getcol(out, r.hitPoint); }
    int usesMapping() const override { return 0x20; }
    float edge, inside, outside;
};

class StripeGlowNode : public GlowNode {
public:
    StripeGlowNode(float e, float in, float out) : GlowNode(in), edge(e), inside(in), outside(out) {}
    Surface* getSurface(MShaderCompileContext& ctx) const override {
        SurfaceLightEmission* s = ctx.make<SurfaceLightEmission>(0);
        Texture* t = ctx.make<StripeTexture>(edge, inside, outside);
        if (s && t) s->init(1.0f, t, 0);
        return s;
    }
    float edge, inside, outside;
};

// The view factor from a point to a parallel rectangle [0, a] x [0, b] with a corner straight
// above the point at height h.
double cornerViewFactor(double a, double b, double h) {
    const double A = a / h, B = b / h, sa = std::sqrt(1 + A * A), sb = std::sqrt(1 + B * B);
    return (A / sa * std::atan(B / sa) + B / sb * std::atan(A / sb)) / (2 * 3.14159265358979);
}

// A mapped emission is measured over each triangle: an even one lights as the plain square; one
// that glows only on the strip x > 0.5 of the square lights as that strip alone, and the bright
// triangles are sampled where they glow.
TEST_F(MeshObjects, AMappedEmissionIsMeasuredOverItsShapes) {
    const float h = 1.5f;
    struct Case {
        float edge, inside, outside;
        double expect;
    } const cases[] = {
        {-2.0f, 3.0f, 0.0f, 3.0 * 4 * cornerViewFactor(1, 1, h)},
        {0.5f, 8.0f, 0.0f, 8.0 * 2 * (cornerViewFactor(1, 1, h) - cornerViewFactor(0.5, 1, h))},
    };
    for (const Case& c : cases) {
        MeshExt mesh;
        mesh.attachPointsVertexmap(
            meshtest::pointsMap({vec(-1, -1, h), vec(-1, 1, h), vec(1, 1, h), vec(1, -1, h)}));
        mesh.checkTagsAlloc()->tags.getNew(0)->material.set(new StripeGlowNode(c.edge, c.inside, c.outside));
        addPoly(mesh, {0, 1, 2, 3}, 0);
        add(mesh);
        std::vector<LightInfo*> lights = lightsOf(group());
        ASSERT_EQ(lights.size(), 1u);
        const LightShapeGroup* light = static_cast<const LightShapeGroup*>(lights[0]->light);
        ASSERT_EQ(light->count, 2u) << c.edge;
        // Shares follow the emission each triangle holds, as measured on the presampling grid:
        // the first triangle (y > x) holds 1/8 of the strip's area.
        const bool even = c.edge < -1.0f;
        EXPECT_NEAR(light->entries[0].power, even ? 0.5f : 0.125f, even ? 0.01f : 0.06f) << c.edge;
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ(light->entries[k].shape->id() == shapeIdPresampled, !even) << c.edge << " " << k;
        Receiver r;
        EXPECT_NEAR(meanIrradiance(*light, r, 1500), c.expect, 0.04 * c.expect) << c.edge;
    }
}

// Tags sharing a non-zero light group make one light; a hidden emitting polygon still emits but
// draws nothing.
class GroupedGlow : public GlowNode {
public:
    GroupedGlow(float e, int g) : GlowNode(e), lightGroup(g) {}
    void getSurfaceLightInfo(MSurfaceLightInfo& info) const override {
        info.amount = 1.0f;
        info.group = lightGroup;
    }
    int lightGroup;
};

TEST_F(MeshObjects, LightGroupsGatherTheirTagsAndHiddenEmittersStillEmit) {
    MeshExt mesh;
    mesh.attachPointsVertexmap(meshtest::pointsMap({vec(0, 0, 1), vec(1, 0, 1), vec(0, 1, 1), vec(1, 1, 1)}));
    Mesh::TagsHolder* tags = mesh.checkTagsAlloc();
    tags->tags.getNew(0)->material.set(new GroupedGlow(1, 4));
    tags->tags.getNew(1)->material.set(new GroupedGlow(2, 4));
    tags->tags.getNew(2)->material.set(new GroupedGlow(1, 0));
    addPoly(mesh, {0, 1, 2}, 0);
    addPoly(mesh, {1, 3, 2}, 1);
    addPoly(mesh, {0, 1, 2}, 2, 0, 0x40); // hidden
    add(mesh);
    std::vector<LightInfo*> lights = lightsOf(group());
    ASSERT_EQ(lights.size(), 2u);
    const LightShapeGroup* shared = static_cast<const LightShapeGroup*>(lights[0]->light);
    const LightShapeGroup* own = static_cast<const LightShapeGroup*>(lights[1]->light);
    ASSERT_EQ(shared->count, 2u);
    EXPECT_NEAR(shared->entries[0].power, 1.0 / 3.0, 1e-6) << "weights follow area x emission";
    ASSERT_EQ(own->count, 1u);
    EXPECT_NE(own->entries[0].shape, nullptr);
    EXPECT_EQ(objectsOf(group()).size(), 2u) << "the hidden polygon has a slot but no object";
}

// ---------------------------------------------------------------- the surface switch

// A surface that shades with one flat colour, to tell materials apart at a hit.
class FlatSurface : public Surface {
public:
    explicit FlatSurface(float v) : value(v) {}
    void getRay(Ray*, rgb& c) const override { c = rgb(value, value, value); }
    void getcol(Ray const&, rgb& c) const override { c = rgb(value, value, value); }
    float value;
};

class FlatNode : public MSurface {
public:
    explicit FlatNode(float v) : value(v) {}
    Surface* getSurface(MShaderCompileContext& ctx) const override { return ctx.make<FlatSurface>(value); }
    Blend* getBlend(MShaderCompileContext& ctx) const override { return getDummyBlend(ctx); }
    float value;
};

// Shading an object at a hit on its own shape (the hit carries the shape's triangle number),
// seen from the side the normal n says.
float shadeAt(ShapeObject* o, vec n, vec direction) {
    Ray r{};
    r.uvIndex = o->shape->getUvIndex();
    r.Ng = r.N = r.Ns = n;
    r.direction = direction;
    rgb c(-1, -1, -1);
    o->surface->getRay(&r, c);
    return c.g;
}

// With USE_SURFACE_MAP every triangle draws through the switch and shades with the material of
// its own tag; a material update reaches the objects through the switch without touching them.
TEST_F(MeshObjects, TheSurfaceMapShadesEachTriangleWithItsTagsMaterial) {
    MeshExt mesh;
    mesh.attachPointsVertexmap(meshtest::pointsMap({vec(0, 0, 0), vec(1, 0, 0), vec(1, 1, 0), vec(0, 1, 0)}));
    Mesh::TagsHolder* tags = mesh.checkTagsAlloc();
    for (int t = 0; t < 3; ++t)
        tags->tags.getNew(t)->material.set(new FlatNode(float(t + 1)));
    const int polyTags[] = {2, 0, 1};
    addPoly(mesh, {0, 1, 2, 3}, polyTags[0]); // two triangles
    addPoly(mesh, {0, 1, 2}, polyTags[1]);
    addPoly(mesh, {0, 2, 3}, polyTags[2]);
    OsMesh* set = add(mesh, OSMESH_USE_SURFACE_MAP);
    ASSERT_NE(set->surfaceSwitch, nullptr);
    std::vector<ShapeObject*> objects = objectsOf(group());
    ASSERT_EQ(objects.size(), 4u);
    const float expect[] = {3, 3, 1, 2};
    std::set<uint64_t> numbers;
    for (size_t i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(objects[i]->surface, set->surfaceSwitch) << i;
        EXPECT_EQ(objects[i]->blend, set->surfaceSwitch->blendFace()) << i;
        numbers.insert(objects[i]->shape->getUvIndex());
        EXPECT_EQ(shadeAt(objects[i], vec(0, 0, 1), vec(0, 0, -1)), expect[i]) << i;
    }
    EXPECT_EQ(numbers.size(), 4u) << "every triangle carries its own number";

    // New materials: the same objects shade with them through the switch.
    for (int t = 0; t < 3; ++t)
        tags->tags.items[t]->material.set(new FlatNode(float(10 * (t + 1))));
    set->updateMaterials(1);
    EXPECT_EQ(set->surfaceSwitch->list, &set->materials);
    for (size_t i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(objects[i]->surface, set->surfaceSwitch) << i;
        EXPECT_EQ(shadeAt(objects[i], vec(0, 0, 1), vec(0, 0, -1)), 10 * expect[i]) << i;
    }
}

// A two-sided tags map: a triangle whose front and back tags differ draws through the switch
// and shades by the side of the hit; one whose sides agree keeps its own material.
TEST_F(MeshObjects, TwoSidedTagsShadeEachSideWithItsMaterial) {
    MeshExt mesh;
    mesh.attachPointsVertexmap(meshtest::pointsMap({vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0)}));
    Mesh::TagsHolder* tags = mesh.checkTagsAlloc();
    for (int t = 0; t < 3; ++t)
        tags->tags.getNew(t)->material.set(new FlatNode(float(t + 1)));
    addPoly(mesh, {0, 1, 2}, 0);
    addPoly(mesh, {0, 1, 2}, 2);
    MeshProcessor processor(mesh);
    processor.createTagsMap(2, false);
    VertexIdMap* sides = vmapOf(processor.tagsMap)->isIdMap();
    ASSERT_NE(sides, nullptr);
    const uint64_t rows[2][2] = {{1, 2}, {2, 2}};
    for (int i = 0; i < 2; ++i)
        sides->storeSample(i, rows[i]);
    OsMesh* set = new OsMesh(new OsMeshConfig(*instance.w->settings()), nullptr);
    group().attachObjectSet(set);
    OsMeshAddInfo info;
    info.position = vec(0, 0, 0);
    info.axes = axis::identity();
    info.flags = 0;
    info.objectSet = set;
    set->addObjects(&processor, info, 0);
    ASSERT_NE(set->surfaceSwitch, nullptr);
    std::vector<ShapeObject*> objects = objectsOf(group());
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0]->surface, set->surfaceSwitch);
    EXPECT_EQ(objects[1]->surface, set->materials.entries[2].surface) << "both sides tag 2";
    const vec up(0, 0, 1);
    EXPECT_EQ(shadeAt(objects[0], up, vec(0, 0, -1)), 2.0f) << "front: tag 1";
    EXPECT_EQ(shadeAt(objects[0], up, vec(0, 0, 1)), 3.0f) << "back: tag 2";
}

} // namespace
