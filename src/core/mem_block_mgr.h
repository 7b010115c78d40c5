// A block heap whose chunks remember the address of the pointer that owns
// them, so that released space can be reclaimed by moving live chunks and
// updating their owners.
#pragma once

#include <cstdint>

// The owner's pointer variable of a chunk; it must stay at the same address
// while the chunk lives, since compaction writes the new address through it.
typedef char* MemBlockPointer;

// Told about every chunk that compaction moves, before and after the move.
class MemRelocListener {
public:
    virtual void preReloc(char* oldData, char* newData) const;
    virtual void postReloc(char* oldData, char* newData) const;
    virtual ~MemRelocListener() {}
};

// A block: this 48-byte header, then capacity data bytes.
struct MemBlock {
    MemBlock* next;
    MemBlock* prev;
    uint64_t live;     // live chunks
    uint64_t used;     // offset of the free space within the data
    uint64_t capacity; // data bytes
    uint64_t dead;     // bytes of released chunks
    char* data() { return reinterpret_cast<char*>(this + 1); }
};
static_assert(sizeof(MemBlock) == 48, "block header is 48 bytes");

class MemBlockMgr {
public:
    struct QuickStats {
        uint64_t deadBytes;
        uint64_t usedBytes;
    };
    struct Stats {
        uint64_t blockCount;
        uint64_t blockBytes; // capacity plus header of every block
        uint64_t freeBytes;  // unused space at the end of all blocks
        uint64_t liveChunks;
        uint64_t liveBytes;
        uint64_t deadChunks;
        uint64_t deadBytes;
        uint64_t currentFree; // unused space of the current block
    };

    enum { HeaderBytes = 48, DefaultBlockBytes = 65536 };

    MemBlockMgr();
    MemBlockMgr(const MemBlockMgr&) = delete;
    MemBlockMgr& operator=(const MemBlockMgr&) = delete;
    ~MemBlockMgr();

    // New standard blocks take size bytes including their header.
    void changeBlockSize(unsigned long size);
    // A chunk of size bytes with its data aligned to the alignment (a power of
    // two up to 128, or a multiple of 8 up to 224; smaller ones give 8). The
    // data address is stored into *owner when an owner is given. Null for
    // size 0, an unusable alignment or no memory.
    char* allocAligned(unsigned long size, int alignment, MemBlockPointer* owner);
    // Releases the chunk of a data address (null is ignored); the block goes
    // with its last live chunk.
    void release(char* data);

    // A block of the standard size that one user places chunks in alone,
    // with placePrivate and without the lock that guards the heap; null
    // without memory. It lies in the heap's list like any block and counts
    // one live chunk more until givePrivate hands it back, so that it stays
    // while its user may place chunks in it. The chunks are released as any,
    // also while the block is out (the lock's holder and the block's user
    // change only its count of live chunks both, and that atomically).
    // Taking and giving back count as heap changes (under the heap's lock);
    // the heap must not be compacted while a private block is out.
    MemBlock* takePrivate() { return takePrivate(makePrivate()); }
    // The same in two steps: the block's memory, which touches nothing of the
    // heap (no lock needed), then its entry in the heap (null passes through).
    MemBlock* makePrivate() const { return newBlock(blockSize); }
    MemBlock* takePrivate(MemBlock* made);
    // A chunk as allocAligned gives, placed in a private block; null when it
    // does not fit there. Its bytes are added to *placed, which the user
    // hands to givePrivate.
    char* placePrivate(MemBlock* b, unsigned long size, int alignment, MemBlockPointer* owner,
                       uint64_t* placed) const;
    // Ends a private block: the bytes placed in it join the heap's count, and
    // a block whose chunks are all released goes.
    void givePrivate(MemBlock* b, uint64_t placed);
    // Data address of the chunk after the given one (the first chunk of the
    // next block when this block ends and that block has live chunks); null at
    // the end or for null.
    char* getNextBlock(char* data) const;

    void stats(QuickStats& s) const {
        s.deadBytes = deadBytes;
        s.usedBytes = usedBytes;
    }
    void stats(Stats& s) const;

    // Moves the live chunks together; returns the number of blocks freed.
    unsigned long defrag(const MemRelocListener* listener = nullptr);
    // Unlinks and frees one block with all its chunks.
    void free_block(MemBlock* block);

    unsigned long getBlockSize() const { return blockSize; }
    MemBlock* firstBlock() const { return first; }
    MemBlock* currentBlock() const { return current; }

private:
    struct Chunk {
        MemBlockPointer* owner;
        MemBlock* block;
        uint64_t size;
        uint8_t flags; // bit 0: live
        uint8_t alignment;
        uint8_t offset; // from the chunk's start to its data
    };
    static Chunk* chunkOf(char* data) {
        return reinterpret_cast<Chunk*>(data - static_cast<uint8_t>(data[-1]));
    }
    unsigned long roundUp(unsigned long x) const { return (x + unit - 1) / unit * unit; }
    unsigned long offsetAt(const char* start, unsigned long a) const;
    char* place(MemBlock* b, unsigned long size, unsigned long a, MemBlockPointer* owner);
    // As place, without counting the bytes into the heap's total; 0 bytes
    // when it does not fit.
    char* placeIn(MemBlock* b, unsigned long size, unsigned long a, MemBlockPointer* owner,
                  unsigned long* rounded) const;
    // The alignment a chunk is placed with, or 0 for an unusable one.
    unsigned long alignmentOf(int alignment) const;
    MemBlock* addBlock(unsigned long size, unsigned long a);
    static MemBlock* newBlock(unsigned long capacity);
    // Gives back the memory of a block that newBlock made.
    static void freeBlock(MemBlock* b);
    void unlink(MemBlock* b);

    unsigned long blockSize;
    uint64_t deadBytes;
    uint64_t usedBytes;
    MemBlock* first;
    MemBlock* current;
    int unit;
};
