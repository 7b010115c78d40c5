// Named registries of a scene's shared objects (vertex maps, fibre packs, sky models, water
// simulations and other shared objects, render views). Every registered object has an entry
// with a key name (the lookup name, may be empty), a display name, a use count and a flags word.
// Links taken from an entry count its uses; when the last use goes, the registry removes the
// entry and frees its object. When the scene ends, the registry frees everything at once.
//
// Registries are used on the scene-building thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/t_string.h"
#include "script/misc_shared_object.h"
#include "script/shared_link.h"

class PGTextStream;
class IESLightData;
class RenderHost;
class SharedHolderBase;

// One entry of a registry.
class NamedObjectInfo : public SharedHolderEntry {
public:
    // The registry whose remove runs at the last use.
    SharedHolderBase* registry = nullptr;
    int32_t flags = 0;
    t_string keyName;
    t_string displayName;
    NamedObjectInfo* next = nullptr;
    NamedObjectInfo* prev = nullptr;

    void lastUseReleased() override;
    // The display name, else the key name, else "<unnamed>".
    const char* shownName() const;
    const char* entryName() const override { return shownName(); }
};

// What entries point at: the registry that removes an entry at its last use.
class SharedHolderBase {
public:
    virtual ~SharedHolderBase() = default;
    // Frees the entry's object and the entry.
    virtual void remove(NamedObjectInfo* entry) = 0;
};

// Entries in registration order, split into named and unnamed ones, with a name cache built on
// first lookup.
class _named_object_holder {
public:
    _named_object_holder() = default;
    _named_object_holder(const _named_object_holder&) = delete;
    _named_object_holder& operator=(const _named_object_holder&) = delete;
    ~_named_object_holder() { _clr_cache(); }

    // Appends the entry to its list (and to the cache when there is one).
    void insert(NamedObjectInfo* entry);
    // The entry of that key, null when none (one of several with the same key).
    NamedObjectInfo* find_entry(const char* name);
    // Unlinks the entry and deletes it; the object is not touched. Removing a named entry drops
    // the cache.
    void sub(NamedObjectInfo* entry);
    void _clr_cache();
    // One line per entry, named ones first: "     " + shown name, " uc:" + the use count when not
    // 0, " flags:" + the flags when not 0.
    void display_names(PGTextStream& stream, int unused) const;

    NamedObjectInfo* firstNamed() const { return named_.first; }
    NamedObjectInfo* firstUnnamed() const { return unnamed_.first; }

protected:
    struct List {
        NamedObjectInfo* first = nullptr;
        NamedObjectInfo* last = nullptr;
    };

    std::unordered_multimap<std::string, NamedObjectInfo*>* cache_ = nullptr;
    List named_;
    List unnamed_;
};

// Render-time preparation of a registered object: objects that can prepare themselves do, the
// rest have nothing to prepare.
inline int registeredRaytraceInit(void*, int) {
    return 1;
}
inline int registeredRaytraceInit(SharedCountedObject* object, int flags) {
    return object->raytraceInit(flags);
}
inline void registeredRaytraceExit(void*, int) {}
inline void registeredRaytraceExit(SharedCountedObject* object, int flags) {
    object->raytraceExit(flags);
}

// An entry that knows its object's class.
template <class T> class NamedObjectEntry : public NamedObjectInfo {
public:
    T* get() const { return static_cast<T*>(object); }
    int raytraceInit(int f) override { return registeredRaytraceInit(get(), f); }
    void raytraceExit(int f) override { registeredRaytraceExit(get(), f); }
};

// A registry of objects of class T. The object policy (what registering and freeing do to an
// object) is the pair of virtual operations.
template <class T> class NamedObjectHolder : public SharedHolderBase {
public:
    NamedObjectHolder() = default;
    ~NamedObjectHolder() override = default;

    virtual void alloc_object(T* object) { (void)object; }
    virtual void free_object(T* object) { delete object; }

    // Registers the object under the names (null counts as empty); duplicate keys are kept.
    NamedObjectEntry<T>* add(T* object, const char* key, const char* display) {
        alloc_object(object);
        NamedObjectEntry<T>* e = new NamedObjectEntry<T>;
        e->object = object;
        e->registry = this;
        e->keyName = key ? key : "";
        e->displayName = display ? display : "";
        names.insert(e);
        return e;
    }
    NamedObjectEntry<T>* find(const char* name) {
        return static_cast<NamedObjectEntry<T>*>(names.find_entry(name));
    }
    // The last link use went: frees the object and the entry.
    void remove(NamedObjectInfo* entry) override {
        if (!entry) return;
        free_object(static_cast<T*>(entry->object));
        names.sub(entry);
    }
    // Frees every object and entry, whatever their use counts (the scene ends).
    void totalFree() {
        names._clr_cache();
        for (NamedObjectInfo* e = names.firstNamed(); e; e = e->next)
            free_object(static_cast<T*>(e->object));
        for (NamedObjectInfo* e = names.firstUnnamed(); e; e = e->next)
            free_object(static_cast<T*>(e->object));
        while (NamedObjectInfo* e = names.firstNamed())
            names.sub(e);
        while (NamedObjectInfo* e = names.firstUnnamed())
            names.sub(e);
    }
    void display_names(PGTextStream& stream, int unused) const { names.display_names(stream, unused); }

    _named_object_holder names;
};

// A registry whose entries are linked: the last link use removes the entry and frees its object.
template <class T> class SharedHolder : public NamedObjectHolder<T> {};

// Objects that count their own uses: the registry holds one use of each.
template <class T> class SharedHolderAuto : public SharedHolder<T> {
public:
    void alloc_object(T* object) override { object->addUse(); }
    void free_object(T* object) override { object->dropUse(); }
};

// Sky models, water simulations, photometric data and other shared objects.
class MiscSharedObjectHolder : public SharedHolder<MiscSharedObject> {
public:
    // The photometric profile registered for the file, else the file loaded through the
    // instance's search paths and registered under its key with the name shown (the key when
    // null); null when it cannot be loaded, with the reason in why when given.
    IESLightData* findOrLoadIes(RenderHost& instance, char const* name, char const* file,
                                t_string* why = nullptr);
};
