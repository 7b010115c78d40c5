// The function plotter: an object set that turns a height function given as a script expression
// into a closed solid of triangles.
#include "mesh/os_function_ploter.h"

#include <cmath>
#include <new>
#include <vector>

#include "core/terminate_request.h"
#include "mesh/group_alloc.h"
#include "platform/text_stream.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "script/parse_error.h"
#include "script/parser.h"
#include "script/script_tokens.h"
#include "script/symbols_stack.h"
#include "script/value_symbols.h"
#include "shapes/shape_triangle.h"

namespace {

// Returns false in every case, so addobs can hand the result straight back as its 0. Without a
// group or a scene there is no stream to write to and the text is dropped.
bool refuse(ObjectHolder* group, const char* text) {
    if (Scene* scene = group ? group->sc() : nullptr) scene->pout() << "!!! " << text << pgtsEndLine;
    return false;
}

} // namespace

OsFunctionPloter::OsFunctionPloter(const char* text, const axis& a, const vec& c, float halfX, float halfY,
                                   int cellsX, int cellsZ, Surface* s, Blend* b)
    : axes(a), centre(c), expression(text ? text : ""), surface(s), blend(b), sx(halfX), sy(halfY),
      nx(cellsX), nz(cellsZ) {}

// The centre is added after the axes are applied, so it is a position in group space that the axes
// neither turn nor scale.
vec OsFunctionPloter::place(float x, float y, float z) const {
    return vec(x, y, z) * axes + centre;
}

void OsFunctionPloter::attachTo(ObjectHolder* target) {
    // Once only: the objects of the first group would still be drawn with what is kept.
    if (!target || group) return;
    // Content and links must be saved before attachObjectSet, which empties the group.
    target->content.moveFramesTo(keptContent);
    keptLinks.addAll(target->secondLinks);
    target->attachObjectSet(this);
    // Put back only after the attach, so that the emptying cannot take the links away again.
    target->secondLinks.addAll(keptLinks);
}

// Points are gathered in a local array and swapped into the grid only when every height is known.
// The grid is cleared first, so after any failure it is empty, which is how addobs sees that
// nothing waits for it.
int OsFunctionPloter::evaluate(ObjectHolder* group, t_string& reason) {
    grid.clear();
    // The single counts are tested first, so nx + 1 cannot overflow and no negative count reaches
    // the unsigned product. A grid of 1023 by 1023 cells has exactly 1048576 points and passes;
    // 5000 by 5000 is refused by the product although each count is in range.
    if (nx < 1 || nz < 1 || nx > maxCells || nz > maxCells ||
        uint64_t(nx + 1) * uint64_t(nz + 1) > maxPoints) {
        reason = "Function plot: grid counts (dx, dy) must be 1 to 65536 and the grid at most 1048576 points";
        return 0;
    }
    const int w = nx + 1;
    std::vector<vec> points;
    points.resize(size_t(w) * size_t(nz + 1));
    // The program's keyword tables when the group belongs to a scene; the expression sees no
    // script symbol but the plot coordinates.
    ScriptTokens ownTokens;
    Scene* scene = group ? group->sc() : nullptr;
    ScriptTokens* instanceTokens = scene ? scene->instance().tokens() : nullptr;
    ScriptTokens* tokens = instanceTokens ? instanceTokens : &ownTokens;
    // The symbols below are built on these two objects, so the loop only writes new numbers into
    // them and the expression reads the current coordinates.
    sl_double* u = new sl_double(0);
    sl_double* v = new sl_double(0);
    SymbolsStack symbols;
    symbols.replace("u", new ScriptSymbol(u));
    symbols.replace("v", new ScriptSymbol(v));
    ParseError error;
    Parser parser(&error, &symbols, tokens);
    for (int j = 0; j <= nz; ++j) {
        for (int i = 0; i <= nx; ++i) {
            // One evaluation of a long expression can take a while: Control-C or a terminate
            // request between two ends the plot.
            if (terminate_request::pending() || (scene && scene->pout().interrupted())) {
                reason = interruptedReason;
                return 0;
            }
            // The float factor comes first, so the division is not an integer one. With nx = 4 the
            // values are -1, -0.5, 0, 0.5 and 1; both ends are exact, which puts the rim exactly
            // on the half sizes.
            const float pu = 2.0f * i / nx - 1.0f, pv = 2.0f * j / nz - 1.0f;
            u->value.value = pu;
            v->value.value = pv;
            // The parser moves the cursor, so the text is parsed again from its start for each
            // point.
            const char* cursor = expression.c_str() ? expression.c_str() : "";
            datatype* value = parser.parseDt(&cursor, false);
            double height = 0;
            if (!error.ok()) {
                reason = "Function plot: ";
                reason += error.reportText();
                return 0;
            }
            // Trailing blanks are no error; anything else left after them is.
            while (*cursor == ' ' || *cursor == '\t')
                ++cursor;
            if (*cursor) {
                reason = "Function plot: unexpected text after the expression: ";
                reason += cursor;
                return 0;
            }
            if (!value || !value->get(height)) {
                reason = "Function plot: the expression gives no number";
                return 0;
            }
            if (!std::isfinite(height)) {
                reason = "Function plot: the height is no finite number";
                return 0;
            }
            // Rows follow each other with nx + 1 points each: with nx = 4, the point i = 2, j = 3
            // has index 3 * 5 + 2 = 17.
            points[size_t(j) * size_t(w) + size_t(i)] = place(pu * sx, pv * sy, static_cast<float>(height));
        }
    }
    grid.swap(points);
    return 1;
}

