// Geometric script values: vectors of one to four numbers, axes sets and coordinate systems.
#include "script/dt_geometry.h"

#include <cmath>

#include "script/keyword_tables.h"
#include "script/parse_tools.h"
#include "script/parser.h"
#include "script/script_tokens.h"

namespace {

using Vorn::degToRad;
using Vorn::radToDeg;

// Reads three consecutive doubles, so p must point at a whole position or matrix row. The result
// has length 3, the length that the position and rotation cases below insist on.
Vorn::Vector vector3(double const* p) {
    return Vorn::Vector(p[0], p[1], p[2]);
}

// A cleared coordinate system with the given position (a 3-vector; other
// lengths leave it at zero) and axes.
Vorn::CoordSys makeCoordSys(Vorn::Vector const* position, VornAxesCore const* axes) {
    Vorn::CoordSys cs;
    // Clearing first gives a defined state to whichever part is not passed: identity axes for
    // "(1,2,3)@", position zero for "@<0,45,0>".
    cs.clear();
    if (position) cs.set(*position);
    if (axes) cs.set(*axes);
    return cs;
}

void pushAxes(Parser& parser, Vorn::Axes const& a) {
    parser.putValue(DtAxes(a));
}

void pushCoordSys(Parser& parser, Vorn::CoordSys const& cs) {
    parser.putValue(DtCoordSys(cs));
}

// Exact equality of two matrices (no NaN is equal to anything).
bool sameMatrix(Vorn::Matrix3x3 const& a, Vorn::Matrix3x3 const& b) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (a.m[i][j] < b.m[i][j] || a.m[i][j] > b.m[i][j]) return false;
    return true;
}

// Two sets held in the same form are compared row by row as stored, without conversion. For the
// angle form this means that headings a full turn apart, 0 and 360 degrees, count as different.
bool sameAxes(VornAxesCore const& a, VornAxesCore const& b) {
    if (a.count == b.count && a.count >= 0 && a.count <= 3) {
        for (int i = 0; i < a.count; ++i)
            for (int j = 0; j < 3; ++j)
                if (a.m[i][j] < b.m[i][j] || a.m[i][j] > b.m[i][j]) return false;
        return true;
    }
    // Sets in different forms, such as angles with scales (count 2) against a matrix (count 3),
    // have no rows in common to compare, so both are brought to matrices first.
    Vorn::Matrix3x3 ma, mb;
    Vorn::Axes::toMatrix(a, ma);
    Vorn::Axes::toMatrix(b, mb);
    return sameMatrix(ma, mb);
}

} // namespace

void pushVector(Parser& parser, Vorn::Vector const& v) {
    parser.putValue(DtVector(v));
}

bool DtAxes::invertible(VornAxesCore const& axes) {
    Vorn::Matrix3x3 m;
    Vorn::Axes::toMatrix(axes, m);
    const double d = m.determinant();
    // A NaN determinant passes the test against zero, so the finiteness test is needed as well.
    // There is no tolerance: <> * (1,0,1) has determinant 1*0*1 = 0 and is refused, while a tiny
    // non-zero determinant is accepted.
    return d != 0.0 && std::isfinite(d);
}

// ---- text forms ----

void DtVector::text(Vorn::Vector const& v, t_string& out) {
    // Assigning replaces whatever out held, so a caller composing a longer text has to call this
    // before appending its own parts.
    out = "(";
    const int n = v.validCount();
    for (int i = 0; i < n; ++i) {
        if (i) out += ",";
        out += v.v[i];
    }
    out += ")";
}

