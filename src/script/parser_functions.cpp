// Built-in functions of expressions, by code (the 0-based place of the name
// in the function keyword table). The arguments are on the stack, the first
// lowest, and for the functions with a variable count (codes 30 to 40) a
// control entry with the count lies on top. Each function removes its
// arguments (and the count) and pushes one result; a failed check sets the
// parser's message (the first one is kept) and empties the stack.
//
// The render clock, render-information texts and the sun direction come from
// higher subsystems through the parser services table.
#include <md5.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "core/number_text.h"
#include "core/prand.h"
#include "core/vec.h"
#include "script/dt_geometry.h"
#include "script/parser.h"
#include "script/parser_services.h"
#include "core/math_constants.h"

namespace {

using Vorn::degToRad;

// Pushed as the message both when there are no arguments and when their count and the first one's
// length fit no accepted form.
const char* const latLongMessage =
    "lat,long[,altitude] or (lat,long)[,altitude] or (lat,long,altitude) required";

// A number as a 32-bit integer toward zero; values outside the range (and
// NaN) give the smallest integer, as the processor's conversion does.
int32_t toInt32(double x) {
    // The bounds are exclusive and one past the 32-bit range, so -2147483648.5 still truncates to
    // a valid value. The test must come before the cast, because casting an out-of-range double is
    // undefined in C++; NaN fails both comparisons and takes the fallback.
    if (x > -2147483649.0 && x < 2147483648.0) return static_cast<int32_t>(x);
    return INT32_MIN;
}

// A number as an unsigned 64-bit integer toward zero; a negative number wraps
// around as its 64-bit two's complement; values outside both ranges (and NaN)
// give 2^63.
uint64_t toUInt64(double x) {
    if (x >= 0 && x < 18446744073709551616.0) return static_cast<uint64_t>(x);
    // A negative double goes through int64_t first, as a direct cast of -1 to an unsigned type is
    // undefined. This way -1 becomes 0xFFFFFFFFFFFFFFFF.
    if (x < 0 && x >= -9223372036854775808.0) return static_cast<uint64_t>(static_cast<int64_t>(x));
    return UINT64_C(0x8000000000000000);
}

// The number of arguments of a function with a variable count (the control
// entry on top), which is removed.
long takeCount(Parser& parser) {
    // The count has to be read before get(1) drops its entry; afterwards place 0 is the last real
    // argument. Callers must therefore take the count before they look at any argument.
    const int64_t n = parser.peekNumber(0);
    parser.get(1);
    return n < 0 ? 0 : static_cast<long>(n);
}

// Text of the value n places below the top; false (message set, stack
// emptied) when it has none.
bool textArgument(Parser& parser, long n, t_string& out, const char* failure) {
    // On success the value stays on the stack and the caller still has to remove it. Place 0 is
    // the top, so the last argument has the lowest place.
    if (parser.peek(n)->get(parser, out)) return true;
    parser.throw_exec_error(failure);
    return false;
}

Vorn::Vector fromVec(vec const& v) {
    return Vorn::Vector(v.x, v.y, v.z);
}

// Scales to unit length; a zero vector stays zero.
void normalizeInPlace(Vorn::Vector& v) {
    // The comparison is also false for a NaN length, so such a vector is left as it was rather
    // than divided.
    const double l = v.length();
    if (l > 0)
        for (int i = 0; i < v.validCount(); ++i)
            v.v[i] /= l;
}

// With no generator set the result is a plain 0, not an error.
void randFunction(Parser& parser) {
    parser.put(parser.random ? static_cast<double>(rand(parser.random)) : 0.0);
}

// The clock is asked only when there is a render context and a registered service. If either is
// missing, or the service returns false, the result is 0 seconds. The service reports
// milliseconds: 12345 gives 12.345.
void clockFunction(Parser& parser) {
    uint32_t ms = 0;
    const ParserServices& services = parserServices();
    if (parser.renderContext && services.renderClock && services.renderClock(parser.renderContext, &ms)) {
        parser.put(static_cast<double>(ms) * 0.001);
        return;
    }
    parser.put(0.0);
}

// Uses its own generator seeded from the current second, not parser.random. Two calls within the
// same second therefore return the same text, and the result does not disturb the sequence that
// rand() draws from.
void randStringFunction(Parser& parser) {
    const uint32_t now = static_cast<uint32_t>(static_cast<uint64_t>(time(nullptr)));
    prand_ctx generator;
    generator.initSplit(now % prand_seed_range);
    uint32_t value = 0;
    // Four draws are scaled to bytes and packed with the first one highest: bytes 1, 2, 3, 4 give
    // 0x01020304. The mask keeps each draw within its own eight bits.
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | (static_cast<uint32_t>(rand(&generator) * 256.0f) & 0xFF);
    // A 32-bit value has at most 7 digits in base 36, so the buffer leaves ample room.
    char digits[40];
    unsigned int room = sizeof(digits);
    size_t_2_modulo(value, digits, room, 0, 36);
    parser.put(digits);
}

// Pops one number, applies the function chosen by the code and pushes the result. An argument that
// is no number sets its message while it is popped, and executeFunction reports that through the
// message, so nothing is tested here.
bool numericFunction(Parser& parser, int code) {
    const double x = parser.getdouble();
    switch (code) {
    case 3:
        parser.put(cos(x));
        break;
    case 4: // sqr is the square root as well
    case 5:
        parser.put(sqrt(x));
        break;
    case 6:
        parser.put(tan(x));
        break;
    case 7:
        // The cotangent, written as tan(pi/2 - x) so that it needs no division: at x = pi/2 it is
        // tan(0) = 0.
        parser.put(tan(math::halfPiD - x));
        break;
    case 8:
        parser.put(exp(x));
        break;
    case 9:
        parser.put(log(x));
        break;
    case 10:
        parser.put(fabs(x));
        break;
    case 11:
        parser.put(atan(x));
        break;
    case 12:
        parser.put(asin(x));
        break;
    case 13:
        parser.put(acos(x));
        break;
    case 14:
        parser.put(floor(x));
        break;
    case 15:
        parser.put(ceil(x));
        break;
    case 16:
        // Truncates toward zero and does not round to the nearest integer: 2.7 gives 2 and -2.7
        // gives -2. Values beyond 32 bits, such as 1e20, give -2147483648.
        parser.put(static_cast<double>(toInt32(x)));
        break;
    case 17:
        parser.put(sin(x));
        break;
    // executeFunction passes only codes 3 to 18 here, so this branch is code 18: the number as
    // hexadecimal text. 255 gives "FF" and -1 gives sixteen F digits.
    default: {
        t_string text;
        text.uint_init(toUInt64(x), 0, 16);
        parser.put(text.c_str());
        break;
    }
    }
    return true;
}

// Accepts a vector or axes, trying the vector first. The value is copied into a local before
// get(1) removes it from the stack.
void normalizeFunction(Parser& parser) {
    datatype* value = parser.peek(0);
    Vorn::Vector v;
    if (value->get(v)) {
        parser.get(1);
        // A single number also reads as a vector of length 1. It is returned unchanged, so
        // normalize(2) is 2 and not 1.
        if (v.len == 1) {
            parser.put(v.v[0]);
            return;
        }
        normalizeInPlace(v);
        pushVector(parser, v);
        return;
    }
    Vorn::Axes axes;
    if (value->get(axes)) {
        parser.get(1);
        // Each axis is multiplied by the inverse of its own scale. Scales (2, 4, 8) get factors
        // (0.5, 0.25, 0.125) and end as 1; scales (2, 0, 1) get (0.5, 1, 1) and end as (1, 0, 1).
        double s[3];
        axes.getScale(s);
        // A zero scale cannot be undone: that axis keeps its (zero) scale.
        for (double& f : s)
            f = f != 0 ? 1.0 / f : 1.0;
        axes.scale(s[0], s[1], s[2]);
        parser.putValue(DtAxes(axes));
        return;
    }
    parser.throw_exec_error("Type mismatch");
}

void getEnvFunction(Parser& parser) {
    t_string name;
    if (!textArgument(parser, 0, name, "String required")) return;
    parser.get(1);
    ParserServices const& services = parserServices();
    // A hidden variable gives the same empty text as one that is not set, so a script cannot tell
    // the two apart. The service is asked before the environment is read.
    const bool hidden = services.environmentHidden && services.environmentHidden(name.c_str());
    const char* value = hidden ? nullptr : getenv(name.c_str());
    parser.put(value ? value : "");
}

// Hashes the text form of the argument, so a number works too: 12 is hashed as the two characters
// "12". The digest is pushed as 32 lowercase hexadecimal digits.
void md5Function(Parser& parser) {
    t_string text;
    if (!textArgument(parser, 0, text, "Stringable required")) return;
    parser.get(1);
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, reinterpret_cast<const uint8_t*>(text.c_str()), text.length());
    uint8_t digest[MD5_DIGEST_LENGTH];
    MD5Final(digest, &context);
    static const char hexDigits[] = "0123456789abcdef";
    char out[MD5_DIGEST_LENGTH * 2 + 1];
    for (int i = 0; i < MD5_DIGEST_LENGTH; ++i) {
        // The high half of each byte comes first, so byte 0xd4 is written as "d4".
        out[2 * i] = hexDigits[digest[i] >> 4];
        out[2 * i + 1] = hexDigits[digest[i] & 15];
    }
    out[MD5_DIGEST_LENGTH * 2] = 0;
    parser.put(out);
}

