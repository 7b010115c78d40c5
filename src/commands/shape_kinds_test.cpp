#include "commands/shape_kinds.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "commands/scene_content_commands.h"
#include "instance/test_support/script_run_fixture.h"
#include "script/script_test_support.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "script/shader_node.h"
#include "script/symbol_objects.h"
#include "script/vertex_map_base.h"
#include "script/symbols_stack.h"
#include "shapes/shape_cone.h"
#include "shapes/shape_csg.h"
#include "shapes/shape_fractal.h"
#include "shapes/shape_filter.h"
#include "shapes/shape_plane_sphere.h"
#include "shapes/shape_triangle.h"
#include "shapes/test_support/shape_rays.h"
#include "surfaces/surface.h"

namespace {

class ShapeCommands : public ScriptRunTest {
protected:
    void SetUp() override {
        ScriptRunTest::SetUp();
        if (HasFatalFailure()) return;
        registerSceneContentCommands();
        define("su", new sl_surface, &surface, group());
        define("bl", new sl_blend, blendMemory, group());
        ObjectHolder* other = w->scene()->sh().add_oh("other", nullptr, 0);
        auto* foreign = new sl_surface;
        foreign->setdata(&surface);
        foreign->setHolder(other, other->handle);
        parser->symbh()->replace("foreignSurface", new ScriptSymbol(foreign));
    }
    void TearDown() override {
        setSceneContentParsers(nullptr);
        ScriptRunTest::TearDown();
    }
    void define(const char* name, ScriptSymbolCore* core, void* object, ObjectHolder* g) {
        core->setdata(object);
        core->setHolder(g, g->handle);
        parser->replace_symbol(parser->getCurrentObjectHolderSymbols(), SymbolName(name),
                               new ScriptSymbol(core));
    }
    ObjectHolder* group() { return w->scene()->defaultHolder(); }

    // Runs the statement, which must succeed; the shape it stored in the symbol s (null when
    // the symbol holds none).
    Shape* made(const std::string& statement) {
        int result = 1;
        std::string out = run(statement, &result);
        EXPECT_EQ(result, 0) << statement << "\n" << out;
        ScriptSymbol* s = group()->findSymbol("s");
        if (!s) return nullptr;
        Shape* shape = nullptr;
        return s->core->get(shape, group()) ? shape : nullptr;
    }
    // The statement must fail with the message and leave the symbol s without a shape.
    void fails(const std::string& statement, const char* message) {
        int result = 0;
        std::string out = run(statement, &result);
        EXPECT_EQ(result, 1) << statement;
        EXPECT_NE(out.find(message), std::string::npos) << statement << "\n" << out;
        ScriptSymbol* s = group()->findSymbol("s");
        Shape* shape = nullptr;
        if (s) {
            EXPECT_FALSE(s->core->get(shape, group()) && shape) << statement;
        }
    }