void DtAxes::text(VornAxesCore const& a, t_string& out) {
    // Identity axes leave early; other axes are written as angles followed by an optional scale
    // factor, whichever form they are stored in.
    if (Vorn::Axes::isEye(a)) {
        out = "<>";
        return;
    }
    Vorn::AxesHpb hpb;
    Vorn::Axes::toAxesHpb(a, hpb);
    float angle[3], scale[3];
    for (int i = 0; i < 3; ++i) {
        // Row 0 holds the angles in radians and row 1 the scales. Narrowing to float drops the
        // last-digit noise of the degree and radian conversions, so the exact comparisons with 0
        // and 1 below can succeed and 90 prints as 90.
        angle[i] = static_cast<float>(hpb.m[0][i] * radToDeg);
        scale[i] = static_cast<float>(hpb.m[1][i]);
    }
    out = "<";
    // Three zero angles leave the brackets empty, which is how a pure scale becomes "<>*(2)".
    if (angle[0] != 0 || angle[1] != 0 || angle[2] != 0) {
        for (int i = 0; i < 3; ++i) {
            if (i) out += ",";
            out += angle[i];
        }
    }
    out += ">";
    if (scale[0] == 1 && scale[1] == 1 && scale[2] == 1) return;
    out += "*(";
    out += scale[0];
    // Equal scales collapse to one number, since multiplying axes by a single number scales all
    // three directions. Scales 2,2,2 give "*(2)", while 1,2,1 must be written out as "*(1,2,1)".
    if (!(scale[0] == scale[1] && scale[0] == scale[2])) {
        out += ",";
        out += scale[1];
        out += ",";
        out += scale[2];
    }
    out += ")";
}

void DtCoordSys::text(Vorn::CoordSys const& cs, t_string& out) {
    out.free();
    // The position has to come first because DtVector::text overwrites out. At the origin it is
    // left out, so a cleared system is just "@".
    if (!cs.isCenteredAtZero()) DtVector::text(vector3(cs.position), out);
    out += "@";
    if (!cs.isEyeAxes()) {
        // DtAxes::text also replaces its output, so the axes are built in a separate string to
        // keep the position and "@" already written.
        t_string axes;
        DtAxes::text(cs.axes, axes);
        out += axes;
    }
}

// ---- members ----

long DtVector::member(Parser const& parser, char const* name) {
    return lookupMember(parser, &ScriptTokens::parser_vector_methods, __parser_vector_methods, name);
}

long DtAxes::member(Parser const& parser, char const* name) {
    return lookupMember(parser, &ScriptTokens::parser_axes_methods, __parser_axes_methods, name);
}

long DtCoordSys::member(Parser const& parser, char const* name) {
    return lookupMember(parser, &ScriptTokens::parser_coordsys_methods, __parser_coordsys_methods, name);
}

// ---- products ----

bool DtVector::muldiv(Vorn::Vector& v, datatype const& value, bool divide) {
    // The order of the three conversions matters: a 3-vector and an axes set both convert to a
    // coordinate system too, so that conversion must be tried last. Otherwise (1,2,3) * (2,2,2)
    // would become a transform instead of the product (2,4,6). Each refusal comes before v is
    // written, so v is unchanged when the result is false.
    Vorn::Vector r;
    if (value.get(r)) {
        const int n = v.validCount();
        // A single number applies to each component, so (4,2) / 2 gives (2,1). This test precedes
        // the length check, which would otherwise reject it.
        if (r.len == 1) {
            for (int i = 0; i < n; ++i)
                v.v[i] = divide ? v.v[i] / r.v[0] : v.v[i] * r.v[0];
            return true;
        }
        if (r.len != v.len) return false;
        for (int i = 0; i < n; ++i)
            v.v[i] = divide ? v.v[i] / r.v[i] : v.v[i] * r.v[i];
        return true;
    }
    Vorn::Axes axes;
    if (value.get(axes)) {
        if (v.len != 3) return false;
        // Singular axes have to be caught here, before inverse() is applied to the matrix below.
        if (divide && !DtAxes::invertible(axes)) return false;
        Vorn::Matrix3x3 m;
        Vorn::Axes::toMatrix(axes, m);
        if (divide) m.inverse();
        m.rotateVector(v.v);
        return true;
    }
    // Unlike plain axes, a coordinate system also adds its position: (1,0,0) through
    // (0,0,5)@<90,0,0> turns to (0,0,-1) and then moves to (0,0,4). Division runs the same path
    // backwards.
    Vorn::CoordSys cs;
    if (value.get(cs)) {
        if (divide && !DtAxes::invertible(cs.axes)) return false;
        cs.transform(v, divide ? 1 : 0);
        return true;
    }
    return false;
}

