// The readers of the shape kinds (`shape` and `objectAdd`): one kind word and its
// arguments become one render primitive of the current object group.
#include "commands/shape_kinds.h"

#include "commands/optional_args.h"

#include "commands/group_objects.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "core/vec.h"
#include "instance/vorn_script_parser.h"
#include "platform/text_stream.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "shading/texture.h"
#include "shapes/fast_normalize.h"
#include "shapes/shape_checks.h"
#include "shapes/shape_cone.h"
#include "shapes/shape_csg.h"
#include "shapes/shape_fibers.h"
#include "shapes/shape_fractal.h"
#include "shapes/shape_implicit.h"
#include "shapes/shape_filter.h"
#include "shapes/shape_plane_sphere.h"
#include "shapes/shape_polygon.h"
#include "shapes/shape_rectangle.h"
#include "shapes/shape_triangle.h"

namespace {

const char* const helpTestShape = "Debug/testing new shapes";
const char* const helpIntTriangle = "Triangle with interpolated normal across corners";
const char* const helpTriangleSs = "Single sided triangle";
const char* const helpUvTriangleSs = "Single sided triangle with UV maps support";
const char* const helpIntTriangleSs = "Single sided triangle with interpolated normal across corners";
// Which side a flat kind faces: its front is the side its light is read on (a plain surface
// seen from behind shows the light that falls on its front) and the side a single-sided kind is
// seen from.
const char* const helpWall =
    "Infinite plane through the point; its front faces the way the normal (the second vector) points";
const char* const helpRectangle =
    "Rectangle with corners cornerPosition, +deltaX, +deltaY and +both; its front faces the way deltaY x "
    "deltaX points (swap deltaX and deltaY to turn it round)";
const char* const helpPolygon =
    "Flat polygon through its corners; its front faces the way (v1 - v0) x (v2 - v0) points for its first "
    "three corners v0, v1, v2";
const char* const helpTriangle = "Triangle, seen from both sides; its front faces the way (vertex1 - "
                                 "vertex0) x (vertex2 - vertex0) points";

// Keeps what a maker writes, so that its refusal becomes the statement's error.
class MessageCollector : public PGTextStream {
public:
    std::string text;
    void concat(const char* t) override { text += t; }
    void concatSpecial(PGTextStreamSpecial) override {}
};

// The argument readers of the shape kinds: each reads its value, then records the name (when
// the argument has one) and what else the reference shows.
class ShapeArguments {
public:
    explicit ShapeArguments(VornScriptParser& parser) : p(parser) {}

    // Values the shape's own test checks (and words its refusal for).
    vec vector(const char* name = nullptr) {
        vec v = p.get_vec();
        named(name);
        return v;
    }
    float number(const char* name = nullptr) {
        double d = p.get_double();
        named(name);
        return static_cast<float>(d);
    }
    // Values of kinds without such a test: refused, naming them, when they are no numbers.
    vec finiteVector(const char* name) {
        vec v = p.get_vec();
        p.checkVector(v, name);
        named(name);
        return v;
    }
    float finiteNumber(const char* name) {
        double d = p.get_double(NumberRange::finite(), name);
        named(name);
        return static_cast<float>(d);
    }
    // A number whose usual value the reference shows.
    float number(const char* name, const char* defaultText) {
        float v = number(name);
        p.storeMeta(ParserInterface::metaDefault, defaultText);
        return v;
    }
    // An unsigned integer: truncated toward zero, negative values 0.
    uint64_t uintNumber(const char* name, const char* defaultText) {
        double d = p.get_double();
        named(name);
        p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_size);
        if (defaultText) p.storeMeta(ParserInterface::metaDefault, defaultText);
        if (!(d > 0.0)) return 0;
        if (d >= 18446744073709551615.0) return UINT64_MAX;
        return static_cast<uint64_t>(d);
    }
    // The UV-set index: required, or (optional) read only while more arguments follow.
    uint64_t uvIndex(bool optional) {
        if (optional && !p.notLineEnd()) return 0;
        return uintNumber("uvIndex", "0");
    }
    // A coordinate system: the position and the unit axes of its heading, pitch and bank, each
    // scaled by its own scale component.
    void coordinateSystem(const char* name, vec& position, axis& axes) {
        vec_hpb_scl_pos c = p.get_hpbsclpos();
        named(name);
        HPBrad2axis(c.hpb.x, c.hpb.y, c.hpb.z, &axes);
        axes.dot_multiply(c.scl);
        position = c.pos;
        // A scale of 0 flattens the shape to nothing a ray can meet.
        if (p.checkVector(position, name)) p.checkAxes(axes, name);
    }
    void help(const char* text) { p.storeMeta(ParserInterface::metaDescription, text); }
    // True when the reads succeeded and the statement runs: the shape may be made.
    bool make() const { return p.executing(); }

private:
    void named(const char* name) {
        if (name) p.storeMeta(ParserInterface::metaName, name);
    }
    VornScriptParser& p;
};

