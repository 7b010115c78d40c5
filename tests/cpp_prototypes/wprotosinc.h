// What a host program provides before the generated prototypes: the argument types, the handle
// and the base of the prototype class.
#pragma once

#include <cstddef>

#include "wcmdsinc.h"

namespace Vorn {

struct Vector {};
struct Axes {};
struct CoordSys {};
struct VarLenDouble {};
struct VarLenVector {};
struct VarLenAxes {};
struct VarLenCoordSys {};
struct Symbol {
    void registerSymbol() {}
};
struct VarLenSymbol {};
struct MeshSymbol {};
struct BitmapSymbol {};
struct VertexMapSymbol {};

class ProtoBase {
public:
    CommandBuffer& buffer() { return buffer_; }

private:
    CommandBuffer buffer_;
};

typedef void* VornProtoHandle;

} // namespace Vorn
