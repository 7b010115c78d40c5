// Root of every object of the platform layer: an intrusive use count.
//
// Ownership rule: a new object has count 0. Whoever keeps a pointer takes a use
// (increaseUseCount) and drops it when done (decreaseUseCount); the drop that
// brings the count to exactly 0 destroys the object. An object that nobody ever
// took keeps count 0 and is deleted by its creator. Holders take the new use
// before dropping the old one, so storing the same object again is harmless.
//
// The count is a plain integer: one thread at a time handles the uses of an
// object.
#pragma once

#include <cstdint>

class PGObject {
public:
    // Count of an object that lives on the stack (or inside another object) but
    // is handed to code that takes and drops uses: no drop reaches zero.
    static constexpr int64_t stackUseCount = INT64_MIN / 2; // 0xC000000000000000

    PGObject() = default;
    PGObject(const PGObject&) : useCount_(0) {}
    PGObject& operator=(const PGObject&) { return *this; }
    virtual ~PGObject() = default;

    virtual void decreaseUseCount() const;
    virtual void increaseUseCount() const;

    int64_t useCount() const { return useCount_; }
    // Marks an object that is not on the heap (see stackUseCount).
    void setStackUseCount() { useCount_ = stackUseCount; }

private:
    mutable int64_t useCount_ = 0;
};

// Takes a use of a possibly null object.
inline void pgTake(const PGObject* o) {
    if (o) o->increaseUseCount();
}
// Drops a use of a possibly null object.
inline void pgDrop(const PGObject* o) {
    if (o) o->decreaseUseCount();
}

// Replaces a held pointer: takes the new use first, then drops the old one.
template <class T> void pgReplace(T*& place, T* value) {
    pgTake(value);
    T* old = place;
    place = value;
    pgDrop(old);
}

// A use-counted holder of one object, itself a PGObject.
template <class T> class PGHandle : public PGObject {
public:
    explicit PGHandle(T* object = nullptr) : object_(object) { pgTake(object_); }
    PGHandle(const PGHandle&) = delete;
    PGHandle& operator=(const PGHandle&) = delete;
    ~PGHandle() override {
        T* o = object_;
        object_ = nullptr;
        pgDrop(o);
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    void set(T* object) { pgReplace(object_, object); }

private:
    T* object_;
};

// A counted pointer value (not a PGObject), for use as a container element:
// storing an object in a place takes a use, overwriting or destroying the
// place drops the previous one.
template <class T> class pgHandle {
public:
    pgHandle() = default;
    pgHandle(T* object) : object_(object) { pgTake(object_); }
    pgHandle(const pgHandle& other) : object_(other.object_) { pgTake(object_); }
    pgHandle& operator=(const pgHandle& other) {
        pgReplace(object_, other.object_);
        return *this;
    }
    pgHandle& operator=(T* object) {
        pgReplace(object_, object);
        return *this;
    }
    ~pgHandle() {
        T* o = object_;
        object_ = nullptr;
        pgDrop(o);
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};
