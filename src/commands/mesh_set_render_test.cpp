// Meshes attached to object groups ("group attachSet mesh") and rendered: a finely tessellated
// sphere with smoothing must look like the analytic sphere, each polygon tag must show its own
// material, and a changed material must show at the next frame after the group's update.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <cmath>
#include <string>
#include <vector>

#include "commands/test_support/scene_commands_run.h"
#include "mesh/mesh_ext.h"
#include "mesh/mesh_symbol.h"
#include "scene/vmap_kinds.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"
#include "script/symbol_objects.h"
#include "shading/standard_surface_node.h"

namespace {

constexpr int W = 48, H = 48;
using Picture = std::vector<rgb>;

// The unit sphere at the origin, seen from (0, 0, -5) over a blue background, lit from the upper
// left front.
const char* const setting = "group select;\n"
                            "background color (0, 0, 1);\n"
                            "camera perspective (48, 48), 48, (0, 0, -5) @ <0, 0, 0>;\n"
                            "lightAdd fadePoint (-3, 3, -4), (150, 150, 150);\n"
                            "sett outputTo '';\n";

// A UV sphere of radius 1: rings of points from pole to pole, quads between them and triangles at
// the poles, all counter-clockwise seen from outside. Polygons of the upper half take tag 0, the
// lower half tag 1 (when split).
MeshExt* uvSphere(int rings, int segments, bool split) {
    MeshExt* mesh = new MeshExt;
    const uint64_t ringPoints = uint64_t(segments);
    const uint64_t count = 2 + uint64_t(rings - 1) * ringPoints;
    VertexMap3Dim* pts = new VertexMap3Dim;
    pts->resize(3, count);
    const double pi = 3.14159265358979323846;
    auto store = [&](uint64_t i, double x, double y, double z) {
        const double v[3] = {x, y, z};
        pts->storeSample(i, 0, v);
    };
    store(0, 0, 1, 0);
    store(count - 1, 0, -1, 0);
    for (int r = 1; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const double theta = pi * r / rings, phi = 2 * pi * s / segments;
            store(1 + uint64_t(r - 1) * ringPoints + uint64_t(s), std::sin(theta) * std::cos(phi),
                  std::cos(theta), std::sin(theta) * std::sin(phi));
        }
    mesh->attachPointsVertexmap(pts);
    auto at = [&](int r, int s) -> uint64_t {
        if (r == 0) return 0;
        if (r == rings) return count - 1;
        return 1 + uint64_t(r - 1) * ringPoints + uint64_t((s + segments) % segments);
    };
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const uint64_t a = at(r, s), b = at(r, s + 1), c = at(r + 1, s + 1), d = at(r + 1, s);
            const int tag = split && r >= rings / 2 ? 1 : 0;
            std::vector<uint64_t> corners;
            if (r == 0)
                corners = {a, c, d};
            else if (r == rings - 1)
                corners = {a, b, d};
            else
                corners = {a, b, c, d};
            MeshDynamicPolygon* p = mesh->allocDynPoly(int(corners.size()));
            for (size_t k = 0; k < corners.size(); ++k)
                p->polygon.indices[k] = corners[k];
            p->polygon.tag = tag;
        }
    mesh->submitDynPolys();
    return mesh;
}

class MeshSetRenders : public SceneCommandsRun {
protected:
    void TearDown() override {
        w->scene()->sh().initHolder();
        SceneCommandsRun::TearDown();
    }
    void defineNode(const char* name, MShaderNode* node) {
        parser->replace_symbol(nullptr, SymbolName(name), new ScriptSymbol(new sl_shaderNode(node)));
    }
    // The mesh under the name; the symbol holds it.
    MeshExt* defineMesh(const char* name, MeshExt* mesh) {
        parser->replace_symbol(nullptr, SymbolName(name), new ScriptSymbol(new sl_mesh(mesh)));
        return mesh;
    }
    static MStandardSurface* coloured(float r, float g, float b) {
        auto* m = new MStandardSurface;
        m->setValue(MStandardSurface::attrDiffuse, 1);
        m->setValue(MStandardSurface::attrColor, r);
        m->setValue(MStandardSurface::attrColor + 1, g);
        m->setValue(MStandardSurface::attrColor + 2, b);
        return m;
    }
    Picture render(const std::string& content) {
        return renderPicture("group removeAll;\n" + content + "\n" + setting + "render;", W, H);
    }
    // Grey sphere pixels have no more blue than red; the background is pure blue.
    static bool onSphere(const rgb& c) { return c.b - c.r < 0.5f; }
    // Pixels whose whole 3 x 3 neighbourhood lies on the sphere in the picture.
    static std::vector<int> inner(const Picture& p) {
        std::vector<int> out;
        for (int y = 1; y + 1 < H; ++y)
            for (int x = 1; x + 1 < W; ++x) {
                bool all = true;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        all = all && onSphere(p[size_t((y + dy) * W + x + dx)]);
                if (all) out.push_back(y * W + x);
            }
        return out;
    }
    static float worst(const Picture& a, const Picture& b, const std::vector<int>& pixels) {
        float d = 0;
        for (int i : pixels)
            d = std::max({d, std::fabs(a[size_t(i)].r - b[size_t(i)].r),
                          std::fabs(a[size_t(i)].g - b[size_t(i)].g),
                          std::fabs(a[size_t(i)].b - b[size_t(i)].b)});
        return d;
    }
};