    Surface surface;
    alignas(8) char blendMemory[16] = {};
};

// A ray offered to a shape: FLT_MAX when it misses, else the hit distance; the geometric normal
// (up to its sign, which two-sided shapes may turn toward the ray) into *n.
float shoot(Shape& shape, vec o, vec d, vec* n = nullptr) {
    ShapeObject object{};
    shape.setObject(&object);
    OctTravers r = shapeTestRay(o, d);
    bool hit = shootAndShade(shape, r);
    shape.setObject(nullptr);
    if (!hit) return FLT_MAX;
    if (n) *n = r.Ng;
    return r.dist;
}

struct Ray {
    vec o, d;
    float t; // FLT_MAX: a miss
    vec n;   // the normal up to its sign; not checked when zero
};

struct ShapeCase {
    const char* statement;
    int id;
    Ray rays[3];
};

// Each kind makes its shape where the arguments put it: rays that must hit give the distance
// and normal worked out for the described surface, rays that pass it by miss.
TEST_F(ShapeCommands, EachKindMakesItsShapeWithTheDescribedGeometry) {
    const float miss = FLT_MAX;
    const vec none(0, 0, 0);
    const vec down(0, 0, -1), left(-1, 0, 0);
    const float s5 = 1.0f / std::sqrt(5.0f);
    const ShapeCase cases[] = {
        // The plane z = 2 whatever the normal's length.
        {"shape s wall (5, 5, 2), (0, 0, -4);",
         SHAPE_ID_INFINITE_PLANE,
         {{vec(1, 1, 10), down, 8, vec(0, 0, 1)}, {vec(1, 1, 10), vec(1, 0, 0), miss, none}}},
        {"shape s sphere (1, 2, 3), 2;",
         SHAPE_ID_SPHERE,
         {{vec(1, 2, 10), down, 5, vec(0, 0, 1)}, {vec(3.5f, 2, 10), down, miss, none}}},
        // Triangles of the corners (0,0,0), (2,0,0), (0,2,0): the face normal is +z.
        {"shape s triangle (0, 0, 0), (2, 0, 0), (0, 2, 0);",
         SHAPE_ID_TRIANGLE,
         {{vec(0.5f, 0.5f, 5), down, 5, vec(0, 0, 1)},
          {vec(0.5f, 0.5f, -5), vec(0, 0, 1), 5, vec(0, 0, 1)},
          {vec(1.5f, 1.5f, 5), down, miss, none}}},
        {"shape s triangleSs (0, 0, 0), (2, 0, 0), (0, 2, 0);",
         SHAPE_ID_TRIANGLE_SS,
         {{vec(0.5f, 0.5f, 5), down, 5, vec(0, 0, 1)}, {vec(0.5f, 0.5f, -5), vec(0, 0, 1), miss, none}}},
        {"shape s uvTriangle (0, 0, 0), (2, 0, 0), (0, 2, 0);",
         SHAPE_ID_TRIANGLE_UV,
         {{vec(0.5f, 0.5f, 5), down, 5, vec(0, 0, 1)}}},
        {"shape s uvTriangleSs (0, 0, 0), (2, 0, 0), (0, 2, 0), 1;",
         SHAPE_ID_TRIANGLE_UV_SS,
         {{vec(0.5f, 0.5f, 5), down, 5, vec(0, 0, 1)}, {vec(0.5f, 0.5f, -5), vec(0, 0, 1), miss, none}}},
        {"shape s intTriangle (0, 0, 0), (2, 0, 0), (0, 2, 0), 0, (0, 0, 1), (0, 0, 1), (0, 0, 1);",
         SHAPE_ID_TRIANGLE_UV_NORMAL,
         {{vec(0.5f, 0.5f, -5), vec(0, 0, 1), 5, vec(0, 0, 1)}}},
        {"shape s intTriangleSs (0, 0, 0), (2, 0, 0), (0, 2, 0), 0, (0, 0, 1), (0, 0, 1), (0, 0, 1);",
         SHAPE_ID_TRIANGLE_UV_NORMAL_SS,
         {{vec(0.5f, 0.5f, 5), down, 5, vec(0, 0, 1)}, {vec(0.5f, 0.5f, -5), vec(0, 0, 1), miss, none}}},
        // An L-shaped outline: its notch is outside.
        {"shape s polygon {(0, 0, 1), (2, 0, 1), (2, 1, 1), (1, 1, 1), (1, 2, 1), (0, 2, 1)};",
         SHAPE_ID_POLYGON,
         {{vec(0.5f, 1.5f, 5), down, 4, vec(0, 0, 1)}, {vec(1.5f, 1.5f, 5), down, miss, none}}},
        // A tube of radius 1 along z from z = 1 to z = 3.
        {"shape s tube (0, 0, 1) @, 1, 2;",
         SHAPE_ID_CONE,
         {{vec(5, 0, 2), left, 4, vec(1, 0, 0)},
          {vec(5, 0, 0.5f), left, miss, none},
          {vec(5, 0, 3.5f), left, miss, none}}},
        // Radius 1 + z / 2: 1.5 at z = 1; the side leans by the slope 1/2.
        {"shape s cone @, 1, 2, 2;",
         SHAPE_ID_CONE,
         {{vec(5, 0, 1), left, 3.5f, vec(2 * s5, 0, -s5)}, {vec(5, 0, 2.5f), left, miss, none}}},
        // r^2 = 1 + 0.75 z^2: sqrt(1.75) at z = 1.
        {"shape s paraboloid @, 1, 2, 2;",
         SHAPE_ID_PARABOLOID,
         {{vec(5, 0, 1), left, 5 - std::sqrt(1.75f), none}, {vec(5, 0, -0.5f), left, miss, none}}},
        // The disc of radius 2 around (0, 0, 1) in the plane z = 1.
        {"shape s circle (0, 0, 1), (0, 0, 3), 2;",
         SHAPE_ID_CIRCLE,
         {{vec(1, 1, 5), down, 4, vec(0, 0, 1)}, {vec(1.5f, 1.5f, 5), down, miss, none}}},
        {"shape s rectangle (0, 0, 0), (2, 0, 0), (0, 3, 0);",
         SHAPE_ID_RECTANGLE,
         {{vec(1, 2.5f, 4), down, 4, vec(0, 0, 1)},
          {vec(1, 3.5f, 4), down, miss, none},
          {vec(2.5f, 1, 4), down, miss, none}}},
        // Semi-axes 1, 2, 3 from the scale of the coordinate system.
        {"shape s ellipsoid (0, 0, 1) @ <> * (1, 2, 3);",
         SHAPE_ID_ELLIPSOID,
         {{vec(0, 10, 1), vec(0, -1, 0), 8, vec(0, 1, 0)},
          {vec(0, 0, 10), down, 6, vec(0, 0, 1)},
          {vec(1.5f, 0, 10), down, miss, none}}},
        // Elliptic sections: semi-axes rx along x and ry along y (at z = 0.1 the paraboloid's
        // radius sqrt(1 + 0.75 * 0.01) is stretched twice along y).
        {"shape s elipTube @, 1, 2, 1000, 2;",
         SHAPE_ID_CONE,
         {{vec(10, 0, 1), left, 9, vec(1, 0, 0)},
          {vec(0, 10, 1), vec(0, -1, 0), 8, vec(0, 1, 0)},
          {vec(0, 10, 2.5f), vec(0, -1, 0), miss, none}}},
        {"shape s elipCone @, 1, 1, 2, 2;", SHAPE_ID_CONE, {{vec(5, 0, 1), left, 3.5f, vec(2 * s5, 0, -s5)}}},
        {"shape s elipParaboloid @, 1, 2, 2, 2;",
         SHAPE_ID_PARABOLOID,
         {{vec(5, 0, 1), left, 5 - std::sqrt(1.75f), none},
          {vec(0, 10, 0.1f), vec(0, -1, 0), 10 - 2 * std::sqrt(1.0075f), none}}},
        {"shape s testShape;", SHAPE_ID_TEST, {{vec(0, 0, 5), down, miss, none}}},
    };
    for (const ShapeCase& c : cases) {
        Shape* shape = made(c.statement);
        ASSERT_NE(shape, nullptr) << c.statement;
        EXPECT_EQ(shape->id(), c.id) << c.statement;
        for (const Ray& ray : c.rays) {
            if (ray.d.isZero()) continue;
            vec n(0, 0, 0);
            float t = shoot(*shape, ray.o, ray.d, &n);
            if (ray.t == FLT_MAX) {
                EXPECT_EQ(t, FLT_MAX)
                    << c.statement << " from " << ray.o.x << "," << ray.o.y << "," << ray.o.z;
                continue;
            }
            EXPECT_NEAR(t, ray.t, 1e-4f)
                << c.statement << " from " << ray.o.x << "," << ray.o.y << "," << ray.o.z;
            if (!ray.n.isZero()) {
                EXPECT_NEAR(std::fabs(dot(n, ray.n)), 1.0f, 1e-4f) << c.statement;
            }
        }
    }
}

TEST_F(ShapeCommands, TheElliptictubeIgnoresItsThirdRadius) {
    Shape* a = made("shape s elipTube @, 1, 2, 1000, 2;");
    Shape* b = made("shape s elipTube @, 1, 2, 0, 2;");
    ASSERT_TRUE(a && b);
    const ShapeCone& ca = *static_cast<ShapeCone*>(a);
    const ShapeCone& cb = *static_cast<ShapeCone*>(b);
    EXPECT_EQ(ca.radiusBase, cb.radiusBase);
    EXPECT_EQ(ca.radiusTop, cb.radiusTop);
    EXPECT_EQ(ca.frame, cb.frame);
    EXPECT_EQ(ca.slope(), 0.0f);
}

TEST_F(ShapeCommands, PlanesKeepAUnitNormalAndTheirOffset) {
    auto* plane = static_cast<ShapeInfinitePlane*>(made("shape s wall (5, 5, 2), (0, 0, -4);"));
    ASSERT_NE(plane, nullptr);
    expectNearVec(plane->N, vec(0, 0, -1), 1e-6f);
    EXPECT_NEAR(plane->d, -2.0f, 1e-6f);
}

TEST_F(ShapeCommands, UvIndicesAreTruncatedAndNeverNegative) {
    struct Case {
        const char* statement;
        uint64_t index;
    } const cases[] = {
        {"shape s uvTriangle (0, 0, 0), (1, 0, 0), (0, 1, 0);", 0},
        {"shape s uvTriangle (0, 0, 0), (1, 0, 0), (0, 1, 0), -3;", 0},
        {"shape s uvTriangle (0, 0, 0), (1, 0, 0), (0, 1, 0), 2.9;", 2},
        {"shape s rectangle (0, 0, 0), (1, 0, 0), (0, 1, 0);", 0},
        {"shape s rectangle (0, 0, 0), (1, 0, 0), (0, 1, 0), 7;", 7},
        {"shape s intTriangleSs (0, 0, 0), (1, 0, 0), (0, 1, 0), 3, (0, 0, 1), (0, 0, 1), (0, 0, 1);", 3},
    };
    for (const auto& c : cases) {
        Shape* shape = made(c.statement);
        ASSERT_NE(shape, nullptr) << c.statement;
        EXPECT_EQ(shape->getUvIndex(), c.index) << c.statement;
    }
}

TEST_F(ShapeCommands, CornerNormalsAreKeptAsGiven) {
    auto* t = static_cast<ShapeTriangleUvNormal*>(
        made("shape s intTriangle (0, 0, 0), (1, 0, 0), (0, 1, 0), 0, (0, 0, 2), (0, 3, 0), (1, 1, 1);"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->NA, vec(0, 0, 2));
    EXPECT_EQ(t->NB, vec(0, 3, 0));
    EXPECT_EQ(t->NC, vec(1, 1, 1));
}

TEST_F(ShapeCommands, BadArgumentsGiveTheirMessagesAndMakeNothing) {
    const struct {
        const char* statement;
        const char* message;
    } cases[] = {
        {"shape s sphere (1, 2), 1;", "!!! Vector of length 3 required"},
        {"shape s sphere \"a\", 1;", "Type mismatch"},
        {"shape s sphere (1, 2, 3), \"big\";", "Number required"},
        {"shape s sphere (1, 2, 3);", "Unexpected end of expression"},
        {"shape s tube 5, 1, 2;", "Type mismatch"},
        // Only uvTriangle and rectangle may leave out the UV index.
        {"shape s uvTriangleSs (0, 0, 0), (1, 0, 0), (0, 1, 0);", "Unexpected end of expression"},
        {"shape s intTriangle (0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1), (0, 0, 1), (0, 0, 1);",
         "Number required"},
        {"shape s intTriangleSs (0, 0, 0), (1, 0, 0), (0, 1, 0), 0, (0, 0, 1), (0, 0, 1);",
         "Unexpected end of expression"},
        {"shape s polygon {(0, 0, 0), (1, 0, 0)};", "!!! A polygon needs at least 3 points"},
        {"shape s polygon {(0, 0, 0), (1, 0, 0), (3, 0, 0)};", "!!! Polygon points all lie on one line"},
        {"shape s polygon {(0, 0, 0), (1, 0), (3, 0, 0)};", "Vector of length 3 required"},
        {"shape s noSuchKind;", "Unknown enum string"},
        {"shape s elipCone @, 1, 0, 2, 2;", "!!! Radius ry must not be 0"},
        // Shapes that could not be seen: a zero normal is no direction (the plane no ray meets),
        // a point-sized or inside-out sphere, corners on one line, a disc without a normal.
        {"shape s wall (5, 5, 2), (0, 0, 0);", "!!! Wall normal must not be a zero vector"},
        {"shape s sphere (0, 0, 0), -1;", "!!! Sphere radius must be a positive finite number"},
        {"shape s triangleSs (0, 0, 0), (1, 1, 1), (2, 2, 2);", "!!! Triangle corners span no area"},
        {"shape s uvTriangleSs (0, 0, 0), (0, 0, 0), (0, 1, 0), 0;", "!!! Triangle corners span no area"},
        {"shape s intTriangleSs (0, 0, 0), (1, 0, 0), (0, 0/0, 0), 0, (0, 0, 1), (0, 0, 1), (0, 0, 1);",
         "!!! Vector (0, nan, 0) has a component that is not a finite number"},
        {"shape s circle (0, 0, 0), (0, 0, 0), 1;", "!!! Circle direction must not be a zero vector"},
    };
    for (const auto& c : cases)
        fails(c.statement, c.message);
}

TEST_F(ShapeCommands, ObjectAddMakesTheShapeAndAddsItWithItsSurfaceAndBlend) {
    int result = 1;
    std::string out = run(
        "objectAdd sphere (0, 0, 0), 1, su, bl; objectAdd triangle (0, 0, 0), (1, 0, 0), (0, 1, 0), su, bl;",
        &result);
    ASSERT_EQ(result, 0) << out;
    EXPECT_EQ(group()->objectCount(), 2u);

    const struct {
        const char* statement;
        const char* message;
    } cases[] = {
        {"objectAdd sphere (0, 0, 0), 1, foreignSurface, bl;", "Cross group reference"},
        {"objectAdd sphere (0, 0), 1, su, bl;", "Vector of length 3 required"},
        {"objectAdd or2 su, bl;", "!!! Shape required"},
        {"objectAdd cone @, 1, 2, su, bl;", "Number required"},
    };
    for (const auto& c : cases) {
        out = run(c.statement, &result);
        EXPECT_EQ(result, 1) << c.statement;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.statement << "\n" << out;
    }
    EXPECT_EQ(group()->objectCount(), 2u);
}

// A clip map over a shape symbol and a texture symbol of the current group: the shape it wraps
// becomes part of the clip map's object when the clip map is added.
TEST_F(ShapeCommands, ClipMapWrapsAShapeWithATexture) {
    int result = 1;
    std::string out = run("texture t color 0.5; shape inner sphere (0, 0, 0), 2;", &result);
    ASSERT_EQ(result, 0) << out;
    auto* clip = static_cast<sh_clipmap_1*>(made("shape s clipMap inner, t;"));
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->id(), shapeIdClipMap);
    ScriptSymbol* innerSymbol = group()->findSymbol("inner");
    ASSERT_NE(innerSymbol, nullptr);
    Shape* inner = nullptr;
    ASSERT_TRUE(innerSymbol->core->get(inner, group()));
    EXPECT_EQ(clip->inner, inner);
    EXPECT_EQ(clip->threshold, 0.5f);
    vec n;
    EXPECT_NEAR(shoot(*clip, vec(0, 0, -10), vec(0, 0, 1), &n), 8.0f, 1e-5f)
        << "hits pass to the inner shape";

    out = run("objectAdd clipMap inner, t, su, bl; objectAdd clipMap s, t, su, bl;", &result);
    ASSERT_EQ(result, 0) << out;
    EXPECT_EQ(group()->objectCount(), 2u);
    EXPECT_NE(inner->object, nullptr) << "the wrapped shape belongs to the object";

    const struct {
        const char* statement;
        const char* message;
    } cases[] = {
        {"objectAdd clipMap t, t, su, bl;", "!!! Shape required"},
        {"objectAdd clipMap inner, su, su, bl;", "!!! Texture required"},
        {"objectAdd clipMap inner, nothing, su, bl;", "Unknown symbol"},
        {"objectAdd clipMap foreignSurface, t, su, bl;", "Cross group reference"},
    };
    for (const auto& c : cases) {
        out = run(c.statement, &result);
        EXPECT_EQ(result, 1) << c.statement;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.statement << "\n" << out;
    }
    EXPECT_EQ(group()->objectCount(), 2u);
}

// and2 and sub2 combine two shapes of the group, the first named becoming the first operand; a
// symbol without a shape or of another group is refused, and so is nesting deeper than the hit
// record has selector bytes for.
TEST_F(ShapeCommands, CsgKindsCombineTwoShapesOfTheGroup) {
    int result = 1;
    std::string out = run("shape a sphere (0, 0, 0), 2; shape b sphere (2, 0, 0), 2;", &result);
    ASSERT_EQ(result, 0) << out;
    Shape *a = nullptr, *b = nullptr;
    ASSERT_TRUE(group()->findSymbol("a")->core->get(a, group()));
    ASSERT_TRUE(group()->findSymbol("b")->core->get(b, group()));

    auto* both = static_cast<ShapeCsgOr*>(made("shape s and2 a, b;"));
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->id(), shapeIdCsgAnd);
    EXPECT_EQ(both->inner, a);
    EXPECT_EQ(both->second, b);
    EXPECT_NEAR(shoot(*both, vec(-10, 0, 0), vec(1, 0, 0)), 10.0f, 1e-5f) << "enters the overlap at x = 0";