// Uses the grid an earlier evaluate left, or evaluates now, then adds top, walls and base in that
// order. If storage runs out on the way, the triangles added so far stay in the group.
int OsFunctionPloter::addobs(ObjectHolder* group) {
    if (!group) return 0;
    if (grid.empty()) {
        t_string reason;
        if (!evaluate(group, reason)) return refuse(group, reason.c_str());
    }
    // The grid is used up by this add.
    std::vector<vec> points;
    // The swap leaves the member grid empty, so the next add evaluates again.
    points.swap(grid);
    const int w = nx + 1;
    std::vector<vec> normals(points.size(), vec(0, 0, 0));
    auto P = [&](int j, int i) -> vec& { return points[size_t(j) * size_t(w) + size_t(i)]; };
    auto N = [&](int j, int i) -> vec& { return normals[size_t(j) * size_t(w) + size_t(i)]; };

    for (int j = 0; j < nz; ++j)
        for (int i = 0; i < nx; ++i) {
            // The cell is split along the diagonal e1 between (j, i + 1) and (j + 1, i); e2 and e3
            // are its edges at i and i + 1. On a flat unit cell with identity axes e1 = (1, -1, 0)
            // and e2 = (0, 1, 0), whose cross product (0, 0, 1) points towards greater height.
            const vec e1 = P(j, i + 1) - P(j + 1, i), e2 = P(j + 1, i) - P(j, i),
                      e3 = P(j + 1, i + 1) - P(j, i + 1);
            const vec n1 = normalized(cross(e1, e2)), n2 = normalized(cross(e1, e3));
            // Each triangle adds its unit normal to its three corners, so its area carries no
            // weight. The two diagonal points get both normals of the cell, and an inner point
            // sums six in all.
            N(j, i) += n1;
            N(j, i + 1) += n1;
            N(j + 1, i) += n1;
            N(j + 1, i + 1) += n2;
            N(j, i + 1) += n2;
            N(j + 1, i) += n2;
        }
    for (vec& n : normals)
        n.normalize();

    auto top = [&](int ja, int ia, int jb, int ib, int jc, int ic) {
        ShapeTriangleUvNormal* t = inGroup<ShapeTriangleUvNormal>(group);
        if (!t) return false;
        t->init(P(ja, ia), P(jb, ib), P(jc, ic), 0);
        t->NA = N(ja, ia);
        t->NB = N(jb, ib);
        t->NC = N(jc, ic);
        return group->addObject(t, surface, blend, -1) != nullptr;
    };
    // The same diagonal as for the normals, giving 2 * nx * nz triangles: 30 for a 5 by 3 grid.
    for (int j = 0; j < nz; ++j)
        for (int i = 0; i < nx; ++i)
            if (!top(j, i, j, i + 1, j + 1, i) || !top(j + 1, i + 1, j, i + 1, j + 1, i))
                return refuse(group, "Function plot: out of memory");

    // Without a surface the add ends with the top alone and still counts as a success.
    sideSurface = surface;
    if (!sideSurface) return 1;
    auto flat = [&](const vec& a, const vec& b, const vec& c) {
        ShapeTriangle* t = inGroup<ShapeTriangle>(group);
        if (!t) return false;
        t->init(a, b, c);
        return group->addObject(t, sideSurface, blend, -1) != nullptr;
    };
    bool ok = true;
    // Walls: each step joins two top points with the base points below them.
    std::vector<vec> base(size_t(nx > nz ? nx : nz) + 1);
    // The coordinate formula is the one evaluate uses, so each base point lies exactly under its
    // top point. The array is refilled for each wall, hence its size from the longer direction.
    for (int i = 0; i <= nx; ++i)
        base[size_t(i)] = place((2.0f * i / nx - 1.0f) * sx, -sy, 0);
    // Wall along row 0, two triangles per cell. The loop condition ends the work at the first
    // failed add, and the later walls are then skipped too.
    for (int i = 0; i < nx && ok; ++i)
        ok = flat(P(0, i + 1), P(0, i), base[size_t(i) + 1]) &&
             flat(base[size_t(i)], base[size_t(i) + 1], P(0, i));
    for (int i = 0; i <= nx; ++i)
        base[size_t(i)] = place((2.0f * i / nx - 1.0f) * sx, sy, 0);
    for (int i = 0; i < nx && ok; ++i)
        ok = flat(P(nz, i), P(nz, i + 1), base[size_t(i) + 1]) &&
             flat(base[size_t(i) + 1], base[size_t(i)], P(nz, i));
    for (int j = 0; j <= nz; ++j)
        base[size_t(j)] = place(-sx, (2.0f * j / nz - 1.0f) * sy, 0);
    // Wall along column 0; here the base points run with j, from -sy to sy.
    for (int j = 0; j < nz && ok; ++j)
        ok = flat(P(j, 0), P(j + 1, 0), base[size_t(j) + 1]) &&
             flat(base[size_t(j) + 1], base[size_t(j)], P(j, 0));
    for (int j = 0; j <= nz; ++j)
        base[size_t(j)] = place(sx, (2.0f * j / nz - 1.0f) * sy, 0);
    for (int j = 0; j < nz && ok; ++j)
        ok = flat(P(j + 1, nx), P(j, nx), base[size_t(j) + 1]) &&
             flat(base[size_t(j)], base[size_t(j) + 1], P(j, nx));
    // Base.
    const vec c0 = place(-sx, -sy, 0), c1 = place(sx, -sy, 0), c2 = place(-sx, sy, 0), c3 = place(sx, sy, 0);
    // Two triangles cover the whole base whatever the grid, so a single cell gives 2 top, 8 wall
    // and 2 base triangles, 12 in all.
    ok = ok && flat(c0, c2, c1) && flat(c2, c3, c1);
    return ok ? 1 : refuse(group, "Function plot: out of memory");
}
