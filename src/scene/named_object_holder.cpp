// Named registries of a scene's shared objects: entries, lookup by name, use counts, listing.
#include "scene/named_object_holder.h"

#include "platform/text_stream.h"
#include "scene/intrusive_list.h"

// In a NamedObjectHolder, remove frees the object and then deletes this entry through sub, so
// nothing may touch the entry after the call.
void NamedObjectInfo::lastUseReleased() {
    if (registry) registry->remove(this);
}

const char* NamedObjectInfo::shownName() const {
    if (displayName.c_str() && *displayName.c_str()) return displayName.c_str();
    if (keyName.c_str() && *keyName.c_str()) return keyName.c_str();
    return "<unnamed>";
}

namespace {

bool isNamed(const NamedObjectInfo* e) {
    return e->keyName.c_str() && *e->keyName.c_str();
}

} // namespace

// The key name picks the list here and again in sub, so it must not change between empty and
// non-empty while the entry is registered.
void _named_object_holder::insert(NamedObjectInfo* entry) {
    List& list = isNamed(entry) ? named_ : unnamed_;
    appendElement(list.first, list.last, entry);
    // With no cache yet nothing is lost, since the first lookup builds it from the whole named
    // list.
    if (isNamed(entry) && cache_) cache_->emplace(entry->keyName.c_str(), entry);
}

NamedObjectInfo* _named_object_holder::find_entry(const char* name) {
    if (!name || !*name) return nullptr;
    if (!cache_) {
        cache_ = new std::unordered_multimap<std::string, NamedObjectInfo*>;
        for (NamedObjectInfo* e = named_.first; e; e = e->next)
            cache_->emplace(e->keyName.c_str(), e);
    }
    auto it = cache_->find(name);
    return it == cache_->end() ? nullptr : it->second;
}

void _named_object_holder::sub(NamedObjectInfo* entry) {
    if (!entry) return;
    if (isNamed(entry)) {
        // The cache holds raw pointers, so it is dropped before the entry is deleted; the next
        // find_entry rebuilds it from the entries left.
        _clr_cache();
        unlinkElement(named_.first, named_.last, entry);
    } else {
        unlinkElement(unnamed_.first, unnamed_.last, entry);
    }
    delete entry;
}

void _named_object_holder::_clr_cache() {
    delete cache_;
    cache_ = nullptr;
}

// An entry shown as sky with use count 2 and flags 0 gives "     sky uc:2".
void _named_object_holder::display_names(PGTextStream& stream, int) const {
    for (const List* list : {&named_, &unnamed_})
        for (const NamedObjectInfo* e = list->first; e; e = e->next) {
            stream << "     " << e->shownName();
            if (e->useCount != 0) stream << " uc:" << static_cast<unsigned long>(e->useCount);
            if (e->flags != 0) stream << " flags:" << static_cast<int>(e->flags);
            stream << pgtsEndLine;
        }
}
