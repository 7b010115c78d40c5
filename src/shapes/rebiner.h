// The relocating serializer: flattens a graph of objects linked by pointers (the octree, its
// elements, its lists and the shapes they name) into one position-independent byte image in a
// chosen byte order and alignment, which the compute engines upload and walk with their own code.
//
// Every writable type has a serialize routine that queues its fields in order. The same routine
// serves two passes: counting measures every record and places it in the image (depth first, each
// record before the records it points to, children in field order), writing emits the records in
// that same order in one sequential sweep. A routine is run twice per object and pass: once inside
// its record (the fields), once between records (a queued child with recurse set is placed or
// written there, before the next field's child).
//
// Declared with the shapes, because every shape has a serialize routine (shape.h) and the shapes
// sit below the scene; its code is with the scene (scene/rebiner.cpp), because the writers and
// the octree's own records need the octree, which the shapes may not include.
#pragma once

#include "core/cube.h"
#include "core/multi_allocator.h"
#include "core/rebiner_settings.h"
#include "core/vec.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

class Shape;
struct OctElement;
struct OctreeBase;

// One registered object: where its record lies in the image and where its shape list lies in
// the record.
struct SerPairState {
    uint64_t offset;    // 0 for an object of size 0
    void const* object; // the object's address
    uint8_t written;
    int64_t listPos; // -1 when it has none
};

