// A growable byte buffer (not NUL-terminated).
#pragma once

class ResizableBuffer {
public:
    ResizableBuffer() : data(nullptr), capacity(0), size(0) {}
    ResizableBuffer(const ResizableBuffer&) = delete;
    ResizableBuffer& operator=(const ResizableBuffer&) = delete;
    ~ResizableBuffer() { freeBuffer(); }

    // Appends n bytes, doubling the capacity (from 16) as often as needed;
    // returns 1, or 0 when nothing was ever allocated and n is 0.
    int append(const void* bytes, unsigned long n);
    int append(char c) {
        if (size < capacity) {
            data[size++] = c;
            return 1;
        }
        return append(&c, 1);
    }
    // The bytes of a C string without its terminator.
    int appendString(const char* text);
    void freeBuffer();

    char* getData() const { return data; }
    unsigned long getSize() const { return size; }
    unsigned long getCapacity() const { return capacity; }
    // Empties the buffer and keeps its memory.
    void clear() { size = 0; }
    // Drops bytes from the end (a larger n changes nothing).
    void truncate(unsigned long n) {
        if (n < size) size = n;
    }

private:
    char* data;
    unsigned long capacity;
    unsigned long size;
};