// A shape that cannot be made from its values ends the statement with the reason.
bool refused(VornScriptParser& p, const char* problem) {
    if (problem) p.throwError(problem);
    return problem != nullptr;
}

bool badCorners(VornScriptParser& p, vec const* v) {
    return refused(p, triangleProblem(v[0], v[1], v[2]));
}

// Plain triangles of the kind T over three corners.
template <class T> T* makeTriangle(VornScriptParser& p, vec const& a, vec const& b, vec const& c) {
    T* t = makeInGroup<T>(p);
    if (t) t->init(a, b, c);
    return t;
}

template <class T> T* makeUvTriangle(VornScriptParser& p, vec const* v, uint64_t uv) {
    T* t = makeInGroup<T>(p);
    if (t) t->init(v[0], v[1], v[2], uv);
    return t;
}

// The three corners as triangle kinds name them.
void readCorners(ShapeArguments& a, vec* v) {
    v[0] = a.vector("vertex0");
    v[1] = a.vector("vertex1");
    v[2] = a.vector("vertex2");
}

// Triangles with a UV-set index and corner normals, which are kept as given (not normalised).
template <class T> Shape* interpolatedTriangle(VornScriptParser& p, ShapeArguments& a) {
    vec v[3];
    readCorners(a, v);
    uint64_t uv = a.uvIndex(false);
    vec n0 = a.vector("normal0");
    vec n1 = a.vector("normal1");
    vec n2 = a.vector("normal2");
    if (!a.make() || badCorners(p, v)) return nullptr;
    T* t = makeUvTriangle<T>(p, v, uv);
    if (t) {
        t->NA = n0;
        t->NB = n1;
        t->NC = n2;
    }
    return t;
}

// The plane through the point with the normal's direction.
Shape* wall(VornScriptParser& p, vec const& point, vec const& normal) {
    if (refused(p, wallProblem(point, normal))) return nullptr;
    vec n = fastNormalized(normal);
    return makeInGroup<ShapeInfinitePlane>(p, n, dot(n, point));
}

Shape* polygon(VornScriptParser& p) {
    size_t count = p.getVecVarlen();
    if (!p.executing()) return nullptr;
    MessageCollector refusal;
    ObjectHolder* group = p.currentHolder();
    if (!group) {
        p.throwError("No current object group");
        return nullptr;
    }
    ShPolygon* shape = ShPolygon::make(group->content, p.vecs.items, static_cast<int>(count), &refusal);
    if (!shape) {
        // The maker's message without its marker; the statement's report adds its own.
        std::string message = refusal.text.rfind("!!! ", 0) == 0 ? refusal.text.substr(4) : refusal.text;
        p.throwError(message.empty() ? "Shape required" : message.c_str());
    }
    return shape;
}

// A fibre pack in a shell: the lower four corners, then the upper four. The current group keeps
// the pack alive for as long as the shape lives.
Shape* fibers(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription,
                "Fibers (hair, grass) of a fiber pack grown between two quads");
    FiberPack* pack = p.getFiberPackLinkCurrentHolder();
    vec q[2][4];
    for (int i = 0; i < 8; ++i)
        q[i / 4][i % 4] = p.get_vec();
    if (!p.executing() || !pack) return nullptr;
    for (auto const& row : q)
        for (vec const& v : row)
            if (!v.isFinite()) {
                p.throwError("Fibers corner is not a finite vector");
                return nullptr;
            }
    sh_fibers* s = makeInGroup<sh_fibers>(p);
    if (s) s->init(pack, q);
    return s;
}

