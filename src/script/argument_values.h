// Checks and conversions the argument readers share.
#pragma once

#include <cstddef>

#include "core/vorn_geometry.h"

class SceneParserBase;
struct vec_hpb_scl_pos;

// Vector and colour arguments are checked where they are read: a component that is not a finite
// number, or that no single-precision float holds (the renderer keeps floats), is refused by the
// reader itself, so that no command can forget it and no NaN reaches a check written as a bare
// comparison. True when every valid component of v is finite as a float. Otherwise, while
// executing and without an earlier error, the statement fails with
// "<kind> (<components>) has a component that is not a finite number".
bool finiteArgument(SceneParserBase& p, Vorn::Vector const& v, const char* kind);

// A coordinate system read (got) as heading, pitch, bank, scales and position; axes that span no
// space are refused. Not got: "Type mismatch" and the cleared coordinate system.
// scaleRead, when given, receives the three scales as read, before they become floats (a scale past
// the float range is finite there).
vec_hpb_scl_pos placementOf(SceneParserBase& p, Vorn::CoordSys cs, bool got, double* scaleRead = nullptr);

// How many coordinate systems of the last section of them read on this thread came as a bare
// position, without an orientation (the identity axes stand in): a light that faces along its
// axes says so. The reader of the section sets it; the statement reads it right after.
size_t& placementsWithoutAxes();
