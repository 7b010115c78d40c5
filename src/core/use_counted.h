// Intrusive use count of objects that delete themselves when the last holder
// lets go. T is the class that derives from UseCounted<T>; the delete goes
// through T, so a T with a virtual destructor frees its most derived object.
// A new object has count 0: the first addUse takes it to 1, and the dropUse
// that finds 1 (or 0, an object nobody took) deletes it. Plain counts: one
// thread at a time handles the uses of an object.
#pragma once

#include <cstdint>

template <class T> class UseCounted {
public:
    UseCounted(const UseCounted&) = delete;
    UseCounted& operator=(const UseCounted&) = delete;

    void addUse() { ++useCount; }
    // Releases one use; the last one deletes the object.
    void dropUse() {
        if (useCount <= 1)
            delete static_cast<T*>(this);
        else
            --useCount;
    }
    uint64_t getUseCount() const { return useCount; }

protected:
    UseCounted() = default;
    ~UseCounted() = default;

    uint64_t useCount = 0;
};

// Holds one use of a counted object (any class with addUse and dropUse) for a scope, so that the
// object outlives an operation that may release its other holders; null holds nothing.
template <class T> class UseHold {
public:
    explicit UseHold(T* o) : object(o) {
        if (object) object->addUse();
    }
    ~UseHold() {
        if (object) object->dropUse();
    }
    UseHold(const UseHold&) = delete;
    UseHold& operator=(const UseHold&) = delete;

private:
    T* object;
};