// Iteration counts and march steps a fractal may ask for: each field sample runs up to the
// iteration count, each ray up to the step limit of samples.
constexpr int fractalIterationsMax = 1024;
constexpr int fractalStepsMax = 100000;

bool fractalRefused(VornScriptParser& p, int iterations, int steps, std::initializer_list<float> values) {
    for (float v : values)
        if (!std::isfinite(v)) return refused(p, "Fractal values must be finite numbers");
    if (iterations < 0 || iterations >= fractalIterationsMax)
        return refused(p, "Fractal iterations must be 0 to 1023");
    if (steps < 0 || steps >= fractalStepsMax) return refused(p, "Fractal ray iterations must be 0 to 99999");
    return false;
}

// A fractal's optional count: the fallback when left out, kept within -limit..limit (what is
// outside 0..limit - 1 is refused with the other values).
int fractalCount(OptionalArgs& o, const char* name, int fallback, const char* defaultText, int limit) {
    double d = fallback;
    if (o.more()) d = o.p.get_double();
    o.describe(name, defaultText);
    o.p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
    if (!(d > -double(limit))) return -limit;
    if (!(d < double(limit))) return limit;
    return static_cast<int>(d);
}

// The values after the placement may be left out from any one on: they then take the defaults the
// reference lists.
Shape* mandelBulb(VornScriptParser& p, ShapeArguments& a) {
    a.help("Mandel Bulb fractal");
    vec position;
    axis axes;
    a.coordinateSystem("axes", position, axes);
    OptionalArgs o(p);
    int iterations = fractalCount(o, "iterations", 32, "32", fractalIterationsMax);
    float escape = o.number("escape_radius", 100.0f, "100");
    float exponent = o.number("exponent", 2.0f, "2");
    int steps = fractalCount(o, "max_ray_iterations", 1000, "1000", fractalStepsMax);
    float error = o.number("error", 0.00001f, "0.00001");
    float maxStep = o.number("maxstep", 1.0f, "1");
    float minStep = o.number("minstep", 0.001f, "0.001");
    float stepPower = o.number("steppower", 1.4f, "1.4");
    if (!a.make()) return nullptr;
    if (fractalRefused(
            p, iterations, steps,
            {position.x, position.y, position.z, escape, exponent, error, maxStep, minStep, stepPower}))
        return nullptr;
    return makeInGroup<sh_mandelbrot>(p, position, axes, iterations, exponent, escape, steps, error, maxStep,
                                      minStep, stepPower);
}

Shape* qJulia(VornScriptParser& p, ShapeArguments& a) {
    vec position;
    axis axes;
    a.coordinateSystem("axes", position, axes);
    OptionalArgs o(p);
    vec w = o.vector("axisw", vec(0.0f, 0.0f, 0.0f), "(0,0,0)");
    int iterations = fractalCount(o, "iterations", 32, "32", fractalIterationsMax);
    float escape = o.number("escape_radius", 100.0f, "100");
    // (w, x, y, z): the first number is the constant's real part.
    float c[4] = {-1.0f, 0.2f, 0.0f, 0.0f};
    if (o.more()) p.getVec4d(c, _parse_subt_xyzw, -1.0f);
    p.storeMeta(ParserInterface::metaDefault, "(-1,0.2,0,0)");
    if (!a.make()) return nullptr;
    if (fractalRefused(p, iterations, 0,
                       {position.x, position.y, position.z, w.x, w.y, w.z, escape, c[0], c[1], c[2], c[3]}))
        return nullptr;
    return makeInGroup<sh_qjulia>(p, iterations, escape, quaternion(c[1], c[2], c[3], c[0]), position, axes,
                                  w);
}

