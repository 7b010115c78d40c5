// The implementation side of the generated prototypes: composition of every argument type.
#pragma once

#include "wprotos.h"
#include "wcmds.h"

#ifdef VORN_PROTOS_FREE_FUNCTIONS
namespace Vorn {
// Adds nothing of its own; each instance composes into the buffer it inherits from ProtoBase.
class Protos : public ProtoBase {};
} // namespace Vorn
#endif

namespace Vorn {

// Gives keywords a type of their own, so overload resolution tells them from plain string
// arguments, which add no text.
struct CommandWord {
    // Borrowed, and must not be null, since it is appended to a std::string; VornCmd supplies a
    // literal.
    const char* word;
};
inline CommandBuffer& operator+(CommandBuffer& b, CommandWord w) {
    // No separator is added here, unlike addEnum, which puts a space first.
    b.text += w.word;
    return b;
}
// Returns the same buffer untouched, so a chain of + goes on past the argument.
inline CommandBuffer& operator+(CommandBuffer& b, const char*) {
    return b;
}
inline CommandBuffer& operator+(CommandBuffer& b, const wchar_t*) {
    return b;
}
// Int and float variables also arrive here, by implicit conversion.
inline CommandBuffer& operator+(CommandBuffer& b, double) {
    return b;
}
inline CommandBuffer& operator+(CommandBuffer& b, const Vector&) {
    return b;
}
inline CommandBuffer& operator+(CommandBuffer& b, const Axes&) {
    return b;
}
inline CommandBuffer& operator+(CommandBuffer& b, const CoordSys&) {
    return b;
}
inline CommandBuffer& operator+(CommandBuffer& b, const VarLenDouble&) {
    return b;
}
inline CommandBuffer& operator+(CommandBuffer& b, const VarLenVector&) {
    return b;
}
inline CommandBuffer& operator+(CommandBuffer& b, const VarLenAxes&) {
    return b;
}
inline CommandBuffer& operator+(CommandBuffer& b, const VarLenCoordSys&) {
    return b;
}
inline CommandBuffer& operator+(CommandBuffer& b, const Symbol&) {
    return b;
}
inline CommandBuffer& operator+(CommandBuffer& b, const VarLenSymbol&) {
    return b;
}
inline CommandBuffer& operator+(CommandBuffer& b, const MeshSymbol&) {
    return b;
}
inline CommandBuffer& operator+(CommandBuffer& b, const BitmapSymbol&) {
    return b;
}
inline CommandBuffer& operator+(CommandBuffer& b, const VertexMapSymbol&) {
    return b;
}

} // namespace Vorn

// The # operator keeps the word's spelling without expanding it as a macro: b + VornCmd(sphere) +
// 1.5 appends just "sphere".
#define VornCmd(word)                                                                                        \
    Vorn::CommandWord {                                                                                      \
#word                                                                                                \
    }