// Works on the caller's axes in place. Both refusals, for singular divisors and for vectors of
// length 2 or 4, come before a is touched, so it keeps its value when the result is false.
bool DtAxes::muldiv(Vorn::Axes& a, datatype const& value, bool divide) {
    Vorn::Axes r;
    if (value.get(r)) {
        if (divide && !DtAxes::invertible(r)) return false;
        r.transform(a, divide ? 1 : 0);
        return true;
    }
    Vorn::Vector s;
    if (value.get(s)) {
        if (s.len != 3 && s.len != 1) return false;
        // Division is turned into scaling by reciprocals: dividing by (2,4,8) scales by 0.5, 0.25
        // and 0.125. Only s, a local copy, is altered.
        if (divide)
            for (int i = 0; i < s.len; ++i)
                s.v[i] = 1.0 / s.v[i];
        if (s.len == 3)
            a.scale(s.v[0], s.v[1], s.v[2]);
        else
            a.scale(s.v[0], s.v[0], s.v[0]);
        return true;
    }
    return false;
}

bool DtCoordSys::transform(Parser& parser, Vorn::CoordSys const& cs, datatype const& value, bool inverse,
                           long removeCount) {
    // Checked ahead of both branches, so that a singular system is refused for vectors and
    // coordinate systems alike while the stack is still intact.
    if (inverse && !DtAxes::invertible(cs.axes)) return false;
    // The vector reading is tried first because a 3-vector also converts to a coordinate system;
    // in the other order a point would come back as a system.
    Vorn::Vector v;
    if (value.get(v)) {
        cs.transform(v, inverse ? 1 : 0);
        // The value may itself be a stack entry, as it is for the pf_member callers, so entries
        // are dropped only after it has been read into v and transformed.
        parser.get(removeCount);
        pushVector(parser, v);
        return true;
    }
    Vorn::CoordSys target;
    if (value.get(target)) {
        cs.transform(target, inverse ? 1 : 0);
        parser.get(removeCount);
        pushCoordSys(parser, target);
        return true;
    }
    return false;
}

// ---- vectors ----

