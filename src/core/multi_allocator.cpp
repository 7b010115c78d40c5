// Frame (arena) allocators: aligned units from frames of doubling size, freed only by frame.
#include "core/multi_allocator.h"

#include "core/dlister.h"

// Hands out memory by advancing a used mark in the current frame, and gives it back only by
// deleting whole frames. What the inline path cannot serve goes to allocSlow, which tries placeIn
// on the current frame, then gets another from newFrame and links it into the list. Earlier frames
// are not tried again, so their leftover room stays unused. The cursor methods walk the same list
// and used marks, so they also visit elements skipped as padding.
int MultiAllocatorSmallBase::exponentOf(uint32_t x) {
    // Each step moves p towards the highest set bit, and the last one always leaves it odd: 1000
    // goes 8, 12, 10, 9, while 1024 to 4095 all give 11.
    int p = (x >> 16) ? 24 : 8;
    p = ((x >> p) & 0xFF) ? p + 4 : p - 4;
    p = ((x >> p) & 0xF) ? p + 2 : p - 2;
    p = ((x >> p) & 0x3) ? p + 1 : p - 1;
    return p;
}

MultiAllocatorSmallBase::MultiAllocatorSmallBase(int maxSize, int firstSize, int align)
    : count(0), list(nullptr), current(nullptr), tail(nullptr), ordered(false) {
    maxExp = static_cast<uint8_t>(exponentOf(static_cast<uint32_t>(maxSize)));
    firstExp = static_cast<int8_t>(firstSize == 0 ? maxExp : exponentOf(static_cast<uint32_t>(firstSize)));
    curExp = static_cast<uint8_t>(firstExp < 0 ? -firstExp : firstExp);
    alignment = align < 8 ? 8 : align;
}

MultiAllocatorSmallBase::~MultiAllocatorSmallBase() {
    free();
}

void* MultiAllocatorSmallBase::placeIn(MAFrameBase* f, unsigned long n, unsigned long a, uint64_t& count) {
    uintptr_t pos = reinterpret_cast<uintptr_t>(f->base) + f->used * f->unitSize;
    unsigned long pad = 0; // in units
    if (f->unitSize == 1) {
        // The outer remainder turns a full step into none: at a position of 13 with alignment 8
        // the pad is 3, at 16 it is 0.
        pad = (a - pos % a) % a;
    } else if (pos % a) {
        // An element address must stay on an element boundary: skip the fewest
        // elements that reach an aligned one (none when no element is aligned).
        for (unsigned long k = 1; k < a; ++k) {
            if ((pos + k * f->unitSize) % a == 0) {
                pad = k;
                break;
            }
        }
    }
    // Testing n alone first guards the sum against wrapping. The comparison is strict, so at least
    // one unit of a frame stays unused.
    if (n >= f->capacity || f->used + n + pad >= f->capacity) return nullptr;
    f->used += n + pad;
    count += n + pad;
    return reinterpret_cast<void*>(pos + pad * f->unitSize);
}

MAFrameBase* MultiAllocatorSmallBase::newFrame(unsigned long n, unsigned long a) {
    unsigned long size = 1UL << curExp;
    if (curExp < maxExp) ++curExp;
    unsigned long units;
    // A request above half the frame size gets a dedicated frame: at size 512, 300 units with
    // alignment 8 make a frame of 308, while 200 make one of 520. The extra a units cover the
    // largest pad, a - 1, and the spare unit placeIn demands.
    if (n > size / 2) {
        units = n + a;
        if (units < n) return nullptr;
    } else {
        units = size + a;
    }
    return allocFrameOfType(units);
}

void* MultiAllocatorSmallBase::allocSlow(unsigned long n, int align) {
    unsigned long a = static_cast<unsigned long>(align > 0 ? align : alignment);
    if (!list) {
        MAFrameBase* f = newFrame(n, a);
        if (!f) return nullptr;
        f->prev = f->next = nullptr;
        list = current = tail = f;
        return placeIn(f, n, a, count);
    }
    MAFrameBase* F = current;
    if (void* p = placeIn(F, n, a, count)) return p;
    MAFrameBase* G = newFrame(n, a);
    if (!G) return nullptr;
    G->prev = G->next = nullptr;
    void* p = placeIn(G, n, a, count);
    // A dedicated frame has at most a units left after its request, which is how the tests below
    // recognise it.
    unsigned long left = G->capacity - G->used;
    if (ordered) {
        if (firstExp > 0 || left > a) { // behind the tail, which takes allocations from now on
            G->prev = tail;
            dlist_links::linkTail(list, tail, G);
            current = G;
        } else { // a full dedicated frame goes to the front
            G->next = list;
            dlist_links::linkHead(list, tail, G);
        }
    } else if (F->next && left <= a) { // a full dedicated frame: F keeps taking allocations
        // F has a successor here, so inserting behind it leaves tail unchanged.
        G->next = F->next;
        G->prev = F;
        F->next->prev = G;
        F->next = G;
    } else {
        G->next = list;
        dlist_links::linkHead(list, tail, G);
        current = G;
    }
    return p;
}

void MultiAllocatorSmallBase::free() {
    for (MAFrameBase* f = list; f;) {
        MAFrameBase* next = f->next;
        delete f;
        f = next;
    }
    forget();
}

void MultiAllocatorSmallBase::forget() {
    list = current = tail = nullptr;
    count = 0;
    curExp = static_cast<uint8_t>(firstExp < 0 ? -firstExp : firstExp);
}

bool MultiAllocatorSmallBase::moveFramesToBase(MultiAllocatorSmallBase& to) {
    // A target that already holds frames is refused, because overwriting its list would leak them.
    if (to.list || &to == this) return false;
    to.list = list;
    to.current = current;
    to.tail = tail;
    to.count = count;
    to.curExp = curExp;
    // Ownership has moved; without this, both allocators would delete the same frames.
    forget();
    return true;
}

void MultiAllocatorSmallBase::memReport(mr_size_reporter& reporter) const {
    for (MAFrameBase* f = list; f; f = f->next)
        reporter.report(f->base, f->used * static_cast<unsigned long>(f->unitSize), 0);
}

unsigned long MultiAllocatorSmallBase::memUsage() const {
    mr_size_counter counter;
    memReport(counter);
    return counter.total;
}

bool MultiAllocatorSmallBase::init_firstl(Pointer* p) const {
    p->frame = list;
    p->index = 0;
    return list && list->used > 0;
}

void* MultiAllocatorSmallBase::currentl(const Pointer* p) const {
    if (!p->frame) return nullptr;
    return p->frame->base + p->index * p->frame->unitSize;
}

void* MultiAllocatorSmallBase::nextl(Pointer* p, unsigned long* step) const {
    MAFrameBase* f = p->frame;
    if (!f) return nullptr;
    unsigned long idx = p->index + (step ? *step : 1);
    // With 5 and 3 units used in two frames, a step of 4 from index 3 gives 7, then index 2 in the
    // second frame. Running off the end leaves a null frame in the cursor, so later calls also
    // return null.
    while (idx >= f->used) {
        idx -= f->used;
        f = f->next;
        if (step) *step = idx;
        if (!f) break;
    }
    p->frame = f;
    p->index = f ? idx : 0;
    return f ? f->base + idx * f->unitSize : nullptr;
}