    auto* cut = static_cast<ShapeCsgOr*>(made("shape s sub2 b, a;"));
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->id(), shapeIdCsgSub);
    EXPECT_EQ(cut->inner, b);
    EXPECT_NEAR(shoot(*cut, vec(-10, 0, 0), vec(1, 0, 0)), 12.0f, 1e-5f) << "b begins where a ends, at x = 2";

    out = run("objectAdd and2 a, b, su, bl;", &result);
    EXPECT_EQ(result, 0) << out;
    EXPECT_EQ(group()->objectCount(), 1u);

    fails("shape s and2 a, su;", "!!! Shape required");
    fails("shape s sub2 su, a;", "!!! Shape required");
    fails("shape s and2 a, foreignSurface;", "Cross group reference");
    // Eight levels stand one inside another; a ninth does not.
    out = run("shape c1 sub2 a, b; shape c2 sub2 c1, b; shape c3 and2 a, c2; shape c4 and2 c3, c3; "
              "shape c5 sub2 b, c4; shape c6 sub2 c5, b; shape c7 and2 c6, a; shape c8 and2 c7, a;",
              &result);
    ASSERT_EQ(result, 0) << out;
    fails("shape s and2 a, c8;", "!!! CSG shapes nested more than 8 levels deep");
}

// or2 is a word of the table with no shape behind it: the symbol is declared and stays empty.
TEST_F(ShapeCommands, Or2MakesNoShape) {
    EXPECT_EQ(made("shape s or2;"), nullptr);
    EXPECT_NE(group()->findSymbol("s"), nullptr);
}

