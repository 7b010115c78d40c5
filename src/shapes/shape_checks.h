// Checks of the values a shape is built from, for the commands that build shapes from script
// values. The shapes themselves take any values (meshes never hand them degenerate ones, and the
// ray tests stay cheap); a shape that could not be seen, or whose numbers are no numbers, is
// refused before it is made instead of vanishing or darkening the picture without a word.
//
// Each check returns null when the shape can be made, otherwise the reason, worded for the user.
#pragma once

#include "core/vec.h"

const char* sphereProblem(vec const& centre, float radius);
// The plane through the point facing along the normal.
const char* wallProblem(vec const& point, vec const& normal);
// Corners that are finite and span an area; the normal the triangle would take must be finite too.
const char* triangleProblem(vec const& a, vec const& b, vec const& c);
// A disc needs a direction for its normal and a radius other than 0 (its sign does not matter).
const char* circleProblem(vec const& centre, vec const& direction, float radius);
