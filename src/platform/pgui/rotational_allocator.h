// A table of slots handed out in rotation: a new entry takes the first free slot at or after
// the slot given last, wrapping round, and the table doubles when it is full. Slots are marked
// used in a bit array; the table frees no slot by itself.
#pragma once

#include "core/bit_array.h"

#include <cstdint>

template <class Slot, char Tag> class RotationalAllocator {
public:
    RotationalAllocator() = default;
    RotationalAllocator(RotationalAllocator const&) = delete;
    RotationalAllocator& operator=(RotationalAllocator const&) = delete;
    ~RotationalAllocator() { freeAll(); }

    unsigned long size() const { return used_.getSize(); }
    bool used(unsigned long i) const { return i < size() && used_.get(i); }
    Slot& operator[](unsigned long i) { return slots_[i]; }

    // Takes a free slot (growing the table when none is free) and marks it used.
    unsigned long take() {
        long slot = search();
        if (slot < 0) {
            resize(size() ? size() * 2 : 1);
            slot = search();
        }
        used_.setBit(static_cast<unsigned long>(slot));
        if (hint_ != -1) hint_ = slot;
        return static_cast<unsigned long>(slot);
    }

    // Clears the mark of a used slot and empties it.
    void release(unsigned long i) {
        if (!used(i)) return;
        used_.clearBit(i);
        // A slot being dropped by resize or freeAll is no longer in the array.
        if (i < count_) slots_[i] = Slot();
    }

    // New slots, the old ones copied where the sizes overlap; the marks follow.
    void resize(unsigned long n) {
        Slot* fresh = n ? new Slot[n] : nullptr;
        for (unsigned long i = 0; i < n && i < count_; ++i)
            fresh[i] = slots_[i];
        Slot* old = slots_;
        const unsigned long oldCount = count_;
        slots_ = fresh;
        count_ = n;
        dropSlots(old, oldCount);
        used_.resize(n);
    }

    // Clears the marks first, so slots emptied meanwhile find nothing to clear, then drops
    // the slots from the last to the first.
    void freeAll() {
        used_.freeMem();
        Slot* old = slots_;
        const unsigned long oldCount = count_;
        slots_ = nullptr;
        count_ = 0;
        dropSlots(old, oldCount);
    }

private:
    long search() const {
        const unsigned long start = hint_ == -1 ? 0 : static_cast<unsigned long>(hint_);
        long slot = used_.findFirst(0, start, size());
        if (slot < 0 && hint_ != -1) slot = used_.findFirst(0, 0, start);
        return slot;
    }
    static void dropSlots(Slot* old, unsigned long count) {
        for (unsigned long i = count; i-- > 0;)
            old[i] = Slot();
        delete[] old;
    }

    BitArray used_;
    int64_t hint_ = 0;
    Slot* slots_ = nullptr;
    unsigned long count_ = 0;
};