// The fractal kinds: a Julia set of the constant 0 is the unit ball around its position; a
// Mandelbulb takes its values in the listed order. Values no render could finish are refused.
TEST_F(ShapeCommands, FractalKindsTakeTheirValuesAndRefuseUnboundedOnes) {
    Shape* j = made("shape s qJulia (0, 0, 1) @, (0, 0, 0), 32, 100, (0, 0, 0, 0);");
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->id(), 25);
    EXPECT_NEAR(shoot(*j, vec(0, 0, 10), vec(0, 0, -1)), 8.0f, 0.003f);
    EXPECT_EQ(shoot(*j, vec(1.2f, 0, 10), vec(0, 0, -1)), FLT_MAX);
    // (w, x, y, z): the first number is the real part.
    Shape* c = made("shape s qJulia @, (0, 0, 0), 10, 50, (-1, 0.2, 0.3, 0.4);");
    ASSERT_NE(c, nullptr);
    const sh_qjulia& q = *static_cast<sh_qjulia*>(c);
    EXPECT_EQ(q.c.w, -1.0f);
    EXPECT_EQ(q.c.x, 0.2f);
    EXPECT_EQ(q.c.z, 0.4f);
    EXPECT_EQ(q.iterations, 10);
    EXPECT_EQ(q.escape2, 2500.0f);

    Shape* m = made("shape s mandelBulb (1, 2, 3) @, 16, 4, 8, 500, 0.0001, 0.5, 0.01, 1.2;");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->id(), 26);
    const sh_mandelbrot& b = *static_cast<sh_mandelbrot*>(m);
    EXPECT_EQ(b.iterations, 16);
    EXPECT_EQ(b.escape2, 16.0f);
    EXPECT_EQ(b.exponent, 8.0f);
    EXPECT_EQ(b.maxRayIterations, 500);
    EXPECT_EQ(b.error, 0.0001f);
    EXPECT_EQ(b.maxStep, 0.5f);
    EXPECT_EQ(b.minStep, 0.01f);
    EXPECT_EQ(b.stepPower, 1.2f);
    EXPECT_EQ(b.bound.radius, 1.0f);
    EXPECT_EQ(b.getPos(0).z, 3.0f);

    // Left out from any value on, the values take their listed defaults.
    Shape* d = made("shape s mandelBulb (1, 2, 3) @, 16, 4;");
    ASSERT_NE(d, nullptr);
    const sh_mandelbrot& bd = *static_cast<sh_mandelbrot*>(d);
    EXPECT_EQ(bd.iterations, 16);
    EXPECT_EQ(bd.escape2, 16.0f);
    EXPECT_EQ(bd.exponent, 2.0f);
    EXPECT_EQ(bd.maxRayIterations, 1000);
    EXPECT_EQ(bd.error, 0.00001f);
    EXPECT_EQ(bd.stepPower, 1.4f);
    Shape* e = made("shape s mandelBulb @;");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(static_cast<sh_mandelbrot*>(e)->iterations, 32);
    Shape* qd = made("shape s qJulia (0, 0, 1) @;");
    ASSERT_NE(qd, nullptr);
    const sh_qjulia& qj = *static_cast<sh_qjulia*>(qd);
    EXPECT_EQ(qj.iterations, 32);
    EXPECT_EQ(qj.escape2, 10000.0f);
    EXPECT_EQ(qj.c.w, -1.0f);
    EXPECT_EQ(qj.c.x, 0.2f);

    fails("shape s mandelBulb @, 1e9, 100, 2, 1000, 0.00001, 1, 0.001, 1.4;",
          "!!! Fractal iterations must be 0 to 1023");
    fails("shape s mandelBulb @, 32, 100, 2, 1e12, 0.00001, 1, 0.001, 1.4;",
          "!!! Fractal ray iterations must be 0 to 99999");
    fails("shape s mandelBulb @, 32, 0/0, 2, 1000, 0.00001, 1, 0.001, 1.4;",
          "!!! Value nan is not a finite number");
    fails("shape s qJulia @, (0, 0, 0), 32, 100, (0, 0/0, 0, 0);",
          "!!! Vector (0, nan, 0, 0) has a component that is not a finite number");
    fails("shape s qJulia @, (0, 0, 0), -1, 100, (0, 0, 0, 0);", "!!! Fractal iterations must be 0 to 1023");
}