TEST_F(MeshSetRenders, ASmoothTessellatedSphereLooksLikeTheAnalyticSphere) {
    defineNode("grey", coloured(0.8f, 0.8f, 0.8f));
    Picture analytic = render("group select 'a'; surface s fromShader grey; blend b total;"
                              "objectAdd sphere (0, 0, 0), 1, s, b;");
    const std::vector<int> pixels = inner(analytic);
    ASSERT_GT(pixels.size(), 150u) << "the sphere fills a good part of the picture";
    float brightest = 0;
    for (int i : pixels)
        brightest = std::max(brightest, analytic[size_t(i)].g);
    ASSERT_GT(brightest, 0.2f) << "the light reaches the sphere";

    for (bool smooth : {true, false}) {
        MeshExt* ball = defineMesh("ball", uvSphere(64, 128, false));
        Mesh::TagInfo* tag = ball->checkTagsAlloc()->tags.getNew(0);
        tag->material.set(coloured(0.8f, 0.8f, 0.8f));
        if (smooth) tag->setSmoothingAngle(1.0f, 0);
        Picture mesh = render("group select 'm'; group attachSet mesh ball;");
        const float d = worst(mesh, analytic, pixels);
        if (smooth)
            EXPECT_LT(d, 0.002f) << "interpolated normals shade like the true sphere";
        else // facets 1.4 degrees wide tilt the light by up to about 0.4 x 0.025
            EXPECT_GT(d, 0.005f) << "flat facets show (the comparison sees missing smoothing)";
        EXPECT_EQ(inner(mesh).size(), pixels.size()) << "the same outline";
    }
}

TEST_F(MeshSetRenders, EachTagShowsItsMaterialAndAnUpdatedMaterialShowsAtTheNextFrame) {
    MeshExt* ball = defineMesh("ball", uvSphere(32, 64, true));
    Mesh::TagsHolder* tags = ball->checkTagsAlloc();
    tags->tags.getNew(0)->material.set(coloured(1, 0, 0));
    tags->tags.getNew(1)->material.set(coloured(0, 1, 0));
    tags->tags.at(0)->name = "top";
    tags->flushNameCache();
    Picture before =
        render("group select 'm'; group attachSet mesh ball, (0, 0, 0) @ <0, 0, 0> * (1, 1, 1), 0;");
    // One half of the picture shows the upper half of the ball (red only), the other the lower
    // half (green only).
    const int cx = W / 2;
    int redRow = H / 2 - 6, greenRow = H / 2 + 6;
    if (before[size_t(redRow * W + cx)].g > before[size_t(redRow * W + cx)].r) std::swap(redRow, greenRow);
    const rgb top = before[size_t(redRow * W + cx)], bottom = before[size_t(greenRow * W + cx)];
    EXPECT_GT(top.r, 0.02f);
    EXPECT_LT(top.g, 1e-4f);
    EXPECT_GT(bottom.g, 0.02f);
    EXPECT_LT(bottom.r, 1e-4f);
    for (int y = 1; y < H - 1; ++y) {
        const rgb& c = before[size_t(y * W + cx)];
        if (!onSphere(c) || y == H / 2) continue;
        const bool redSide = (y < H / 2) == (redRow < H / 2);
        EXPECT_LT(redSide ? c.g : c.r, 1e-4f) << "row " << y << " shows one tag only";
        EXPECT_LT(c.b, 1e-4f) << "row " << y;
    }

    // The top's node turns blue; the group recompiles its materials; the shapes stay.
    ObjectHolder* group = w->scene()->sh().get_oh("m");
    ASSERT_NE(group, nullptr);
    const uint64_t objects = group->objectCount();
    ok("material t fromMeshTag ball 0; materialSet t color (0, 0, 1); group select 'm'; group "
       "updateMaterials;");
    EXPECT_EQ(group->objectCount(), objects);
    std::string printed = ok("render;");
    Bitmap* b = parser->view()->screen();
    ASSERT_NE(b, nullptr);
    rgb now, below;
    b->getcol(cx, redRow, &now);
    b->getcol(cx, greenRow, &below);
    EXPECT_LT(now.r, 1e-4f) << "no red left on the top";
    EXPECT_GT(now.b, 0.02f);
    EXPECT_NEAR(below.g, bottom.g, 1e-4f) << "the other tag is untouched";
}

TEST_F(MeshSetRenders, AttachingRefusesTheDefaultGroupAndWhatIsNoMesh) {
    defineMesh("ball", uvSphere(4, 8, false));
    ok("var notMesh = 2;");
    const struct {
        const char* script;
        const char* message;
    } cases[] = {
        {"group select; group attachSet mesh ball;", "Cannot attach object set to default holder"},
        {"group select 'x'; group attachSet mesh notMesh;", "Mesh required"},
        {"group select 'x'; group attachSet mesh nothing;", "Unknown symbol"},
    };
    for (const auto& c : cases) {
        int result = 0;
        std::string out = run(c.script, &result);
        EXPECT_NE(result, 0) << c.script;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.script << "\n" << out;
    }
    EXPECT_EQ(w->scene()->sh().uh()->objectCount(), 0u);
    EXPECT_EQ(w->scene()->sh().uh()->objectSet, nullptr);
}

} // namespace
