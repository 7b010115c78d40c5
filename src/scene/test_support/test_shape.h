// A shape for tests of the scene store and the commands that fill it: it hits nothing and
// records what its group does with it. Header-only so that it enters no library.
#pragma once

#include "shapes/shape.h"

class TestShape : public Shape {
public:
    void collide(OctTravers*) const override {}
    int id() const override { return 100; }
    int copySelfSize() const override { return 0; }
    void free() override { ++freed; }
    // Energy data of 16 bytes in the given arena, or none when energyData is off.
    intptr_t allocNrgExtras(MultiByteAllocator& a) const override {
        ++energyAsks;
        return energyData ? reinterpret_cast<intptr_t>(a.allocAligned(16, 8)) : 0;
    }

    int freed = 0;
    mutable int energyAsks = 0;
    bool energyData = true;
};
