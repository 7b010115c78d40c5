// Blocks of one size kept for reuse on the thread that let them go: the class-level operator new
// and delete of small objects made and freed in great numbers (a script loop declares its
// variables and drops its scope on every pass) take a block from the thread's shelf and put it
// back there, in place of a trip through the general heap each time.
//
// A block serves one object size only: a request of another size (a derived class) goes to the
// general heap, and so does its release, which carries that size. A shelf holds at most
// maxBlocks; it is emptied when its thread ends, and a block let go after that goes straight to
// the heap. Nothing is shared between threads: a block freed on another thread than the one that
// made it goes onto the shelf of the thread that frees it.
//
// Under AddressSanitizer nothing is kept, so that a use of a freed object is still reported.
#pragma once

#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define VORN_BLOCK_RECYCLING 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_BLOCK_RECYCLING 0
#endif
#endif
#ifndef VORN_BLOCK_RECYCLING
#define VORN_BLOCK_RECYCLING 1
#endif

template <std::size_t Size> class BlockRecycler {
    static_assert(Size >= sizeof(void*), "a block holds the link to the next one on its shelf");

public:
    static constexpr bool enabled = VORN_BLOCK_RECYCLING != 0;
    static constexpr unsigned maxBlocks = 256;

    static void* take(std::size_t size) {
        if (enabled && size == Size) {
            Shelf& s = shelf;
            if (Link* l = s.head) {
                s.head = l->next;
                --s.count;
                return l;
            }
        }
        return ::operator new(size);
    }

    static void give(void* block, std::size_t size) noexcept {
        if (!block) return;
        if (enabled && size == Size) {
            Shelf& s = shelf;
            if (!s.closed && s.count < maxBlocks) {
                // The shelf is emptied when the thread ends: the first block kept arranges that.
                if (!s.watched) {
                    s.watched = true;
                    closer.armed = true;
                }
                Link* l = static_cast<Link*>(block);
                l->next = s.head;
                s.head = l;
                ++s.count;
                return;
            }
        }
        ::operator delete(block);
    }

    // The blocks on the calling thread's shelf.
    static unsigned kept() { return shelf.count; }

private:
    struct Link {
        Link* next;
    };
    // Trivially destroyed: readable to the end of the thread, after the closer has run too.
    struct Shelf {
        Link* head;
        unsigned count;
        bool watched;
        bool closed;
    };
    struct Closer {
        bool armed = false;
        ~Closer() {
            Shelf& s = shelf;
            s.closed = true;
            while (Link* l = s.head) {
                s.head = l->next;
                ::operator delete(l);
            }
            s.count = 0;
        }
    };

    static inline thread_local Shelf shelf{nullptr, 0, false, false};
    static inline thread_local Closer closer;
};

// The class-level operators of a class whose objects come from a BlockRecycler of its size.
#define VORN_RECYCLED_BLOCKS(Class)                                                                          \
    static void* operator new(std::size_t size) {                                                            \
        return BlockRecycler<sizeof(Class)>::take(size);                                                     \
    }                                                                                                        \
    static void operator delete(void* block, std::size_t size) noexcept {                                    \
        BlockRecycler<sizeof(Class)>::give(block, size);                                                     \
    }