// Object address to record: 256 buckets by (address >> 2), each an array sorted by address.
template <class T> class SerIdResolver {
public:
    enum { bits = 8, shift = 2 };
    SerIdResolver() = default;
    SerIdResolver(SerIdResolver const&) = delete;
    SerIdResolver& operator=(SerIdResolver const&) = delete;
    ~SerIdResolver() { freeAll(); }

    // Drops every bucket (the records belong to their allocator).
    void init() { freeAll(); }
    // Stores the object's address in the record and files it; false without memory.
    bool addpair(void const* object, T* record) {
        record->object = object;
        Bucket& b = buckets[index(object)];
        if (b.count == b.capacity) {
            size_t cap = b.capacity ? size_t(b.capacity) * 2 : 2;
            T** grown = static_cast<T**>(std::realloc(b.items, cap * sizeof(T*)));
            if (!grown) return false;
            b.items = grown;
            b.capacity = uint32_t(cap);
        }
        uint32_t at = lowerBound(b, object);
        std::memmove(b.items + at + 1, b.items + at, (b.count - at) * sizeof(T*));
        b.items[at] = record;
        b.count++;
        return true;
    }
    T* find(void const* object) const {
        Bucket const& b = buckets[index(object)];
        uint32_t at = lowerBound(b, object);
        return at < b.count && b.items[at]->object == object ? b.items[at] : nullptr;
    }

private:
    struct Bucket {
        T** items = nullptr;
        uint32_t count = 0, capacity = 0;
    };
    static size_t index(void const* p) {
        return (reinterpret_cast<uintptr_t>(p) >> shift) & ((1u << bits) - 1);
    }
    static uint32_t lowerBound(Bucket const& b, void const* object) {
        uint32_t lo = 0, hi = b.count;
        while (lo < hi) {
            uint32_t mid = (lo + hi) / 2;
            if (reinterpret_cast<uintptr_t>(b.items[mid]->object) < reinterpret_cast<uintptr_t>(object))
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }
    void freeAll() {
        for (Bucket& b : buckets) {
            std::free(b.items);
            b = Bucket();
        }
    }
    Bucket buckets[1 << bits];
};

// The root of a compute-engine image: the scene's octree.
struct wl_scene {
    OctreeBase const* octree;
};
// A null-terminated shape list written as its own record (the octree's static list).
struct oct_list_pointer {
    Shape* shape;
};

class Rebiner {
public:
    enum : int32_t {
        errorShape = 2,   // a shape that cannot be written
        errorListPos = 4, // an element's list position was unknown
        errorUnplaced = 8 // an address names an object the counting pass did not place, or the
                          // writing ran past the image it was given
    };

    Rebiner();
    virtual ~Rebiner() = default;
    Rebiner(Rebiner const&) = delete;
    Rebiner& operator=(Rebiner const&) = delete;

    virtual void out(unsigned char byte);
    // Rounds the allocation end up to the alignment, returns it and moves the end past size.
    virtual uint64_t allocOffset(uint64_t size, uint64_t alignment);
    virtual uint64_t currentOffset();
    // The address written for an image offset: base + offset, or (base -1) the distance from the
    // field being written to the target with the top bit of an address set.
    virtual uint64_t offsetToAdress(uint64_t offset);

    // ---- scalar writers (each aligns first)
    void queue(short v);
    void queue(int v);
    void queue(unsigned long v);
    void queue(void* raw);
    void queue(vec const& v);
    void queueByte(unsigned char v);
    // A cube of eight words at the float alignment (tree boxes) or the element-cube alignment.
    void queueCube(CubeTime const& c, int32_t alignment);

    // ---- object writers
    // Counting between records: places the object (and, through its routine, its children).
    // Counting inside a record: an address field. Writing between records: writes the record.
    // Writing inside a record: the address of the object's record (0 for null).
    template <class T> void queue(T const* object, bool recurse) {
        if (!advance) {
            if (!recurse) return;
            if (emit)
                transformObject(object);
            else
                preprocessObject(object);
            return;
        }
        if (!object || !emit) {
            queue(static_cast<unsigned long>(0));
            return;
        }
        SerPairState const* st = records.find(object);
        align(settings.alignPointer);
        if (!st) {
            status |= errorUnplaced;
            queue(static_cast<unsigned long>(0));
            return;
        }
        queue(static_cast<unsigned long>(offsetToAdress(st->offset)));
    }
    template <class T> void preprocessObject(T const* object);
    template <class T> SerPairState* transformObject(T const* object);

    // An element's shape list starts here: aligns to the list alignment and, while counting,
    // records where in the record it lies.
    void markList();
    // The list position the counting pass found for the record being written (-1 unknown).
    int64_t currentListPos() const { return current ? current->listPos : -1; }

    // ---- drivers
    // Counts the image of a root object: its size, or 0 when nothing was placed (check status).
    template <class T> uint64_t count(T const* root) {
        emit = advance = 0;
        queue(root, true);
        return currentOffset();
    }
    // Writes the counted image into a buffer of that size, addresses relative to base (-1 for
    // distances from each field).
    template <class T> bool write(T const* root, unsigned char* image, uint64_t size, int64_t base) {
        imagePos = 0;
        allocEnd = 0;
        addressBase = base;
        cursor = image;
        cursorEnd = image + size;
        emit = 1;
        advance = 0;
        emitted = 0;
        transformObject(root);
        // The image ends with the last record; anything short of it is a fault of the routines.
        if (emitted != size) status |= errorUnplaced;
        emit = 0;
        cursor = cursorEnd = nullptr;
        return status == 0;
    }
    uint64_t registered() const { return registeredCount; }
    void reset();

    int32_t status = 0; // error code, 0 for none
    RebinerSettings settings;
    uint64_t imagePos = 0;   // image position of the record being written
    uint64_t recordSize = 0; // its size so far
    uint64_t allocEnd = 0;
    SerIdResolver<SerPairState> records;
    int64_t addressBase = 0;
    unsigned char* cursor = nullptr;
    unsigned char* cursorEnd = nullptr;
    SerPairState* current = nullptr;
    int64_t listPos = -1;
    int32_t largestAlign = 1;
    uint8_t emit = 0;
    uint8_t advance = 0;

protected:
    static int bitsOf(float f);
    void align(int32_t a);
    void putByte(unsigned char b) {
        if (emit && advance) out(b);
        if (advance) recordSize++;
    }
    SerPairState* newRecord(void const* object, uint64_t offset, int64_t list);

    MultiAllocator<SerPairState> allocator{8192, 32, 0};
    uint64_t registeredCount = 0;
    uint64_t emitted = 0; // bytes written into the image so far
};

// The serializer of compute-engine images.
class RebinerGpu : public Rebiner {
public:
    void queuegpu(CubeTime const& c) { queueCube(c, settings.alignFloat); }
};

// The serialize routines of the types written here; shapes write themselves (Shape::serialize).
void serializeRecord(Rebiner* r, wl_scene const* s);
void serializeRecord(Rebiner* r, OctreeBase const* t);
void serializeRecord(Rebiner* r, oct_list_pointer const* l);
void serializeRecord(Rebiner* r, OctElement const* e);
void serializeRecord(Rebiner* r, Shape const* s);

// The scalar writers are inline: shapes write their records through them.
inline void Rebiner::align(int32_t a) {
    if (a < 1) a = 1;
    if (a > largestAlign) largestAlign = a;
    if (!advance) return;
    while (recordSize % uint64_t(a))
        putByte(0);
}

inline void Rebiner::queueByte(unsigned char v) {
    putByte(v);
}

inline void Rebiner::queue(short v) {
    align(settings.align16);
    unsigned char hi = static_cast<unsigned char>(uint16_t(v) >> 8), lo = static_cast<unsigned char>(v);
    if (settings.byteOrder) {
        putByte(hi);
        putByte(lo);
    } else {
        putByte(lo);
        putByte(hi);
    }
}

inline void Rebiner::queue(int v) {
    align(settings.align32);
    short hi = short(uint32_t(v) >> 16), lo = short(uint32_t(v) & 0xffff);
    if (settings.byteOrder) {
        queue(hi);
        queue(lo);
    } else {
        queue(lo);
        queue(hi);
    }
}

inline void Rebiner::queue(unsigned long v) {
    align(settings.alignPointer);
    int size = settings.addressSize > 0 ? settings.addressSize : 0;
    int m = size < 8 ? size : 8;
    uint64_t u = uint64_t(v);
    if (settings.byteOrder) {
        for (int i = m; i < size; i++)
            putByte(0);
        for (int i = m - 1; i >= 0; i--)
            putByte(static_cast<unsigned char>(u >> (8 * i)));
    } else {
        for (int i = 0; i < m; i++)
            putByte(static_cast<unsigned char>(u >> (8 * i)));
        for (int i = m; i < size; i++)
            putByte(0);
    }
}

inline void Rebiner::queue(void* raw) {
    align(settings.alignRaw);
    unsigned char b[sizeof(void*)];
    std::memcpy(b, &raw, sizeof(b));
    for (unsigned char c : b)
        putByte(c);
}

inline int Rebiner::bitsOf(float f) {
    int32_t w;
    std::memcpy(&w, &f, sizeof(w));
    return w;
}

inline void Rebiner::queue(vec const& v) {
    align(settings.alignFloat);
    queue(bitsOf(v.x));
    queue(bitsOf(v.y));
    for (int i = 2; i < settings.vecWords; i++)
        queue(bitsOf(v.z));
}

template <class T> void Rebiner::preprocessObject(T const* object) {
    if (!object || records.find(object)) return;
    advance = 1;
    recordSize = 0;
    largestAlign = settings.startAlign;
    listPos = -1;
    serializeRecord(this, object);
    align(largestAlign);
    advance = 0;
    uint64_t size = recordSize;
    SerPairState* st = newRecord(object, size ? allocOffset(size, uint64_t(largestAlign)) : 0, listPos);
    if (!st || size == 0) return;
    SerPairState* previous = current;
    current = st;
    serializeRecord(this, object);
    current = previous;
}

template <class T> SerPairState* Rebiner::transformObject(T const* object) {
    if (!object) return nullptr;
    SerPairState* st = records.find(object);
    if (!st) {
        status |= errorUnplaced;
        return nullptr;
    }
    if (st->written) return st;
    if (emit)
        while (emitted < st->offset && !(status & errorUnplaced))
            out(0);
    SerPairState* previous = current;
    advance = 1;
    imagePos = st->offset;
    recordSize = 0;
    largestAlign = settings.startAlign;
    listPos = -1;
    current = st;
    serializeRecord(this, object);
    current = previous;
    align(largestAlign);
    imagePos += recordSize;
    recordSize = 0;
    st->written = 1;
    advance = 0;
    serializeRecord(this, object);
    return st;
}
