// A stack of variable-sized objects copied into one growing byte buffer, with
// an element array that records where each object lies. Removing objects
// truncates the buffer; it never shrinks, so evaluation allocates only when a
// new high-water mark is reached.
//
// The buffer may move when it grows: objects kept in it must not point into
// it. Objects are copied bytewise when the buffer moves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

// E is the element type: two 64-bit fields, `first` (set to the object's
// offset for an object) and `kind`.
template <class E> class DynamicVarStackControl {
public:
    int32_t alignment = 8;
    char* buffer = nullptr;
    size_t capacity = 0; // bytes
    size_t used = 0;     // bytes
    E* elements = nullptr;
    size_t elementCapacity = 0;
    size_t count = 0;

    DynamicVarStackControl() = default;
    DynamicVarStackControl(const DynamicVarStackControl&) = delete;
    DynamicVarStackControl& operator=(const DynamicVarStackControl&) = delete;
    // The owner removes (and destroys) the objects first.
    ~DynamicVarStackControl() { release(); }

    void release() {
        delete[] buffer;
        delete[] elements;
        buffer = nullptr;
        elements = nullptr;
        capacity = used = elementCapacity = count = 0;
    }

    // Copies value (as class V) with room for extra bytes behind it; the
    // element gets the kind of the template and the object's offset. The value
    // may itself lie in the buffer (even in the room being reused): it is
    // copied out first. Returns the copy in the buffer.
    template <class V> V* put(E const& templ, V const& value, size_t extra) {
        static_assert(alignof(V) <= 8, "stack objects are aligned to 8 bytes");
        if (reinterpret_cast<const char*>(&value) >= buffer &&
            reinterpret_cast<const char*>(&value) < buffer + capacity) {
            V copyOut(value);
            return place(templ, copyOut, extra);
        }
        return place(templ, value, extra);
    }

    // Appends an element without an object (a control entry).
    void appendElement(E const& e) {
        if (count == elementCapacity) {
            size_t n = elementCapacity * 2 + 1;
            E* grown = new E[n];
            if (count) memcpy(static_cast<void*>(grown), elements, count * sizeof(E));
            delete[] elements;
            elements = grown;
            elementCapacity = n;
        }
        elements[count++] = e;
    }

    void* at(size_t offset) const { return buffer + offset; }

    // Room for an object of size bytes (rounded up to the alignment) at the
    // top, with its element (the kind of the template, the object's offset).
    // The buffer may move: pointers into it are stale afterwards.
    void* allocate(E const& templ, size_t size) {
        const size_t a = alignment > 0 ? static_cast<size_t>(alignment) : 8;
        size = (size + a - 1) / a * a;
        if (used + size > capacity) {
            size_t n = capacity;
            while (used + size > n)
                n = n * 2 + 1;
            char* grown = new char[n];
            if (used) memcpy(grown, buffer, used);
            delete[] buffer;
            buffer = grown;
            capacity = n;
        }
        E e = templ;
        e.first = static_cast<int64_t>(used);
        appendElement(e);
        void* room = buffer + used;
        used += size;
        return room;
    }

private:
    template <class V> V* place(E const& templ, V const& value, size_t extra) {
        return new (allocate(templ, sizeof(V) + extra)) V(value);
    }
};