bool DtVector::execute(Parser& parser, parser_func f) {
    Vorn::Vector v = value; // the value's bytes may be overwritten by the result
    const int n = v.validCount();
    switch (f) {
    case pf_length:
        parser.put(v.length());
        return true;
    case pf_size:
        parser.put(static_cast<double>(v.len));
        return true;
    case pf_negate:
        for (int i = 0; i < n; ++i)
            v.v[i] = -v.v[i];
        pushVector(parser, v);
        return true;
    case pf_atPrefix:
    case pf_atPostfix:
        pushCoordSys(parser, makeCoordSys(&v, nullptr));
        return true;
    case pf_angleBrackets:
        if (v.len != 3) return false;
        pushAxes(parser, Vorn::AxesHpb(v.v[0] * degToRad, v.v[1] * degToRad, v.v[2] * degToRad));
        return true;
    // Joins the right operand's components on after those of the left, so nested lists flatten: 1
    // with (2,3) stores 2 and 3 at indexes 1 and 2 and gives length 3.
    case pf_comma: {
        Vorn::Vector r;
        if (!parser.peek(0)->get(r)) return false;
        parser.get(1);
        // The storage has room for four components, so the sum is checked before anything is
        // copied; (1,2,3,4) with 5 would need five. In that case the left vector goes back on the
        // stack and the call still reports failure.
        if (v.validCount() + r.validCount() > 4) {
            pushVector(parser, v);
            return false;
        }
        for (int i = 0; i < r.validCount(); ++i)
            v.v[n + i] = r.v[i];
        v.len = n + r.validCount();
        pushVector(parser, v);
        return true;
    }
    // The operand is removed whether or not it converts. A right operand of length 1 is spread
    // over the components, so (1,2,3) + 1 is (2,3,4); the reverse, a left side of length 1 with a
    // longer right side, is refused as a length mismatch.
    case pf_add:
    case pf_subtract: {
        Vorn::Vector r;
        const bool converted = parser.peek(0)->get(r);
        parser.get(1);
        if (!converted) return false;
        const double sign = f == pf_add ? 1.0 : -1.0;
        if (r.len == 1) {
            for (int i = 0; i < n; ++i)
                v.v[i] += sign * r.v[0];
        } else if (r.len == v.len) {
            for (int i = 0; i < n; ++i)
                v.v[i] += sign * r.v[i];
        } else {
            return false;
        }
        pushVector(parser, v);
        return true;
    }
    case pf_multiply:
    case pf_divide: {
        const bool done = muldiv(v, *parser.peek(0), f == pf_divide);
        parser.get(1);
        if (!done) return false;
        pushVector(parser, v);
        return true;
    }
    // Vectors of different lengths are simply unequal, not an error, so (1,2,3) == 1 yields 0. One
    // expression serves both operators: for (1,2) != (1,2,3) same is false and so is f ==
    // pf_equal, and the two agreeing gives 1.
    case pf_equal:
    case pf_notEqual: {
        Vorn::Vector r;
        if (!parser.peek(0)->get(r)) return false;
        parser.get(1);
        bool same = r.len == v.len;
        for (int i = 0; same && i < n; ++i)
            if (v.v[i] < r.v[i] || v.v[i] > r.v[i]) same = false;
        parser.put(same == (f == pf_equal) ? 1.0 : 0.0);
        return true;
    }
    // From the top the stack holds the argument count, the member number and one more entry, hence
    // the removal of three. Vector members take no arguments, and a call with some is refused
    // before anything is removed.
    case pf_member: {
        if (parser.peekNumber(0) != 0) return false;
        const int64_t number = parser.peekNumber(1);
        parser.get(3);
        // Numbers 1 to 4 and 6 to 9 are two sets of names for the same components, and both are
        // bounded by the length: 3 and 8 each read index 2 and need at least three components.
        if (number >= 1 && number <= 4 && number <= v.len) {
            parser.put(v.v[number - 1]);
        } else if (number == 5) {
            parser.put(v.length());
        } else if (number >= 6 && number <= 9 && number - 6 < v.len) {
            parser.put(v.v[number - 6]);
        } else if (number == 10 && v.len == 3) {
            // The plain average of the three components, defined for length 3 alone: (1,2,3) gives
            // 6/3 = 2.
            parser.put((v.v[0] + v.v[1] + v.v[2]) * 0.3333333333333333);
        } else {
            return false;
        }
        return true;
    }
    case pf_at: {
        Vorn::Axes axes;
        const bool converted = parser.peek(0)->get(axes);
        parser.get(1);
        if (v.len != 3 || !converted) return false;
        pushCoordSys(parser, makeCoordSys(&v, &axes));
        return true;
    }
    case pf_assign:
        return DtRoot::execute(parser, f);
    default:
        return false;
    }
}

// ---- axes ----

