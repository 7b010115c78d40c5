// Geometric script values: vectors of one to four numbers, axes sets and
// coordinate systems, over the double-precision types of the core.
//
// Only construction, copying and conversion are here so far; their
// operators, members and text forms are not built yet (every operator fails
// as a type mismatch and the values have no text form).
#pragma once

#include "script/datatype.h"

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
    // Only a vector of length 3: a cleared coordinate system at that position.
    bool get(Vorn::CoordSys& out) const override;
    datatype* allocCopy(DtAllocator*) const override { return new DtVector(value); }
};

class DtAxes : public DtData<Vorn::Axes> {
public:
    // Heading-pitch-bank form with angles 0 and scales 1.
    DtAxes();
    explicit DtAxes(Vorn::Axes const& a) : DtData<Vorn::Axes>(a) {}
    // Matrix form whose rows are the first three components of the vectors.
    DtAxes(Vorn::Vector const& x, Vorn::Vector const& y, Vorn::Vector const& z);

    using DtData<Vorn::Axes>::get;
    bool put(Parser* parser) override;
    // A cleared coordinate system carrying these axes.
    bool get(Vorn::CoordSys& out) const override;
    datatype* allocCopy(DtAllocator*) const override { return new DtAxes(value); }
};

class DtCoordSys : public DtData<Vorn::CoordSys> {
public:
    // Position 0 and identity axes.
    DtCoordSys();
    explicit DtCoordSys(Vorn::CoordSys const& cs) : DtData<Vorn::CoordSys>(cs) {}

    using DtData<Vorn::CoordSys>::get;
    bool put(Parser* parser) override;
    datatype* allocCopy(DtAllocator*) const override { return new DtCoordSys(value); }
};