void formatStringFunction(Parser& parser) {
    t_string format;
    if (!textArgument(parser, 0, format, "String required")) return;
    parser.get(1);
    // Starts empty and is pushed whatever happens, so without a render context or a service the
    // result is an empty text and not an error.
    t_string out;
    const ParserServices& services = parserServices();
    if (parser.renderContext && services.formatRenderInfo)
        services.formatRenderInfo(parser.renderContext, format.c_str(), &out);
    parser.put(out.c_str());
}

// A failed check does not leave the function. Since the first message is kept, a length mismatch
// that merely follows from an unreadable argument does not hide its cause: dot('a', (1, 2))
// reports "Type mismatch".
void dotFunction(Parser& parser) {
    Vorn::Vector a, b;
    if (!parser.peek(0)->get(b)) parser.throw_exec_error("Type mismatch");
    if (!parser.peek(1)->get(a)) parser.throw_exec_error("Type mismatch");
    parser.get(2);
    if (a.len != b.len) parser.throw_exec_error("Vector lengths mismatch");
    double sum = 0;
    // Lengths are compared again because throw_exec_error returns to this code; unequal vectors
    // skip the loop and give 0.
    if (a.len == b.len)
        for (int i = 0; i < a.validCount(); ++i)
            sum += a.v[i] * b.v[i];
    parser.put(sum);
}