bool DtAxes::execute(Parser& parser, parser_func f) {
    switch (f) {
    case pf_size:
        parser.put(3.0);
        return true;
    case pf_negate: {
        // The axes themselves turn over (a variable's value changes with them).
        value.scale(-1, -1, -1);
        Vorn::Axes a = value;
        pushAxes(parser, a);
        return true;
    }
    case pf_atPrefix:
    case pf_atPostfix: {
        Vorn::Axes a = value;
        pushCoordSys(parser, makeCoordSys(nullptr, &a));
        return true;
    }
    // The count and number come off first. What is left is one entry when there are no arguments,
    // or the argument on top of that entry when there is one.
    case pf_member: {
        const int64_t argc = parser.peekNumber(0);
        const int64_t number = parser.peekNumber(1);
        // Copied before the stack changes, because this object may lie where the result is going
        // to be written.
        Vorn::Axes a = value;
        parser.get(2);
        if (argc == 0) {
            Vorn::AxesHpb hpb;
            Vorn::Axes::toAxesHpb(a, hpb);
            Vorn::Matrix3x3 m;
            Vorn::Axes::toMatrix(a, m);
            parser.get(1);
            switch (number) {
            case 1:
                pushVector(parser, Vorn::Vector(hpb.m[0][0] * radToDeg, hpb.m[0][1] * radToDeg,
                                                hpb.m[0][2] * radToDeg));
                return true;
            case 2:
                pushVector(parser, vector3(hpb.m[1]));
                return true;
            // Members 3 to 5 are the rows of the full matrix, scales included; number 4 reads row
            // 1, which for identity axes is (0,1,0).
            case 3:
            case 4:
            case 5:
                pushVector(parser, vector3(m.m[number - 3]));
                return true;
            case 6:
            case 7:
            case 8:
                parser.put(hpb.m[0][number - 6] * radToDeg);
                return true;
            default:
                return false;
            }
        }
        // The argument is still on the stack, so transform is told to remove two entries: the
        // argument and the one beneath it. Number 10 selects the inverse direction.
        if (argc == 1 && (number == 9 || number == 10))
            return DtCoordSys::transform(parser, makeCoordSys(nullptr, &a), *parser.peek(0), number == 10, 2);
        return false;
    }
    case pf_multiply:
    case pf_divide: {
        Vorn::Axes a = value;
        const bool done = muldiv(a, *parser.peek(0), f == pf_divide);
        parser.get(1);
        if (!done) return false;
        pushAxes(parser, a);
        return true;
    }
    case pf_equal:
    case pf_notEqual: {
        Vorn::Axes r;
        if (!parser.peek(0)->get(r)) return false;
        const bool same = sameAxes(value, r);
        parser.get(1);
        parser.put(same == (f == pf_equal) ? 1.0 : 0.0);
        return true;
    }
    // The mirror of the vector's own "@" case: here the axes are on the left and the position on
    // the right, so <> @ (1,2,3) builds the same system as (1,2,3) @ <>.
    case pf_at: {
        Vorn::Vector position;
        const bool converted = parser.peek(0)->get(position);
        Vorn::Axes a = value;
        parser.get(1);
        if (!converted || position.len != 3) return false;
        pushCoordSys(parser, makeCoordSys(&position, &a));
        return true;
    }
    case pf_assign:
        return DtRoot::execute(parser, f);
    default:
        return false;
    }
}

// ---- coordinate systems ----

