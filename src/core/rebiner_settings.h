// The target layout of the scene serializer: byte order and the alignments of the basic types.
#pragma once

struct RebinerSettings {
    unsigned char byteOrder = 0; // 0: the machine's own order
    // Alignments of 16-bit, 32-bit and 64-bit values and of pointers.
    int align16 = 0, align32 = 0, align64 = 0, alignPointer = 0;

    void setNativeEndian() { byteOrder = 0; }
    void setNativeAlignment() {
        align16 = 2;
        align32 = 4;
        align64 = 8;
        alignPointer = 8;
    }
};