// Field shapes compile their expression of x, y, z (and the time t) once; the shape keeps the
// program after the statement is gone. An expression that cannot be compiled is refused.
TEST_F(ShapeCommands, FieldKindsCompileTheirExpressions) {
    Shape* iso = made("shape s isoSurface 'x*x + y*y + (z - 1)^2 - 4';");
    ASSERT_NE(iso, nullptr);
    EXPECT_EQ(iso->id(), 24);
    EXPECT_NEAR(shoot(*iso, vec(0, 0, 10), vec(0, 0, -1)), 7.0f, 1e-4f);
    Shape* df = made("shape s distanceField 'sqrt(x*x + y*y + z*z) - 2';");
    ASSERT_NE(df, nullptr);
    EXPECT_NEAR(shoot(*df, vec(0, 0, 10), vec(0, 0, -1)), 8.0f, 0.0011f);
    EXPECT_EQ(shoot(*df, vec(3, 0, 10), vec(0, 0, -1)), FLT_MAX);
    fails("shape s isoSurface 'x + w';",
          "!!! Field expression: unknown name (x, y, z and t are known) at 'w'");
    fails("shape s distanceField 'rand()';", "!!! Field expression: unknown function at 'rand()'");
}

TEST_F(ShapeCommands, DescribingReadsTheArgumentsAndMakesNothing) {
    parser->execute = false;
    int result = 1;
    run("shape s rectangle (0, 0, 0), (1, 0, 0), (0, 1, 0); objectAdd sphere (0, 0, 0), 1, su, bl;", &result);
    parser->execute = true;
    EXPECT_EQ(group()->findSymbol("s"), nullptr);
    EXPECT_EQ(group()->objectCount(), 0u);
}

} // namespace
namespace {

// The reference of `shape` lists each kind with its arguments, optional ones after "[;]", and
// the kinds' help texts.
TEST_F(ShapeCommands, TheReferenceDescribesEachKind) {
    CollectStream text;
    parser->displayProto(text, 0, 0, 15);
    const char* expected[] = {
        ",uvTriangle,<xyz> vertex0,<xyz> vertex1,<xyz> vertex2[;]<uint> uvIndex=0;",
        ",uvTriangleSs,<xyz> vertex0,<xyz> vertex1,<xyz> vertex2,<uint> uvIndex=0;\n"
        "   Single sided triangle with UV maps support",
        ",cone,<coordSys> ori,<double> r1,<double> r2,<double> len;",
        ",elipTube,<coordSys> ori,<double> rx,<double> ry,<double> rz,<double> l;",
        ",circle,<xyz> position,<xyz> direction,<double> radius;",
        ",testShape;\n   Debug/testing new shapes",
        ",intTriangle,<xyz> vertex0,<xyz> vertex1,<xyz> vertex2,<uint> uvIndex=0,<xyz> normal0,<xyz> normal1,"
        "<xyz> normal2;\n   Triangle with interpolated normal across corners",
        ",triangleSs,<xyz> vertex0,<xyz> vertex1,<xyz> vertex2;\n   Single sided triangle",
        // The fractals' values after the placement may be left out (their defaults are listed).
        ",mandelBulb,<coordSys> axes[;]<int> iterations=32[;]<double> escape_radius=100[;]<double> "
        "exponent=2[;]"
        "<int> max_ray_iterations=1000[;]<double> error=0.00001[;]<double> maxstep=1[;]<double> "
        "minstep=0.001[;]"
        "<double> steppower=1.4;\n   Mandel Bulb fractal",
        ",dQuad,<int> flags,",
        ",qJulia,<coordSys> axes[;]<xyz> axisw=(0,0,0)[;]<int> iterations=32[;]<double> escape_radius=100[;]"
        "<vector[4]> v7=(-1,0.2,0,0);",
        ",dTriangle,<xyz> v3,<xyz> v4,<xyz> v5,<xyz> v6,<xyz> v7,<xyz> v8,<displaceMap> d9,<xy> v10,<xy> "
        "v11,<xy> v12;\n"
        "   Triangle with displacement",
    };
    for (const char* line : expected)
        EXPECT_NE(text.text.find(line), std::string::npos) << line << "\n" << text.text;
}

} // namespace