// A field shape of the expression, compiled once; its program lives in the group's storage with
// the shape.
template <class T> Shape* fieldShape(VornScriptParser& p) {
    t_string text;
    p.get_string(text);
    p.storeMeta(ParserInterface::metaName, "expression");
    if (!p.executing()) return nullptr;
    std::vector<FieldOp> program;
    std::string problem = compileFieldExpression(text.c_str(), program);
    if (!problem.empty()) return refused(p, problem.c_str()), nullptr;
    void* memory = groupStorage(p, sizeof(FieldOp) * program.size(), alignof(FieldOp));
    T* shape = memory ? makeInGroup<T>(p) : nullptr;
    if (!shape) return nullptr;
    std::memcpy(memory, program.data(), sizeof(FieldOp) * program.size());
    shape->field.ops = static_cast<FieldOp const*>(memory);
    shape->field.count = static_cast<int32_t>(program.size());
    if constexpr (std::is_same<T, sh_userexp_distance_field>::value)
        shape->unfinishedMarches = p.sc().unfinishedFieldMarches();
    return shape;
}

// The intersection or difference of two shapes of the group, the first becoming the first operand.
Shape* csgShape(VornScriptParser& p, int kind) {
    Shape* first = groupSymbolObject<Shape>(p, "Shape required");
    Shape* second = groupSymbolObject<Shape>(p, "Shape required");
    if (!p.executing() || !p.ok()) return nullptr;
    // A fractal's march reports only where the ray enters the body, from wherever it starts:
    // once inside, every further hit of the operand lies where the search began, and the
    // combination would ask it again and again (each time marching and evaluating its normal)
    // without ever leaving it.
    for (Shape const* s : {first, second})
        if (s->id() == sh_mandelbrot::kindId || s->id() == sh_qjulia::kindId) {
            p.throwError("A fractal shape cannot be an operand of a CSG shape");
            return nullptr;
        }
    int below = ShapeCsgOr::csgLevel(first);
    if (ShapeCsgOr::csgLevel(second) > below) below = ShapeCsgOr::csgLevel(second);
    // Each level keeps its operand choice in a byte of its own in the hit data.
    if (below >= ShapeCsgOr::maxLevels) {
        std::string m =
            "CSG shapes nested more than " + std::to_string(ShapeCsgOr::maxLevels) + " levels deep";
        p.throwError(m.c_str());
        return nullptr;
    }
    ShapeCsgOr* csg = nullptr;
    if (kind == shapeAnd2)
        csg = makeInGroup<ShapeCsgAnd>(p);
    else
        csg = makeInGroup<ShapeCsgSub>(p);
    if (csg) csg->init(first, second, below + 1);
    return csg;
}

// The elliptic kinds scale the frame's second row by rx / ry.
void ellipticFrame(axis& axes, float rx, float ry) {
    axes.r[1] *= rx / ry;
}

} // namespace

bool shapeKindBuilt(int kind) {
    switch (kind) {
    case shapeWall:
    case shapeSphere:
    case shapeClipMap:
    case shapeTriangle:
    case shapeUvTriangle:
    case shapePolygon:
    case shapeTube:
    case shapeCone:
    case shapeParaboloid:
    case shapeCircle:
    case shapeRectangle:
    case shapeEllipsoid:
    case shapeAnd2:
    case shapeOr2:
    case shapeSub2:
    case shapeElipTube:
    case shapeElipCone:
    case shapeElipParaboloid:
    case shapeTestShape:
    case shapeIntTriangle:
    case shapeTriangleSs:
    case shapeUvTriangleSs:
    case shapeIntTriangleSs:
    case shapeMandelBulb:
    case shapeQJulia:
    case shapeIsoSurface:
    case shapeDistanceField:
    case shapeDQuad:
    case shapeDTriangle:
    case shapeDTriangleSs:
    case shapeDIntTriangle:
    case shapeDIntTriangleSs:
    case shapeFibers:
        return true;
    default:
        return false;
    }
}

