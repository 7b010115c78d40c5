#include "script/dt_geometry.h"

#include "script/parser.h"

DtVector::DtVector(double x) {
    value.v[0] = x;
    value.len = 1;
}

DtVector::DtVector(int n) {
    value.len = n < 0 ? 0 : (n > 4 ? 4 : n);
}

bool DtVector::put(Parser* parser) {
    parser->putValue(*this);
    return true;
}

bool DtVector::get(Vorn::CoordSys& out) const {
    if (value.len != 3) {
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
    value.count = 3;
}

bool DtAxes::put(Parser* parser) {
    parser->putValue(*this);
    return true;
}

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
