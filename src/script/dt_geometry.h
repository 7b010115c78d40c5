// Geometric script values: vectors of one to four numbers, axes sets and
// coordinate systems, over the double-precision types of the core.
//
// Their text forms are expressions that rebuild the value: "(1,2,3)";
// "<>", "<90,0,0>", "<>*(2)", "<0,45,0>*(1,2,1)"; "(1,2,3)@<90,0,0>", "@".
// Script angles are degrees; stored angles are radians.
//
// Every operator follows the execute contract of script values: the left
// operand (the value itself) has been removed from the stack and the right
// operand is on top; an operation reads everything it needs before it pushes
// its one result, since the result is written where the operands lay.
//
// Operations that would invert singular axes (division by such axes or by a
// coordinate system holding them, "untransform" through them) fail as a type
// mismatch instead of spreading infinities and NaN into the scene.
#pragma once

#include "core/t_string.h"
#include "core/vec.h"
#include "script/datatype.h"

// Pushes a copy of the vector onto the parser's value stack.
void pushVector(Parser& parser, Vorn::Vector const& v);

class DtVector : public DtData<Vorn::Vector> {
public:
    DtVector() = default;
    explicit DtVector(Vorn::Vector const& v) : DtData<Vorn::Vector>(v) {}
    // Length 1 holding the number.
    explicit DtVector(double x);
    // n components of 0 (n clamped to 0..4).
    explicit DtVector(int n);

    using DtData<Vorn::Vector>::get;
    bool put(Parser* parser) override;
    bool execute(Parser& parser, parser_func f) override;
    long member(Parser const& parser, char const* name) override;
    // Only a vector of length 3: a cleared coordinate system at that position.
    bool get(Vorn::CoordSys& out) const override;
    bool get(Parser& parser, t_string& out) const override;
    datatype* allocCopy(DtAllocator*) const override { return new DtVector(value); }

    // Multiplies (or divides) the vector by a value: a number or a vector of
    // the same length (by components), axes (a 3-vector rotated by their
    // matrix or its inverse) or a coordinate system. False when the
    // combination is not defined.
    static bool muldiv(Vorn::Vector& v, datatype const& value, bool divide);
    static void text(Vorn::Vector const& v, t_string& out);
};

class DtAxes : public DtData<Vorn::Axes> {
public:
    // Heading-pitch-bank form with angles 0 and scales 1.
    DtAxes();
    explicit DtAxes(Vorn::Axes const& a) : DtData<Vorn::Axes>(a) {}
    // Matrix form whose rows are the first three components of the vectors.
    DtAxes(Vorn::Vector const& x, Vorn::Vector const& y, Vorn::Vector const& z);

    // Heading-pitch-bank form from single-precision angles and scales.
    void setHpb(vec_hpb_scl const& hpb);
    // Matrix form from a single-precision matrix.
    void setAxis(axis const& a);

    using DtData<Vorn::Axes>::get;
    bool put(Parser* parser) override;
    bool execute(Parser& parser, parser_func f) override;
    long member(Parser const& parser, char const* name) override;
    // A cleared coordinate system carrying these axes.
    bool get(Vorn::CoordSys& out) const override;
    bool get(Parser& parser, t_string& out) const override;
    datatype* allocCopy(DtAllocator*) const override { return new DtAxes(value); }

    // Composes the axes with axes (these first), or scales them by a number or
    // a 3-vector; false when the combination is not defined.
    static bool muldiv(Vorn::Axes& a, datatype const& value, bool divide);
    static void text(VornAxesCore const& a, t_string& out);
    // True when the matrix of the axes has a finite, non-zero determinant.
    static bool invertible(VornAxesCore const& a);
};

class DtCoordSys : public DtData<Vorn::CoordSys> {
public:
    // Position 0 and identity axes.
    DtCoordSys();
    explicit DtCoordSys(Vorn::CoordSys const& cs) : DtData<Vorn::CoordSys>(cs) {}

    using DtData<Vorn::CoordSys>::get;
    bool put(Parser* parser) override;
    bool execute(Parser& parser, parser_func f) override;
    long member(Parser const& parser, char const* name) override;
    bool get(Parser& parser, t_string& out) const override;
    datatype* allocCopy(DtAllocator*) const override { return new DtCoordSys(value); }

    // Pushes the value transformed by the coordinate system (inverse: from
    // its parent into it): a vector as a vector, anything convertible to a
    // coordinate system as a coordinate system. The value is read first, then
    // removeCount entries are removed and the result pushed. False, with
    // nothing removed, when the value is neither or the inverse is singular.
    static bool transform(Parser& parser, Vorn::CoordSys const& cs, datatype const& value, bool inverse,
                          long removeCount);
    static void text(Vorn::CoordSys const& cs, t_string& out);
};
