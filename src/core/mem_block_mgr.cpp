// The block heap whose chunks know their owning pointer: allocation, release and compaction
// by moving live chunks.
#include "core/mem_block_mgr.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace {
// Blocks from this size on are mapped on their own, aligned to it, and asked to lie in huge pages:
// the first touch of fresh memory costs a fault per page, which dominates filling a large heap
// (above all in a virtual machine), and huge pages take one fault per 2 MB.
size_t const hugeBytes = size_t(2) << 20;

// Rounds up to whole 2 MB pages, so 3 MB becomes 4 MB. mapBlock and freeBlock both use it, so the
// size unmapped is the size mapped.
size_t mappedBytes(size_t total) {
    return (total + hugeBytes - 1) & ~(hugeBytes - 1);
}

void* mapBlock(size_t total) {
    size_t const bytes = mappedBytes(total);
    if (bytes < total) return nullptr;
    // Over-mapped by the alignment, then trimmed to an aligned piece.
    void* m = ::mmap(nullptr, bytes + hugeBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    uintptr_t const start = reinterpret_cast<uintptr_t>(m);
    // With bytes at 4 MB and start at 5 MB, the mapping reaches 11 MB. aligned becomes 6 MB, the
    // first 1 MB is unmapped, and so is the tail from 10 MB to 11 MB.
    uintptr_t const aligned = (start + hugeBytes - 1) & ~uintptr_t(hugeBytes - 1);
    if (aligned > start) ::munmap(m, aligned - start);
    if (uintptr_t tail = start + bytes + hugeBytes - (aligned + bytes))
        ::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}
} // namespace

void MemRelocListener::preReloc(char*, char*) const {}
void MemRelocListener::postReloc(char*, char*) const {}

MemBlockMgr::MemBlockMgr()
    : blockSize(0), deadBytes(0), usedBytes(0), first(nullptr), current(nullptr), unit(8) {
    changeBlockSize(DefaultBlockBytes);
}

MemBlockMgr::~MemBlockMgr() {
    for (MemBlock* b = first; b;) {
        MemBlock* next = b->next;
        freeBlock(b);
        b = next;
    }
}

// Blocks made earlier keep their capacity. A size of 1001 rounds to 1008 and leaves 960 data
// bytes, while 10 falls back to least, which is 8 + 32 = 40.
void MemBlockMgr::changeBlockSize(unsigned long size) {
    unsigned long least = unit + roundUp(32);
    unsigned long r = roundUp(size);
    blockSize = r > HeaderBytes + least ? r - HeaderBytes : least;
}

// Leaves 32 bytes for the chunk header, then moves up to the next multiple of a. It aligns the
// address, not the position in the block: a start of 1040 with a of 64 gives 1072, then 1088, so
// an offset of 48. Division instead of a mask allows alignments such as 24.
unsigned long MemBlockMgr::offsetAt(const char* start, unsigned long a) const {
    uintptr_t s = reinterpret_cast<uintptr_t>(start);
    uintptr_t d = s + roundUp(32);
    d = (d + a - 1) / a * a;
    return d - s;
}

MemBlock* MemBlockMgr::newBlock(unsigned long capacity) {
    if (capacity > SIZE_MAX - HeaderBytes) return nullptr;
    size_t const total = HeaderBytes + capacity;
    // freeBlock repeats this comparison on the same total to choose between munmap and delete[],
    // so capacity must not change afterwards.
    char* mem = total >= hugeBytes ? static_cast<char*>(mapBlock(total)) : new (std::nothrow) char[total];
    if (!mem) return nullptr;
    MemBlock* b = reinterpret_cast<MemBlock*>(mem);
    b->next = b->prev = nullptr;
    b->live = b->used = b->dead = 0;
    b->capacity = capacity;
    return b;
}

void MemBlockMgr::freeBlock(MemBlock* b) {
    size_t const total = HeaderBytes + b->capacity;
    if (total >= hugeBytes)
        ::munmap(b, mappedBytes(total));
    else
        delete[] reinterpret_cast<char*>(b);
}

// Writes the header at the end of the used part; a chunk that does not fit leaves the block
// unchanged. The heap's totals are left to the caller, which lets placePrivate run without the
// lock.
char* MemBlockMgr::placeIn(MemBlock* b, unsigned long size, unsigned long a, MemBlockPointer* owner,
                           unsigned long* rounded) const {
    char* start = b->data() + b->used;
    unsigned long off = offsetAt(start, a);
    unsigned long r = roundUp(size);
    *rounded = 0;
    // r is below size only when rounding up wrapped around.
    if (r < size || off + r > b->capacity - b->used) return nullptr;
    Chunk* c = reinterpret_cast<Chunk*>(start);
    c->owner = owner;
    c->block = b;
    c->size = r;
    c->flags = 1;
    c->alignment = static_cast<uint8_t>(a);
    c->offset = static_cast<uint8_t>(off);
    char* data = start + off;
    // chunkOf reads this byte to get from a data address back to the header. Chunks start at
    // multiples of 8, so the offset is at most 32 + 224 - 8 = 248 and fits in a byte. It is at
    // least 32, which keeps this byte clear of the header's fields.
    data[-1] = static_cast<char>(off);
    if (owner) *owner = data;
    // Counted atomically: a chunk of a private block may be released (under the heap's lock)
    // while its user places another without it.
    __atomic_add_fetch(&b->live, 1, __ATOMIC_RELAXED);
    b->used += off + r;
    *rounded = r;
    return data;
}

