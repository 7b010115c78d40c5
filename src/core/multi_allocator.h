// Frame (arena) allocators: aligned units handed out from frames whose size
// doubles up to a maximum; only whole frames are ever freed.
#pragma once

#include <cstdint>
#include <new>

// Receives the size of each memory area an object reports.
class mr_size_reporter {
public:
    virtual void report(const void* address, unsigned long bytes, int flag) = 0;
    virtual ~mr_size_reporter() {}
};

// Adds up the reported sizes.
class mr_size_counter : public mr_size_reporter {
public:
    unsigned long total = 0;
    void report(const void*, unsigned long bytes, int) override { total += bytes; }
};

// One frame: capacity and used in units of unitSize bytes, starting at base.
class MAFrameBase {
public:
    unsigned long capacity = 0;
    unsigned long used = 0;
    MAFrameBase* prev = nullptr;
    MAFrameBase* next = nullptr;
    char* base = nullptr;
    int unitSize = 1;
    virtual ~MAFrameBase() {}
};

// A frame of n elements of T, created with array new (each element
// value-initialised, so plain records start zeroed) and destroyed with it.
template <class T> class MAFrameType_variable : public MAFrameBase {
public:
    explicit MAFrameType_variable(unsigned long n) {
        T* e = new (std::nothrow) T[n]();
        if (!e) return;
        base = reinterpret_cast<char*>(e);
        capacity = n;
        unitSize = static_cast<int>(sizeof(T));
    }
    ~MAFrameType_variable() override { delete[] reinterpret_cast<T*>(base); }
    T* elements() const { return reinterpret_cast<T*>(base); }
};

class MultiAllocatorSmallBase {
public:
    // Iteration cursor: an element index within a frame.
    struct Pointer {
        unsigned long index = 0;
        MAFrameBase* frame = nullptr;
    };

    // Sizes are in units; a first size of 0 starts at the maximum. The
    // alignment is at least 8.
    MultiAllocatorSmallBase(int maxSize, int firstSize, int alignment);
    MultiAllocatorSmallBase(const MultiAllocatorSmallBase&) = delete;
    MultiAllocatorSmallBase& operator=(const MultiAllocatorSmallBase&) = delete;
    virtual ~MultiAllocatorSmallBase();

    // Makes a frame of n units, or null when there is no memory.
    virtual MAFrameBase* allocFrameOfType(unsigned long n) = 0;

    // n units at an address aligned to the alignment (the allocator's own when
    // 0 or less); null when no frame can be had.
    void* allocAligned(unsigned long n, int alignment) {
        MAFrameBase* f = current;
        if (f && alignment > 0 && (alignment & (alignment - 1)) == 0) {
            uintptr_t pos = reinterpret_cast<uintptr_t>(f->base) + f->used * f->unitSize;
            uintptr_t pad = (0 - pos) & uintptr_t(alignment - 1);
            if ((f->unitSize == 1 || pad == 0) && f->used + n + pad < f->capacity &&
                n < f->capacity) { // the last test keeps the sum from wrapping
                f->used += n + pad;
                count += n + pad;
                return reinterpret_cast<void*>(pos + pad);
            }
        }
        return allocSlow(n, alignment);
    }

    // Deletes every frame; the next allocation starts again at the first size.
    void free();
    // Drops the frame list without deleting the frames (their ownership moved).
    void forget();

    // Bytes handed out (used units times unit size) over all frames.
    unsigned long memUsage() const;
    void memReport(mr_size_reporter& reporter) const;

    bool init_firstl(Pointer* p) const;
    void* currentl(const Pointer* p) const;
    // Advances by *step (1 when null); crossing into later frames, *step is
    // overwritten with the remainder still to go. Null at the end.
    void* nextl(Pointer* p, unsigned long* step = nullptr) const;

    uint64_t getCount() const { return count; }
    int getAlignment() const { return alignment; }
    MAFrameBase* firstFrame() const { return list; }

    // The frame-size exponent of a size (a four-step bisection on bit positions).
    static int exponentOf(uint32_t x);

protected:
    void* allocSlow(unsigned long n, int alignment);
    bool moveFramesToBase(MultiAllocatorSmallBase& to);
    // Places n units in the frame; null when they do not fit.
    static void* placeIn(MAFrameBase* f, unsigned long n, unsigned long alignment, uint64_t& count);
    MAFrameBase* newFrame(unsigned long n, unsigned long alignment);

    uint64_t count;       // units handed out, padding included, since the last reset
    MAFrameBase* list;    // first frame; the others follow through next
    MAFrameBase* current; // the frame that takes allocations
    MAFrameBase* tail;    // last frame of an allocation-ordered list
    bool ordered;         // frames are kept in allocation order
    uint8_t maxExp;
    int8_t firstExp;
    uint8_t curExp;
    int alignment;
};

// Keeps its frames in allocation order: new frames go behind the tail.
class MultiAllocatorBase : public MultiAllocatorSmallBase {
public:
    MultiAllocatorBase(int maxSize, int firstSize, int alignment)
        : MultiAllocatorSmallBase(maxSize, firstSize, alignment) {
        ordered = true;
    }
    MAFrameBase* lastFrame() const { return tail; }
};

// The typed allocator: frames are arrays of T.
template <class T, class Base> class MultiAllocatorTemplate : public Base {
public:
    MultiAllocatorTemplate(int maxSize, int firstSize, int alignment) : Base(maxSize, firstSize, alignment) {}
    MAFrameBase* allocFrameOfType(unsigned long n) override {
        MAFrameType_variable<T>* f = new (std::nothrow) MAFrameType_variable<T>(n);
        if (f && !f->base) {
            delete f;
            return nullptr;
        }
        return f;
    }

    // One element at the allocator's alignment; null when there is no memory.
    T* alloc() { return static_cast<T*>(this->allocAligned(1, this->getAlignment())); }
    // Hands every frame, and the memory handed out from them, to `to`, which must hold none (false
    // and nothing moved otherwise); this allocator is left empty.
    bool moveFramesTo(MultiAllocatorTemplate& to) { return this->moveFramesToBase(to); }
    T* current(const typename Base::Pointer* p) const { return static_cast<T*>(this->currentl(p)); }
    T* next(typename Base::Pointer* p, unsigned long* step = nullptr) const {
        return static_cast<T*>(this->nextl(p, step));
    }
};

// Frames in no particular order beyond "the frame taking allocations first";
// MultiAllocator<char> is the general byte arena.
template <class T> class MultiAllocator : public MultiAllocatorTemplate<T, MultiAllocatorSmallBase> {
public:
    MultiAllocator(int maxSize, int firstSize, int alignment)
        : MultiAllocatorTemplate<T, MultiAllocatorSmallBase>(maxSize, firstSize, alignment) {}
};

// Frames (and so iteration) in allocation order.
template <class T> class MultiAllocatorBiDir : public MultiAllocatorTemplate<T, MultiAllocatorBase> {
public:
    MultiAllocatorBiDir(int maxSize, int firstSize, int alignment)
        : MultiAllocatorTemplate<T, MultiAllocatorBase>(maxSize, firstSize, alignment) {}
};
