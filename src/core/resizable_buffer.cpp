// Appending bytes and strings to the growable byte buffer, and freeing it.
#include "core/resizable_buffer.h"

#include <cstring>

// The bytes must not lie in this buffer, because growing frees the old block before they are
// copied.
int ResizableBuffer::append(const void* bytes, unsigned long n) {
    if (n == 0) return data ? 1 : 0;
    // Since size never exceeds capacity, this subtraction cannot wrap, whereas size + n could.
    if (n > capacity - size) {
        unsigned long need = size + n;
        if (need < size) return 0; // the size cannot be represented
        unsigned long cap = capacity ? capacity : 16;
        // With capacity 16 and need 40, cap goes 16, 32, 64. Giving up here leaves the buffer
        // unchanged.
        while (cap < need) {
            if (cap > ~0UL / 2) return 0;
            cap *= 2;
        }
        char* d = new char[cap];
        if (size) std::memcpy(d, data, size);
        delete[] data;
        data = d;
        capacity = cap;
    }
    std::memcpy(data + size, bytes, n);
    size += n;
    return 1;
}

int ResizableBuffer::appendString(const char* text) {
    if (!text) return data ? 1 : 0;
    return append(text, std::strlen(text));
}

void ResizableBuffer::freeBuffer() {
    delete[] data;
    data = nullptr;
    capacity = size = 0;
}