// The second argument lies on top and is checked first, so when both are wrong the message is
// about the second. Each must have exactly three components.
void crossFunction(Parser& parser) {
    Vorn::Vector a, b;
    if (!parser.peek(0)->get(b) || b.len != 3)
        parser.throw_exec_error("Second param can be a number or 3d vector");
    if (!parser.peek(1)->get(a))
        parser.throw_exec_error("First param must be a vector");
    else if (a.len != 3)
        parser.throw_exec_error("Vector of length 3 required");
    parser.get(2);
    // Single precision, as the renderer's own vectors compute it.
    const vec fa(static_cast<float>(a.v[0]), static_cast<float>(a.v[1]), static_cast<float>(a.v[2]));
    const vec fb(static_cast<float>(b.v[0]), static_cast<float>(b.v[1]), static_cast<float>(b.v[2]));
    pushVector(parser, fromVec(cross(fa, fb)));
}

// One Newton step on the reciprocal square root: r * (1.5 - 0.5 * l2 * r^2).
float reciprocalLength(float l2) {
    // l2 is a squared length and must be above zero: 0 would give an infinite r and then NaN. Both
    // callers test this first. For l2 = 4, r is 0.5 and the step's factor is 1.5 - 0.5 * 4 * 0.25
    // = 1, so r stays 0.5.
    float r = 1.0f / std::sqrt(l2);
    return r * (1.5f - 0.5f * l2 * (r * r));
}

