// Text forms of boxes and colours: a box prints as ([x0 x1],[y0 y1],[z0 z1]),
// a box with a time span adds ,[t0 t1] before the closing bracket, and a colour
// appended to a text gives (r,g,b).
#pragma once

#include <type_traits>

#include "core/cube.h"
#include "core/rgb.h"
#include "core/t_string.h"

class PGTextStream;

// Writes "lx ux],[ly uy],[lz uz" of a box: the three ranges inside the brackets
// of both box forms.
template <class Stream> void writeCubeRanges(Stream& s, Cube const& c) {
    s << c.lower.x;
    s << " ";
    s << c.upper.x;
    s << "],[";
    s << c.lower.y;
    s << " ";
    s << c.upper.y;
    s << "],[";
    s << c.lower.z;
    s << " ";
    s << c.upper.z;
}

// Writes the bracket form of a box on any stream that takes text and floats
// with <<; the floats keep the stream's own float format.
template <class Stream> Stream& writeCubeText(Stream& s, Cube const& c) {
    s << "([";
    writeCubeRanges(s, c);
    s << "])";
    return s;
}

// The same with the time range as a fourth pair.
template <class Stream> Stream& writeCubeText(Stream& s, CubeTime const& c) {
    s << "([";
    writeCubeRanges(s, c);
    s << "],[";
    s << c.timeStart();
    s << " ";
    s << c.timeEnd();
    s << "])";
    return s;
}

// The text-stream forms. The text stream lives in the platform layer above this
// library, so these are instantiated where it is complete.
template <class S, std::enable_if_t<std::is_same<S, PGTextStream>::value, int> = 0>
S& operator<<(S& s, Cube const& c) {
    return writeCubeText(s, c);
}

template <class S, std::enable_if_t<std::is_same<S, PGTextStream>::value, int> = 0>
S& operator<<(S& s, CubeTime const& c) {
    return writeCubeText(s, c);
}

// The left text followed by the box, numbers with at most 5 decimals.
t_string operator+(t_string const& left, Cube const& c);
// The left text followed by (r,g,b), numbers with at most 5 decimals.
t_string operator+(t_string const& left, rgb const& c);
