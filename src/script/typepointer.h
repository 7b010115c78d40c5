// A counted pointer to a use-counted object: symbol cores hand out shader
// nodes, meshes, group handles and animated items through it. The pointed
// class supplies addUse() and dropUse() (the last drop destroys the object);
// the class may be only declared where the pointer is merely passed around.
#pragma once

template <class T> class typepointer {
public:
    typepointer() : ptr(nullptr) {}
    // Takes one use of the object (null gives an empty pointer).
    explicit typepointer(T* object) : ptr(object) {
        if (ptr) ptr->addUse();
    }
    typepointer(const typepointer& other) : ptr(other.ptr) {
        if (ptr) ptr->addUse();
    }
    typepointer& operator=(const typepointer& other) {
        set(other.ptr);
        return *this;
    }
    ~typepointer() { release(); }

    // Takes one use of the new object, then releases the old one (so that
    // setting the object already held keeps it alive).
    void set(T* object) {
        if (object) object->addUse();
        T* old = ptr;
        ptr = object;
        if (old) old->dropUse();
    }
    // Releases the held use; the pointer becomes empty.
    void release() {
        T* old = ptr;
        ptr = nullptr;
        if (old) old->dropUse();
    }

    T* get() const { return ptr; }
    T* operator->() const { return ptr; }
    T& operator*() const { return *ptr; }
    explicit operator bool() const { return ptr != nullptr; }

private:
    T* ptr;
};
