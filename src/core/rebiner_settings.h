// The target layout of the scene serializer: address size, the alignments of the basic types,
// how vectors are laid out, and the byte order. A new serializer starts from the machine's own
// byte order and alignments and the plain vector layout (three words on a 4-byte boundary).
#pragma once

#include <cstdint>

struct RebinerSettings {
    int32_t addressSize = 8;     // bytes of an address or unsigned 64-bit value
    int32_t align16 = 2;         // 16-bit values
    int32_t align32 = 4;         // 32-bit values
    int32_t align64 = 8;         // the cube of an octree element
    int32_t alignPointer = 8;    // address fields
    int32_t startAlign = 1;      // every record starts with this alignment
    int32_t vecWords = 3;        // 32-bit words of a vector (beyond 3 repeat z)
    int32_t alignFloat = 4;      // vectors and octree cubes
    int32_t alignRaw = 8;        // raw 8-byte values and the start of a shape list
    unsigned char byteOrder = 0; // 1: most significant byte first
    unsigned char extraFlag = 1;

    void setNativeEndian() {
        const uint16_t probe = 1;
        byteOrder = *reinterpret_cast<unsigned char const*>(&probe) == 1 ? 0 : 1;
    }
    void setNativeAlignment() {
        align16 = 2;
        align32 = 4;
        align64 = 8;
        alignPointer = 8;
    }
    // The layout a compute device reads: every vector as four words on a 16-byte boundary.
    void setDeviceLayout() {
        addressSize = 8;
        setNativeAlignment();
        startAlign = 1;
        vecWords = 4;
        alignFloat = 16;
        alignRaw = 8;
        extraFlag = 1;
    }
    bool operator==(RebinerSettings const& o) const {
        return addressSize == o.addressSize && align16 == o.align16 && align32 == o.align32 &&
               align64 == o.align64 && alignPointer == o.alignPointer && startAlign == o.startAlign &&
               vecWords == o.vecWords && alignFloat == o.alignFloat && alignRaw == o.alignRaw &&
               byteOrder == o.byteOrder && extraFlag == o.extraFlag;
    }
};