Shape* parseShape(VornScriptParser& p, int kind) {
    ShapeArguments a(p);
    Shape* shape = nullptr;
    switch (kind) {
    case shapeWall: {
        a.help(helpWall);
        vec point = a.vector();
        vec normal = a.vector();
        if (a.make()) shape = wall(p, point, normal);
        break;
    }
    case shapeSphere: {
        vec centre = a.vector();
        float radius = a.number();
        if (a.make() && !refused(p, sphereProblem(centre, radius)))
            shape = makeInGroup<ShapeSphere>(p, centre, radius);
        break;
    }
    case shapeClipMap: {
        Shape* inner = groupSymbolObject<Shape>(p, "Shape required");
        Texture* texture = groupSymbolObject<Texture>(p, "Texture required");
        if (!a.make() || !p.ok()) break;
        int below = inner->id() == shapeIdClipMap ? static_cast<ShapeFilter*>(inner)->filterDepth() : 0;
        if (!chainRoomLeft(p, below, "Clip maps")) break;
        sh_clipmap_1* clip = makeInGroup<sh_clipmap_1>(p);
        if (clip) clip->init(inner, texture);
        shape = clip;
        break;
    }
    case shapeTriangle:
    case shapeTriangleSs: {
        a.help(kind == shapeTriangleSs ? helpTriangleSs : helpTriangle);
        vec v[3];
        readCorners(a, v);
        if (!a.make() || badCorners(p, v)) break;
        if (kind == shapeTriangle)
            shape = makeTriangle<ShapeTriangle>(p, v[0], v[1], v[2]);
        else
            shape = makeTriangle<ShapeTriangleSingleSide>(p, v[0], v[1], v[2]);
        break;
    }
    case shapeUvTriangle:
    case shapeUvTriangleSs: {
        if (kind == shapeUvTriangleSs) a.help(helpUvTriangleSs);
        vec v[3];
        readCorners(a, v);
        // Only the two-sided kind may leave the index out.
        uint64_t uv = a.uvIndex(kind == shapeUvTriangle);
        if (!a.make() || badCorners(p, v)) break;
        if (kind == shapeUvTriangle)
            shape = makeUvTriangle<ShapeTriangleUv>(p, v, uv);
        else
            shape = makeUvTriangle<ShapeTriangleUvSingleSide>(p, v, uv);
        break;
    }
    case shapeIntTriangle:
        a.help(helpIntTriangle);
        shape = interpolatedTriangle<ShapeTriangleUvNormal>(p, a);
        break;
    case shapeIntTriangleSs:
        a.help(helpIntTriangleSs);
        shape = interpolatedTriangle<ShapeTriangleUvNormalSingleSide>(p, a);
        break;
    case shapePolygon:
        a.help(helpPolygon);
        shape = polygon(p);
        break;
    case shapeTube: {
        vec position;
        axis axes;
        a.coordinateSystem("ori", position, axes);
        float r = a.finiteNumber("r");
        float len = a.finiteNumber("len");
        if (!a.make()) break;
        // A tube of no radius or no length has no surface. The side's ray test takes the radius
        // squared, so a negative radius is the tube of its size, as a cone's radii may be.
        if (r == 0.0f || len == 0.0f) {
            p.throwError(r == 0.0f ? "Tube radius r must not be 0" : "Tube length len must not be 0");
            break;
        }
        shape = makeInGroup<ShapeCone>(p, axes, position, r, r, len);
        break;
    }
    case shapeCone:
    case shapeParaboloid: {
        vec position;
        axis axes;
        a.coordinateSystem("ori", position, axes);
        float r1 = a.finiteNumber("r1");
        float r2 = a.finiteNumber("r2");
        float len = a.finiteNumber("len");
        if (!a.make()) break;
        if (kind == shapeCone)
            shape = makeInGroup<ShapeCone>(p, axes, position, r1, r2, len);
        else
            shape = makeInGroup<ShapeParaboloid>(p, position, axes, r1, r2, len);
        break;
    }
    case shapeElipTube:
    case shapeElipCone:
    case shapeElipParaboloid: {
        vec position;
        axis axes;
        a.coordinateSystem("ori", position, axes);
        float rx = a.finiteNumber("rx");
        float ry = a.finiteNumber("ry");
        float rz = a.finiteNumber("rz");
        float l = a.finiteNumber("l");
        if (!a.make()) break;
        // The frame's second row is scaled by rx / ry: a zero ry would make it infinite.
        if (ry == 0.0f) {
            p.throwError("Radius ry must not be 0");
            break;
        }
        ellipticFrame(axes, rx, ry);
        if (kind == shapeElipTube)
            shape = makeInGroup<ShapeCone>(p, axes, position, rx, rx, l); // rz plays no part
        else if (kind == shapeElipCone)
            shape = makeInGroup<ShapeCone>(p, axes, position, rx, rz, l);
        else
            shape = makeInGroup<ShapeParaboloid>(p, position, axes, rx, rz, l);
        break;
    }
    case shapeCircle: {
        vec position = a.vector("position");
        vec direction = a.vector("direction");
        float radius = a.number("radius");
        if (a.make() && !refused(p, circleProblem(position, direction, radius)))
            shape = makeInGroup<ShapeCircle>(p, position, direction, radius);
        break;
    }
    case shapeRectangle: {
        a.help(helpRectangle);
        vec corner = a.finiteVector("cornerPosition");
        vec dx = a.finiteVector("deltaX");
        vec dy = a.finiteVector("deltaY");
        uint64_t uv = a.uvIndex(true);
        if (!a.make()) break;
        // Sides along one line (or of no length) leave nothing a ray can meet.
        if (!p.checkVector(cross(dx, dy), "deltaX times deltaY", true)) break;
        ShapeRectangle* r = makeInGroup<ShapeRectangle>(p);
        if (r) r->init(corner, dx, dy, uv);
        shape = r;
        break;
    }
    case shapeEllipsoid: {
        vec position;
        axis axes;
        a.coordinateSystem("ori", position, axes);
        if (a.make()) shape = makeInGroup<ShapeEllipsoid>(p, position, axes);
        break;
    }
    case shapeAnd2:
    case shapeSub2:
        shape = csgShape(p, kind);
        break;
    case shapeDQuad:
    case shapeDTriangle:
    case shapeDTriangleSs:
    case shapeDIntTriangle:
    case shapeDIntTriangleSs:
        shape = parseDisplacedShape(p, kind);
        break;
    case shapeFibers:
        shape = fibers(p);
        break;
    case shapeMandelBulb:
        shape = mandelBulb(p, a);
        break;
    case shapeQJulia:
        shape = qJulia(p, a);
        break;
    case shapeIsoSurface:
        shape = fieldShape<sh_userexp_isosurface>(p);
        break;
    case shapeDistanceField:
        shape = fieldShape<sh_userexp_distance_field>(p);
        break;
    case shapeTestShape:
        a.help(helpTestShape);
        if (a.make()) shape = makeInGroup<ShTest>(p);
        break;
    default:
        // `or2` and the ids without a keyword read nothing and make nothing.
        break;
    }
    return p.ok() ? shape : nullptr;
}

void parseHeightMap(VornScriptParser& p, vec (*q)[4]) {
    vec* low = q[0];
    vec* high = q[1];
    if (!p.notLineEnd()) {
        const vec box[4] = {vec(-1, -1, 0), vec(1, -1, 0), vec(1, 1, 0), vec(-1, 1, 0)};
        for (int k = 0; k < 4; ++k) {
            low[k] = box[k];
            high[k] = box[k] + vec(0, 0, 1);
        }
        return;
    }
    for (int k = 0; k < 4; ++k)
        low[k] = p.get_vec();
    high[0] = p.get_vec();
    const vec lift = high[0] - low[0];
    if (!p.notLineEnd()) {
        for (int k = 1; k < 4; ++k)
            high[k] = low[k] + lift;
        return;
    }
    high[1] = p.get_vec();
    if (!p.notLineEnd()) {
        high[2] = low[2] + (high[1] - low[1]);
        high[3] = low[3] + lift;
        return;
    }
    high[2] = p.get_vec();
    high[3] = p.get_vec();
}