namespace {

// The corners of a displaced quadrilateral, from the arguments under the interpreter's cursor.
class HeightMap : public ScriptRunTest {
protected:
    std::string read(const char* args) {
        parser->clearError();
        parser->source->setCursor(args);
        for (auto& row : q)
            for (vec& v : row)
                v = vec(99, 99, 99);
        parseHeightMap(*parser, q);
        const ParseError& e = parser->source->error;
        return e.ok() ? "" : e.reportText();
    }
    void expectRow(int row, const vec (&want)[4], const char* args) {
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(q[row][k], want[k]) << args << " row " << row << " corner " << k;
    }
    vec q[2][4];
};

TEST_F(HeightMap, MissingHighCornersFollowTheLowOnes) {
    const char* lowText = "(0, 0, 0), (2, 0, 0), (2, 2, 0), (0, 2, 0)";
    const vec low[4] = {vec(0, 0, 0), vec(2, 0, 0), vec(2, 2, 0), vec(0, 2, 0)};
    struct Case {
        std::string args;
        vec high[4];
    } const cases[] = {
        // Five corners: the low quadrilateral lifted by (1, 0, 3).
        {std::string(lowText) + ", (1, 0, 3);", {vec(1, 0, 3), vec(3, 0, 3), vec(3, 2, 3), vec(1, 2, 3)}},
        // Six: corner 2 follows corner 1's lift (0, 0, 5), corner 3 corner 0's (1, 0, 3).
        {std::string(lowText) + ", (1, 0, 3), (2, 0, 5);",
         {vec(1, 0, 3), vec(2, 0, 5), vec(2, 2, 5), vec(1, 2, 3)}},
        {std::string(lowText) + ", (1, 0, 3), (2, 0, 5), (7, 7, 7), (8, 8, 8);",
         {vec(1, 0, 3), vec(2, 0, 5), vec(7, 7, 7), vec(8, 8, 8)}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read(c.args.c_str()), "") << c.args;
        expectRow(0, low, c.args.c_str());
        expectRow(1, c.high, c.args.c_str());
    }
}

TEST_F(HeightMap, NoCornersGiveTheUnitBoxAndSevenAreAnError) {
    EXPECT_EQ(read(";"), "");
    const vec low[4] = {vec(-1, -1, 0), vec(1, -1, 0), vec(1, 1, 0), vec(-1, 1, 0)};
    const vec high[4] = {vec(-1, -1, 1), vec(1, -1, 1), vec(1, 1, 1), vec(-1, 1, 1)};
    expectRow(0, low, "none");
    expectRow(1, high, "none");
    EXPECT_NE(read("(0, 0, 0), (2, 0, 0), (2, 2, 0), (0, 2, 0), (1, 0, 3), (2, 0, 5), (7, 7, 7);"), "");
}

} // namespace