// The second argument chooses the mode: a number is a roll in degrees, anything else must be an up
// vector of length 3. The first argument is the direction, which becomes the z axis and need not
// have unit length.
void axesLookAtFunction(Parser& parser) {
    datatype* second = parser.peek(0);
    double roll = 0;
    bool useRoll = second->get(roll);
    Vorn::Vector up;
    if (!useRoll) {
        if (!second->get(up))
            parser.throw_exec_error("Type mismatch");
        else if (up.len != 3)
            parser.throw_exec_error("Vector of length 3 required");
    }
    parser.get(1);
    Vorn::Vector d;
    if (!parser.peek(0)->get(d) || d.len != 3) parser.throw_exec_error("Vector of length 3 required");
    parser.get(1);
    const vec dir(static_cast<float>(d.v[0]), static_cast<float>(d.v[1]), static_cast<float>(d.v[2]));
    axis result;
    const float l2 = dot(dir, dir);
    if (useRoll) {
        lookataxis(dir, static_cast<float>(roll * degToRad), &result);
    } else if (!(l2 > 0.0f)) {
        // A zero direction has no orientation of its own.
        lookataxis(dir, 0.0f, &result);
    } else {
        // x is up cross direction and y is z cross x. For direction (0, 0, 2) and up (1, 0, 0), z
        // is (0, 0, 1), the cross product (0, -2, 0) scales to x = (0, -1, 0), and y is (1, 0, 0).
        const vec u(static_cast<float>(up.v[0]), static_cast<float>(up.v[1]), static_cast<float>(up.v[2]));
        const vec z = dir * reciprocalLength(l2);
        vec x = cross(u, dir);
        const float x2 = dot(x, x);
        // An up vector that is zero or parallel to the direction gives a zero cross product and no
        // x axis. The frame then comes from lookataxis with no roll, as scaling x would produce
        // NaN.
        if (x2 > 0.0f) {
            x = x * reciprocalLength(x2);
            result = axis(x, cross(z, x), z);
        } else {
            lookataxis(dir, 0.0f, &result);
        }
    }
    parser.putValue(DtAxes(fromVec(result.r[0]), fromVec(result.r[1]), fromVec(result.r[2])));
}

// The arguments are read from the top down: replacement, search text, then the text to change. All
// three are read before get(3) removes them together.
void replaceStringFunction(Parser& parser) {
    t_string replacement, search, text;
    textArgument(parser, 0, replacement, "Stringable required");
    textArgument(parser, 1, search, "Stringable required");
    textArgument(parser, 2, text, "Stringable required");
    parser.get(3);
    text.replace(search.c_str(), replacement.c_str());
    parser.put(text.c_str());
}

void sunDirFunction(Parser& parser) {
    // Each getdouble pops the top, so the arguments come off last to first. They must stay
    // separate statements in this order, as C++ does not fix the order in which the arguments of
    // one call are evaluated.
    const double timeZone = parser.getdouble();
    const double time = parser.getdouble();
    const double day = parser.getdouble();
    const double longitude = parser.getdouble();
    const double latitude = parser.getdouble();
    const ParserServices& services = parserServices();
    if (!services.sunDirection) {
        parser.throw_exec_error("Sun direction not available");
        return;
    }
    vec dir(0, 0, 0);
    services.sunDirection(static_cast<float>(latitude), static_cast<float>(longitude), toInt32(day),
                          static_cast<float>(time), toInt32(timeZone), &dir);
    // The script receives the opposite of the service's vector: (1, 2, 3) becomes (-1, -2, -3).
    pushVector(parser, fromVec(-dir));
}

// Two or more arguments must be numbers and are popped one by one. A single argument is read as a
// vector and its components are compared, so max((1, 5, 3)) is 5 and max(4) is 4. No arguments, or
// an empty vector, give 0.
void minMaxFunction(Parser& parser, bool isMax) {
    const long n = takeCount(parser);
    double best = 0;
    if (n >= 2) {
        for (long i = 0; i < n; ++i) {
            const double x = parser.getdouble();
            // The first value replaces the initial 0 unconditionally; otherwise min(3, 2) would
            // give 0.
            if (i == 0 || (isMax ? x > best : x < best)) best = x;
        }
    } else if (n == 1) {
        Vorn::Vector v;
        if (!parser.peek(0)->get(v)) parser.throw_exec_error("Type mismatch");
        parser.get(1);
        for (int i = 0; i < v.validCount(); ++i)
            if (i == 0 || (isMax ? v.v[i] > best : v.v[i] < best)) best = v.v[i];
    }
    parser.put(best);
}