char* MemBlockMgr::place(MemBlock* b, unsigned long size, unsigned long a, MemBlockPointer* owner) {
    unsigned long rounded;
    char* data = placeIn(b, size, a, owner, &rounded);
    usedBytes += rounded;
    return data;
}

MemBlock* MemBlockMgr::addBlock(unsigned long size, unsigned long a) {
    unsigned long need = size + a + roundUp(32);
    if (need < size) return nullptr;
    // need covers the worst case: the offset is at most 32 + a - 8 and rounding adds at most 7 to
    // size, so the chunk fits in an empty block of need bytes.
    if (need < blockSize) {
        MemBlock* b = newBlock(blockSize);
        if (!b) return nullptr;
        MemBlock* after = current;
        if (!after) // no current block: behind the last one
            for (after = first; after && after->next; after = after->next) {
            }
        b->prev = after;
        if (after) {
            b->next = after->next;
            if (after->next) after->next->prev = b;
            after->next = b;
        } else {
            first = b;
        }
        current = b;
        return b;
    }
    // A large chunk lives alone in a block of its own in front of the others.
    MemBlock* b = newBlock(need);
    if (!b) return nullptr;
    b->next = first;
    if (first) first->prev = b;
    first = b;
    return b;
}

unsigned long MemBlockMgr::alignmentOf(int alignment) const {
    unsigned long a = alignment < unit ? unit : static_cast<unsigned long>(alignment);
    bool pow2 = (a & (a - 1)) == 0;
    // 12 is refused because 12 % 8 is 4, 24 is accepted, and 256 exceeds the limit that keeps the
    // offset within a byte.
    return a > 224 || (!pow2 && a % unit) ? 0 : a;
}

MemBlock* MemBlockMgr::takePrivate(MemBlock* b) {
    if (!b) return nullptr;
    // In front of the others, where the blocks of large chunks go: the current block stays.
    b->next = first;
    if (first) first->prev = b;
    first = b;
    // This count belongs to the user, not to a chunk, so release cannot bring live to 0 before
    // givePrivate takes it off.
    b->live = 1;
    return b;
}

char* MemBlockMgr::placePrivate(MemBlock* b, unsigned long size, int alignment, MemBlockPointer* owner,
                                uint64_t* placed) const {
    if (size == 0) return nullptr;
    unsigned long a = alignmentOf(alignment);
    if (!a) return nullptr;
    unsigned long rounded;
    char* data = placeIn(b, size, a, owner, &rounded);
    *placed += rounded;
    return data;
}

void MemBlockMgr::givePrivate(MemBlock* b, uint64_t placed) {
    // The placed bytes go in first because b->dead, subtracted below, is part of them: with 128
    // placed and all released, usedBytes goes from 64 to 192 and back to 64.
    usedBytes += placed;
    if (__atomic_sub_fetch(&b->live, 1, __ATOMIC_ACQ_REL) == 0) {
        deadBytes -= b->dead;
        usedBytes -= b->dead;
        unlink(b);
        freeBlock(b);
    }
}

char* MemBlockMgr::allocAligned(unsigned long size, int alignment, MemBlockPointer* owner) {
    if (size == 0) return nullptr;
    unsigned long a = alignmentOf(alignment);
    if (!a) return nullptr;
    if (current)
        if (char* d = place(current, size, a, owner)) return d;
    MemBlock* b = addBlock(size, a);
    return b ? place(b, size, a, owner) : nullptr;
}

void MemBlockMgr::unlink(MemBlock* b) {
    if (b->prev)
        b->prev->next = b->next;
    else
        first = b->next;
    if (b->next) b->next->prev = b->prev;
    // Falls back to the block before, or to null if b was first; addBlock handles null by
    // appending behind the last block.
    if (current == b) current = b->prev;
    b->next = b->prev = nullptr;
}

// Released bytes stay in usedBytes as well as deadBytes until their block goes. The chunk's header
// stays in place, because stats, getNextBlock and defrag need its offset and size to step to the
// next chunk.
void MemBlockMgr::release(char* data) {
    if (!data) return;
    Chunk* c = chunkOf(data);
    if (!(c->flags & 1)) return; // already released
    c->flags &= ~1;
    MemBlock* b = c->block;
    b->dead += c->size;
    deadBytes += c->size;
    if (__atomic_sub_fetch(&b->live, 1, __ATOMIC_ACQ_REL) == 0) {
        deadBytes -= b->dead;
        usedBytes -= b->dead;
        unlink(b);
        freeBlock(b);
    }
}

