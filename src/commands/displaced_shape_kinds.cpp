// The displaced shape kinds: "dQuad" and the four displaced triangles. Each reads its corners
// and a displacement map of the current group, and is refused with the reason when the map has
// no cell to displace by or a corner is no number.
#include "commands/shape_kinds.h"

#include <cmath>

#include "commands/group_objects.h"
#include "instance/vorn_script_parser.h"
#include "script/scene_parser_base.h"
#include "shapes/shape_checks.h"
#include "shapes/shape_displace.h"

namespace {

const char* const helpDQuad =
    "Quadrilateral with displacement which consist of two quads (low and high displacement "
    "levels, 8 vertices total). Flag 1 enables smoothing, flag 2 makes quad double sided";
const char* const helpDTriangle = "Triangle with displacement";
const char* const helpDTriangleSs = "Single sided triangle with displacement";
const char* const helpDIntTriangle = "Triange with displacement and normal interpolation";
const char* const helpDIntTriangleSs = "Single sided triangle with displacement and normal interpolation";

bool allFinite(vec const* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!v[i].isFinite()) return false;
    return true;
}

// The map's refusal, or a corner that is not a number, ends the statement.
bool refusedMap(VornScriptParser& p, DisplaceMap const* map) {
    const char* problem = ShpDisplace::mapProblem(map);
    if (problem) p.throwError(problem);
    return problem != nullptr;
}

Shape* displacedQuad(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, helpDQuad);
    double flags = p.get_double();
    p.storeMeta(ParserInterface::metaName, "flags");
    p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
    DisplaceMap* map = p.getDisplaceMapLinkCurrentHolder();
    vec q[2][4];
    parseHeightMap(p, q);
    if (!p.executing() || refusedMap(p, map)) return nullptr;
    if (!allFinite(q[0], 4) || !allFinite(q[1], 4)) {
        p.throwError("Displaced quad corner is not a finite vector");
        return nullptr;
    }
    // Flags are an integer; out-of-range values count as none.
    const int f = flags >= 0.0 && flags < 2147483648.0 ? int(flags) : 0;
    ShpDisplaceQuad* s = makeInGroup<ShpDisplaceQuad>(p);
    if (s && !s->init(map, q, char(f & 1), char((f & 2) >> 1))) {
        p.throwError(ParseError::NoMemory);
        return nullptr;
    }
    return s;
}

Shape* displacedTriangle(VornScriptParser& p, int kind) {
    // Smoothing and sidedness from the keyword, as its help text says.
    struct Kind {
        int id;
        const char* help;
        char smooth, doubleSided;
    } const kinds[] = {{shapeDTriangle, helpDTriangle, 0, 1},
                       {shapeDTriangleSs, helpDTriangleSs, 0, 0},
                       {shapeDIntTriangle, helpDIntTriangle, 1, 1},
                       {shapeDIntTriangleSs, helpDIntTriangleSs, 1, 0}};
    Kind const* k = &kinds[0];
    for (Kind const& c : kinds)
        if (c.id == kind) k = &c;
    p.storeMeta(ParserInterface::metaDescription, k->help);
    vec corners[2][3];
    for (int i = 0; i < 6; ++i)
        corners[i / 3][i % 3] = p.get_vec();
    DisplaceMap* map = p.getDisplaceMapLinkCurrentHolder();
    vec2d uv[3];
    for (vec2d& w : uv)
        w = p.getVec2d();
    if (!p.executing() || refusedMap(p, map)) return nullptr;
    if (!allFinite(corners[0], 3) || !allFinite(corners[1], 3)) {
        p.throwError("Displaced triangle corner is not a finite vector");
        return nullptr;
    }
    if (const char* problem = triangleProblem(corners[0][0], corners[0][1], corners[0][2])) {
        p.throwError(problem);
        return nullptr;
    }
    // A uv triangle without area would spread the shell over the whole plane.
    const float area = (uv[1].x - uv[0].x) * (uv[2].y - uv[0].y) - (uv[2].x - uv[0].x) * (uv[1].y - uv[0].y);
    if (!std::isfinite(area) || area == 0.0f) {
        p.throwError("Displaced triangle UV points must be finite and span an area");
        return nullptr;
    }
    ShpDisplaceTriangle* s = makeInGroup<ShpDisplaceTriangle>(p);
    if (s && !s->init(map, corners, uv, k->smooth, k->doubleSided)) {
        p.throwError(ParseError::NoMemory);
        return nullptr;
    }
    return s;
}

} // namespace

Shape* parseDisplacedShape(VornScriptParser& p, int kind) {
    return kind == shapeDQuad ? displacedQuad(p) : displacedTriangle(p, kind);
}