bool DtCoordSys::execute(Parser& parser, parser_func f) {
    switch (f) {
    case pf_add:
    case pf_subtract: {
        // The system itself moves (a variable's value moves with it); a bad
        // operand records its own message and the system is pushed unmoved.
        Vorn::Vector r;
        bool move = false;
        if (!parser.peek(0)->get(r))
            parser.throw_exec_error("Type mismatch");
        else if (r.len != 3)
            parser.throw_exec_error("3d vector required");
        else
            move = true;
        // The operand goes in either case and exactly one system is pushed, so the stack stays
        // balanced after a bad operand too. The call returns true even then; the recorded message
        // is what reports the error.
        parser.get(1);
        if (move)
            for (int i = 0; i < 3; ++i)
                value.position[i] += f == pf_add ? r.v[i] : -r.v[i];
        Vorn::CoordSys cs = value;
        pushCoordSys(parser, cs);
        return true;
    }
    // The left system is carried through the right one. The operand may be anything that converts
    // to a coordinate system, including bare axes or a 3-vector. Moving by (1,2,3) and then by
    // (1,0,0) gives (2,2,3)@.
    case pf_multiply:
    case pf_divide: {
        Vorn::CoordSys r;
        const bool converted = parser.peek(0)->get(r);
        parser.get(1);
        if (!converted) return false;
        if (f == pf_divide && !DtAxes::invertible(r.axes)) return false;
        Vorn::CoordSys cs = value;
        r.transform(cs, f == pf_divide ? 1 : 0);
        pushCoordSys(parser, cs);
        return true;
    }
    case pf_member: {
        const int64_t argc = parser.peekNumber(0);
        const int64_t number = parser.peekNumber(1);
        Vorn::CoordSys cs = value;
        parser.get(2);
        if (argc == 0 && number == 1) {
            parser.get(1);
            pushAxes(parser, cs.axes);
            return true;
        }
        // Two member numbers lead to the same position.
        if (argc == 0 && (number == 2 || number == 5)) {
            parser.get(1);
            pushVector(parser, vector3(cs.position));
            return true;
        }
        if (argc == 1 && (number == 3 || number == 4))
            return transform(parser, cs, *parser.peek(0), number == 4, 2);
        return false;
    }
    case pf_assign:
        return DtRoot::execute(parser, f);
    // Comparison has no case here, so "@ == @" ends in this branch and fails.
    default:
        return false;
    }
}

// ---- construction and conversion ----

DtVector::DtVector(double x) {
    value.v[0] = x;
    value.len = 1;
}

// Mind the overloads: DtVector(2) is a vector of two components, while DtVector(2.0) is the single
// number 2. A count of -1 becomes 0 and 7 becomes 4, which keeps the length within the storage.
DtVector::DtVector(int n) {
    value.len = n < 0 ? 0 : (n > 4 ? 4 : n);
}

bool DtVector::put(Parser* parser) {
    parser->putValue(*this);
    return true;
}

bool DtVector::get(Vorn::CoordSys& out) const {
    if (value.len != 3) {
        // The count of -1 marks the axes as invalid on failure; the rest of out is not written.
        out.axes.count = -1;
        return false;
    }
    out.clear();
    out.set(value);
    return true;
}

DtAxes::DtAxes() : DtData<Vorn::Axes>(Vorn::AxesHpb()) {}

DtAxes::DtAxes(Vorn::Vector const& x, Vorn::Vector const& y, Vorn::Vector const& z) {
    Vorn::Vector const* rows[3] = {&x, &y, &z};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            value.m[r][c] = rows[r]->v[c];
    // The count tells the forms apart: 3 means that the rows are a matrix, so it must be set
    // together with them.
    value.count = 3;
}

bool DtAxes::put(Parser* parser) {
    parser->putValue(*this);
    return true;
}

// This conversion cannot fail, which lets axes stand wherever a coordinate system is read, with
// position zero.
bool DtAxes::get(Vorn::CoordSys& out) const {
    out.clear();
    out.set(value);
    return true;
}

DtCoordSys::DtCoordSys() {
    value.clear();
}

bool DtCoordSys::put(Parser* parser) {
    parser->putValue(*this);
    return true;
}

bool DtVector::get(Parser&, t_string& out) const {
    text(value, out);
    return true;
}

bool DtAxes::get(Parser&, t_string& out) const {
    text(value, out);
    return true;
}

bool DtCoordSys::get(Parser&, t_string& out) const {
    text(value, out);
    return true;
}

// The angles are taken over as radians without conversion, unlike those of the angle-bracket
// operator, which arrive in degrees.
void DtAxes::setHpb(vec_hpb_scl const& hpb) {
    value = Vorn::AxesHpb(hpb.hpb.x, hpb.hpb.y, hpb.hpb.z, hpb.scl.x, hpb.scl.y, hpb.scl.z);
}

void DtAxes::setAxis(axis const& a) {
    for (int r = 0; r < 3; ++r) {
        value.m[r][0] = a.r[r].x;
        value.m[r][1] = a.r[r].y;
        value.m[r][2] = a.r[r].z;
    }
    value.count = 3;
}