char* MemBlockMgr::getNextBlock(char* data) const {
    if (!data) return nullptr;
    Chunk* c = chunkOf(data);
    MemBlock* b = c->block;
    char* next = reinterpret_cast<char*>(c) + c->offset + c->size;
    if (next < b->data() + b->used) return next + reinterpret_cast<Chunk*>(next)->offset;
    MemBlock* nb = b->next;
    // A private block just taken has live at 1 but no chunk, so used is tested too before a header
    // is read.
    if (!nb || nb->live == 0 || nb->used == 0) return nullptr;
    return nb->data() + reinterpret_cast<Chunk*>(nb->data())->offset;
}

void MemBlockMgr::stats(Stats& s) const {
    s = Stats();
    for (MemBlock* b = first; b; b = b->next) {
        ++s.blockCount;
        s.blockBytes += b->capacity + HeaderBytes;
        s.freeBytes += b->capacity - b->used;
        for (uint64_t pos = 0; pos < b->used;) {
            Chunk* c = reinterpret_cast<Chunk*>(b->data() + pos);
            if (c->flags & 1) {
                ++s.liveChunks;
                s.liveBytes += c->size;
            } else {
                ++s.deadChunks;
                s.deadBytes += c->size;
            }
            pos += c->offset + c->size;
        }
    }
    if (current) s.currentFree = current->capacity - current->used;
}

void MemBlockMgr::free_block(MemBlock* b) {
    if (!b) return;
    // used also contains headers and padding, so the sizes counted in usedBytes must be added up
    // chunk by chunk.
    uint64_t sizes = 0;
    for (uint64_t pos = 0; pos < b->used;) {
        Chunk* c = reinterpret_cast<Chunk*>(b->data() + pos);
        sizes += c->size;
        pos += c->offset + c->size;
    }
    usedBytes -= sizes;
    deadBytes -= b->dead;
    unlink(b);
    freeBlock(b);
}

// Slides live chunks towards the front of the block list in one pass, keeping their order, with a
// read position (rb, rpos) and a write position (wb, wpos). usedBytes is rebuilt from the live
// sizes on the way. Copies of a data address outside the owner variable are not updated.
unsigned long MemBlockMgr::defrag(const MemRelocListener* listener) {
    static const MemRelocListener none;
    if (!listener) listener = &none;
    deadBytes = usedBytes = 0;
    MemBlock* wb = first;
    if (!wb) return 0;
    uint64_t wpos = 0, wlive = 0;
    for (MemBlock* rb = first; rb; rb = rb->next) {
        if (rb->live == 0) continue; // holds no live chunk
        const uint64_t rused = rb->used;
        for (uint64_t rpos = 0; rpos < rused;) {
            Chunk* c = reinterpret_cast<Chunk*>(rb->data() + rpos);
            // The header is copied out first, since the new one may overwrite it.
            MemBlockPointer* owner = c->owner;
            const uint64_t size = c->size;
            const uint8_t flags = c->flags, align = c->alignment, oldOff = c->offset;
            rpos += oldOff + size;
            if (!(flags & 1)) continue;
            usedBytes += size;
            unsigned long off;
            for (;;) { // the write position never passes the read position
                off = offsetAt(wb->data() + wpos, align);
                if (off + size <= wb->capacity - wpos) break;
                wb->live = wlive;
                wb->used = wpos;
                wb->dead = 0;
                wb = wb->next;
                wpos = wlive = 0;
            }
            char* oldData = reinterpret_cast<char*>(c) + oldOff;
            char* start = wb->data() + wpos;
            char* newData = start + off;
            wpos += off + size;
            ++wlive;
            if (start == reinterpret_cast<char*>(c)) {
                c->block = wb;
                continue;
            }
            // The new header lies below the old data, so it can be written first.
            Chunk* n = reinterpret_cast<Chunk*>(start);
            n->owner = owner;
            n->size = size;
            n->flags = flags;
            n->alignment = align;
            n->offset = static_cast<uint8_t>(off);
            // Data can stay put while the header moves: at alignment 64, starts of 1056 and 1040
            // both give data at 1088, with offsets 32 and 48.
            if (newData != oldData) {
                listener->preReloc(oldData, newData);
                std::memmove(newData, oldData, size);
                if (owner) *owner = newData;
            }
            n->block = wb;
            newData[-1] = static_cast<char>(off);
            if (newData != oldData) listener->postReloc(oldData, newData);
        }
    }
    wb->live = wlive;
    wb->used = wpos;
    wb->dead = 0;
    unsigned long freed = 0;
    while (MemBlock* b = wb->next) { // every live chunk of these has moved
        unlink(b);
        freeBlock(b);
        ++freed;
    }
    // Catches blocks the write position passed without placing a chunk, as when the next chunk was
    // too large for them.
    for (MemBlock* b = first; b;) {
        MemBlock* next = b->next;
        if (b->live == 0) {
            unlink(b);
            freeBlock(b);
            ++freed;
        } else {
            b->dead = 0;
        }
        b = next;
    }
    // unlink may have moved current, so it is set again to the last block left, or to null if the
    // heap is now empty.
    current = first;
    while (current && current->next)
        current = current->next;
    deadBytes = 0;
    return freed;
}
