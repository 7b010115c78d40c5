// Counted links to shared objects as the script symbols hold them. The scene
// keeps bitmaps, shadow and displacement maps, fibre packs, vertex maps and
// miscellaneous shared objects in named registries; a link points either to a
// registry entry (whose use count decides when the registry frees the object)
// or, with flag bit 0, to a bare use-counted object.
//
// The registries live in the scene store; this side only declares what a link
// needs of an entry, so that script symbols can hold links without knowing
// the registries or the object classes.
#pragma once

#include <cstdint>

#include "core/use_counted.h"

class PGTextStream;
class NamedObjectInfo;

// A use-counted object that a link may hold directly (flag bit 0).
class SharedCountedObject : public UseCounted<SharedCountedObject> {
public:
    SharedCountedObject() = default;
    virtual ~SharedCountedObject() {}

    // Render-time preparation of the object, run by the link sets that hold it; the flags are
    // the link's. 1 on success.
    virtual int raytraceInit(int flags) {
        (void)flags;
        return 1;
    }
    virtual void raytraceExit(int flags) { (void)flags; }

    using UseCounted::useCount;
};

// One entry of a named-object registry, as links see it.
class SharedHolderEntry {
public:
    SharedHolderEntry() = default;
    SharedHolderEntry(const SharedHolderEntry&) = delete;
    SharedHolderEntry& operator=(const SharedHolderEntry&) = delete;
    virtual ~SharedHolderEntry() {}

    // Uses taken through links.
    int64_t useCount = 0;
    // The registered object (its class is the registry's business).
    void* object = nullptr;

    // The last use went: the registry removes the entry and frees the object
    // (the entry may be deleted by this call).
    virtual void lastUseReleased() = 0;

    // The name the entry is shown under.
    virtual const char* entryName() const { return "<unnamed>"; }

    // Render-time preparation of the registered object (the registry knows its class): 1 on
    // success; the defaults have nothing to prepare.
    virtual int raytraceInit(int flags) {
        (void)flags;
        return 1;
    }
    virtual void raytraceExit(int flags) { (void)flags; }

    // What the script symbols ask of a registered bitmap (width and height;
    // its description). The bitmap registry answers; the defaults know nothing.
    virtual bool bitmapSize(int* widthHeight) const {
        (void)widthHeight;
        return false;
    }
    virtual void displayBitmap(PGTextStream& stream, NamedObjectInfo const* info, int level) const {
        (void)stream;
        (void)info;
        (void)level;
    }
};

// A link: the entry (or, with flag bit 0, the bare object) and its flags.
class SharedHolderLinkBase {
public:
    enum : uint64_t {
        flagBareObject = 1, // the pointer is a SharedCountedObject, not an entry
        flagUncounted = 2   // a bare object whose count the link leaves alone
    };

    SharedHolderLinkBase() = default;
    // A link to a registry entry.
    explicit SharedHolderLinkBase(SharedHolderEntry* e) : pointer(e), flags(0) {}
    // A link to a bare object (flagUncounted: the link leaves its count alone).
    SharedHolderLinkBase(SharedCountedObject* object, uint64_t extraFlags)
        : pointer(object), flags(flagBareObject | extraFlags) {}

    SharedHolderEntry* entry() const {
        return (flags & flagBareObject) ? nullptr : static_cast<SharedHolderEntry*>(pointer);
    }
    SharedCountedObject* bareObject() const {
        return (flags & flagBareObject) ? static_cast<SharedCountedObject*>(pointer) : nullptr;
    }
    bool isEmpty() const { return pointer == nullptr; }
    // The linked entry's display name, else its key name, else "<unnamed>" (also for links that
    // reach no entry).
    const char* getLinkedName() const {
        SharedHolderEntry* e = entry();
        return e ? e->entryName() : "<unnamed>";
    }

    // Adds delta to the entry's use count; at 0 the registry frees the entry's
    // object. Nothing for an empty link (or a bare object).
    void changeUseCountAndDelete(int delta) const;

    void* pointer = nullptr;
    uint64_t flags = 0;
};

// A link that also counts bare objects.
class SharedHolderLinkAutoBase : public SharedHolderLinkBase {
public:
    SharedHolderLinkAutoBase() = default;
    SharedHolderLinkAutoBase(const SharedHolderLinkAutoBase& other) : SharedHolderLinkBase(other) {
        changeUseCountAndDelete(+1);
    }
    SharedHolderLinkAutoBase& operator=(const SharedHolderLinkAutoBase& other) {
        assign(other);
        return *this;
    }
    ~SharedHolderLinkAutoBase() { release(); }

    // Entry links: as the base. Bare objects: the object's own count (deleted
    // at 0), unless the link is uncounted.
    void changeUseCountAndDelete(int delta) const;
    // Takes one use of what the other link holds, then releases its own.
    void assign(const SharedHolderLinkBase& other);
    // Releases the held use; the link becomes empty.
    void release();
};

// The object of the linked entry (or the bare object itself).
class SharedHolderLinkRaw : public SharedHolderLinkAutoBase {
public:
    void* linkedPointer() const;
};

// A counted link to a shared object of class T (T may be only declared).
template <class T> class SharedLinkAuto : public SharedHolderLinkRaw {
public:
    T* get() const { return static_cast<T*>(linkedPointer()); }
};

class VertexMap;
// A counted link to a vertex map.
class VmapLink : public SharedHolderLinkRaw {
public:
    VertexMap* get() const { return static_cast<VertexMap*>(linkedPointer()); }
};