void axesFunction(Parser& parser) {
    const long n = takeCount(parser);
    if (n != 2 && n != 3) {
        parser.throw_exec_error("Bad number of args");
        return;
    }
    Vorn::Vector third(0, 0, 0);
    bool thirdGiven = false;
    double length = 1;
    if (n == 3) {
        Vorn::Vector v;
        if (!parser.peek(0)->get(v)) {
            parser.throw_exec_error("Type mismatch");
        } else if (v.len == 3) {
            third = v;
            // Marks a third row that was given as a vector, so that it is used as it is, even when
            // it is (0, 0, 0), and not replaced by the cross product.
            thirdGiven = true;
        } else if (v.len == 1) {
            length = v.v[0];
        } else {
            parser.throw_exec_error("Number or vector of length 3 required");
        }
        // Once the optional third argument is gone, the two rows lie at places 0 and 1 for either
        // count.
        parser.get(1);
    }
    Vorn::Vector rows[2];
    for (int i = 0; i < 2; ++i) {
        Vorn::Vector& row = rows[1 - i]; // the second argument is on top
        if (!parser.peek(i)->get(row))
            parser.throw_exec_error("Type mismatch");
        else if (row.len != 3)
            parser.throw_exec_error("Vector of length 3 required");
    }
    parser.get(2);
    // Without a third row, z is the unit normal of the first two times the length. Rows (1, 0, 0)
    // and (0, 1, 0) with 2 give (0, 0, 2). A length of 0 leaves the initial zero vector.
    if (!thirdGiven && length != 0) {
        third.cross(rows[0], rows[1]);
        // Parallel rows give no third direction: it stays zero.
        normalizeInPlace(third);
        third *= length;
    }
    parser.putValue(DtAxes(rows[0], rows[1], third));
}

void eulerAxesFunction(Parser& parser, int code) {
    Vorn::Vector v;
    parser.getNArgsOrVector(v);
    // Also catches a failed read, which leaves a length other than 3; the more precise message set
    // by getNArgsOrVector is then the one kept.
    if (v.len != 3) {
        parser.throw_exec_error("Needed 3 numbers or 3d vector");
        return;
    }
    const double a = v.v[0] * degToRad, b = v.v[1] * degToRad, c = v.v[2] * degToRad;
    if (code == 35) {
        parser.putValue(DtAxes(Vorn::Axes(Vorn::AxesHpb(a, b, c))));
        return;
    }
    Vorn::Matrix3x3 m;
    if (code == 33)
        m.fromXYZ(a, b, c);
    else
        m.fromRPY(a, b, c);
    // The rows of the matrix become the x, y and z axes, in that order.
    parser.putValue(DtAxes(Vorn::Vector(m.m[0][0], m.m[0][1], m.m[0][2]),
                           Vorn::Vector(m.m[1][0], m.m[1][1], m.m[1][2]),
                           Vorn::Vector(m.m[2][0], m.m[2][1], m.m[2][2])));
}

void angleFunction(Parser& parser, int code) {
    // Factors to degrees, indexed by code - 36: radians, degrees, gradians, turns. 100 gradians
    // give 90 and half a turn gives 180. The order must match the function codes.
    static const double factors[4] = {57.29577951308232, 1, 0.9, 360};
    Vorn::Vector v;
    parser.getNArgsOrVector(v);
    v *= factors[code - 36];
    if (v.len == 1)
        parser.put(v.v[0]);
    else
        pushVector(parser, v);
}

