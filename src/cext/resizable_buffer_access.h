// The few operations the line and string readers need of a ResizableBuffer.
#pragma once

#include "core/resizable_buffer.h"

inline void rbClear(ResizableBuffer& rb) {
    rb.clear();
}
inline int rbAppend(ResizableBuffer& rb, char c) {
    return rb.append(c);
}
inline unsigned long rbSize(ResizableBuffer const& rb) {
    return rb.getSize();
}
inline char const* rbData(ResizableBuffer const& rb) {
    return rb.getData();
}
inline void rbSetSize(ResizableBuffer& rb, unsigned long size) {
    rb.truncate(size);
}
