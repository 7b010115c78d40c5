// Streams over memory: the growable block of bytes and the text stream whose numbers are text.
#include "cext/cext_ram.h"

#include <cstring>

#include "core/s2n.h"

cext_ram::cext_ram(void* d, unsigned long size)
    : data(static_cast<unsigned char*>(d)), dataLength(d ? size : 0), capacity(d ? size : 0) {}

cext_ram::~cext_ram() {
    if (owned) delete[] data;
}

bool cext_ram::ok() {
    return data && okFlag;
}

uint64_t cext_ram::readBytes(void* p, unsigned long n) {
    if (!data || position >= dataLength) return 0;
    uint64_t count = dataLength - position;
    if (n < count) count = n;
    std::memcpy(p, data + position, count);
    position += count;
    return count;
}

uint64_t cext_ram::writeBytes(void const* p, unsigned long n) {
    if (n > ~0ULL / 4 - position) return 0; // no capacity could hold it
    if (position + n >= capacity) {
        uint64_t newCapacity = capacity;
        while (position + n >= newCapacity)
            newCapacity = 2 * newCapacity + 2;
        unsigned char* grown = new unsigned char[newCapacity];
        if (data && dataLength) std::memcpy(grown, data, dataLength);
        if (owned) delete[] data;
        data = grown;
        owned = 1;
        capacity = newCapacity;
    }
    if (!ok()) return 0;
    std::memcpy(data + position, p, n);
    position += n;
    if (position > dataLength) dataLength = position;
    return n;
}

// Positions stay within the data, so a read after any seek never leaves the buffer.
int cext_ram::seek(unsigned long target) {
    position = target < dataLength ? target : dataLength;
    return 1;
}

int cext_ram::seek(long long offset, int whence) {
    long long target = 0;
    long long length = static_cast<long long>(dataLength);
    switch (whence) {
    case 0:
        target = offset;
        break;
    case 1:
        target = static_cast<long long>(position) + offset;
        break;
    case 2:
        target = length - offset > 0 ? length - offset : 0;
        break;
    default:
        target = 0;
        break;
    }
    if (target < 0) target = 0;
    return seek(static_cast<unsigned long>(target));
}

uint64_t cext_ram::tell() {
    return position;
}

uint64_t cext_ram::length() {
    return dataLength;
}

cext_text_string::cext_text_string(char const* text)
    : cext_text_filter<cext_string>(const_cast<char*>(text), text ? s2n_strlen(text) : 0) {}

uint64_t cext_text_string::writeBytes(void const* p, unsigned long n) {
    // The text belongs to the caller and may be constant: take a copy before the first write.
    if (!owned && data) {
        unsigned char* copy = new unsigned char[dataLength + 1];
        std::memcpy(copy, data, dataLength);
        copy[dataLength] = 0;
        data = copy;
        capacity = dataLength + 1;
        owned = 1;
    }
    return cext_text_filter<cext_string>::writeBytes(p, n);
}