void coordSysEnuFunction(Parser& parser) {
    const long n = takeCount(parser);
    double lat = 0, lon = 0, alt = 0;
    if (n <= 0) {
        parser.throw_exec_error(latLongMessage);
        return;
    }
    Vorn::Vector first;
    // The first argument is the deepest, at place n - 1. Its length decides which form was used:
    // separate numbers, a (lat, long) pair, or all three values in one vector.
    if (!parser.peek(n - 1)->get(first)) parser.throw_exec_error("Type mismatch");
    auto number = [&parser](long place, double& out) {
        if (!parser.peek(place)->get(out)) parser.throw_exec_error("Type mismatch");
    };
    if (first.len == 1 && (n == 2 || n == 3)) {
        lat = first.v[0];
        number(n - 2, lon);
        if (n == 3) number(0, alt);
    } else if (first.len == 2 && (n == 1 || n == 2)) {
        lat = first.v[0];
        lon = first.v[1];
        if (n == 2) number(0, alt);
    } else if (first.len == 3) {
        lat = first.v[0];
        lon = first.v[1];
        alt = first.v[2];
    } else {
        parser.throw_exec_error(latLongMessage);
    }
    // The arguments are removed together only now, because the places used above count from the
    // top of the full stack.
    parser.get(n);

    // Local east-north-up frame on the WGS-84 ellipsoid.
    const double a = 6378137, e2 = 0.006694379990141316, oneMinusE2 = 0.9933056200098587;
    // Latitude and longitude are taken in radians, unlike the angles of the axes functions, which
    // are in degrees.
    const double sl = sin(lat), cl = cos(lat), so = sin(lon), co = cos(lon);
    // Distance from the surface to the polar axis along the ellipsoid's normal; it equals a at the
    // equator, where sl is 0.
    const double nRadius = a / sqrt(1 - e2 * sl * sl);
    auto point = [&](double h, double* out) {
        out[0] = static_cast<float>((nRadius + h) * cl * co);
        out[1] = static_cast<float>((nRadius + h) * cl * so);
        out[2] = static_cast<float>((nRadius * oneMinusE2 + h) * sl);
    };
    double p[3], q[3];
    point(alt, p);
    // Up is the direction from p to a second point one equatorial radius higher. Points are
    // rounded to float, in steps of half a metre near 6.4 million, and the long distance keeps
    // that rounding negligible in the direction.
    point(alt + a, q);
    const double dx = q[0] - p[0], dy = q[1] - p[1], dz = q[2] - p[2];
    Vorn::Vector up(dx, dy, dz), east(0, 1, 0), north;
    normalizeInPlace(up);
    const double horizontal = dx * dx + dy * dy;
    // East is the horizontal part of up turned by 90 degrees, and north is a multiple of up cross
    // east. At latitude and longitude 0, up is (1, 0, 0), which gives east (0, 1, 0) and north (0,
    // 0, 1).
    if (horizontal > 0) {
        const double h = sqrt(horizontal);
        east = Vorn::Vector(-dy / h, dx / h, 0);
        north = Vorn::Vector(-dx * dz, -dy * dz, horizontal);
        normalizeInPlace(north);
    } else {
        // At a pole east is undefined: take +y and complete the frame.
        north.cross(up, east);
    }
    Vorn::CoordSys cs;
    cs.clear();
    cs.set(Vorn::Vector(p[0], p[1], p[2]));
    DtAxes axes(east, north, up);
    cs.set(axes.value);
    parser.putValue(DtCoordSys(cs));
}

} // namespace

void Parser::getNArgsOrVector(Vorn::Vector& out) {
    // Takes either one vector (or number) or up to four separate numbers. No arguments give a
    // vector of length 0, which is no error here; callers that need a certain length must check it
    // themselves.
    const long n = takeCount(*this);
    out = Vorn::Vector();
    if (n == 1) {
        if (!peek(0)->get(out)) {
            throw_exec_error("Type mismatch");
            out = Vorn::Vector();
        }
        get(1);
        return;
    }
    // Checked before n becomes the length and the loop's bound, so that no component past the
    // fourth is written.
    if (n > 4) {
        throw_exec_error("Bad number of args");
        return;
    }
    out.len = static_cast<int32_t>(n);
    // The last argument is on top, so the components are filled from the end to keep the order in
    // which they were written.
    for (long i = n - 1; i >= 0; --i)
        out.v[i] = getdouble();
}

bool Parser::executeFunction(parser_func f) {
    Parser& parser = *this;
    // The cases must agree with the places in the keyword table. Codes 3 to 18 share
    // numericFunction through the default branch, and 19 and 20 have no function here, so they end
    // in the error.
    const int code = static_cast<int>(f);
    switch (code) {
    case 0:
        randFunction(parser);
        break;
    case 1:
        clockFunction(parser);
        break;
    case 2:
        randStringFunction(parser);
        break;
    case 21:
        normalizeFunction(parser);
        break;
    case 22:
        getEnvFunction(parser);
        break;
    case 23:
        md5Function(parser);
        break;
    case 24:
        formatStringFunction(parser);
        break;
    case 25:
        dotFunction(parser);
        break;
    case 26:
        crossFunction(parser);
        break;
    case 27:
        axesLookAtFunction(parser);
        break;
    case 28:
        replaceStringFunction(parser);
        break;
    case 29:
        sunDirFunction(parser);
        break;
    case 30:
    case 31:
        minMaxFunction(parser, code == 31);
        break;
    case 32:
        axesFunction(parser);
        break;
    case 33:
    case 34:
    case 35:
        eulerAxesFunction(parser, code);
        break;
    case 36:
    case 37:
    case 38:
    case 39:
        angleFunction(parser, code);
        break;
    case 40:
        coordSysEnuFunction(parser);
        break;
    default:
        if (code >= 3 && code <= 18) {
            numericFunction(parser, code);
            break;
        }
        parser.throw_exec_error("Type mismatch");
        break;
    }
    // Success is judged by the message alone, so a failure inside any of the functions needs no
    // return value of its own. A message that was already set before the call also gives false.
    return message.isEmpty();
}
