#include "shapes/fiber_pack.h"

#include <cstring>

fiber* FiberPack::alloc_fiber() {
    fiber* f = records_.alloc();
    if (f) std::memset(f, 0, sizeof(fiber));
    return f;
}

bool FiberPack::add_fiber(fiber* f) {
    if (!f) return false;
    fiber** slot = inserted_.alloc();
    if (!slot) return false;
    *slot = f;
    return true;
}

fiber* FiberPack::fiberAt(uint64_t index) const {
    if (index >= inserted_.getCount()) return nullptr;
    MultiAllocatorSmallBase::Pointer at;
    if (!inserted_.init_firstl(&at)) return nullptr;
    unsigned long step = static_cast<unsigned long>(index);
    fiber** slot = index ? inserted_.next(&at, &step) : inserted_.current(&at);
    return slot ? *slot : nullptr;
}
