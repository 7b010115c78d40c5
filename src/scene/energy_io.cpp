// The object groups' energy grids in a GI file: one group hunk per group that has energy colours
// (its name, its object count, then an index and the surface's record for each object that has
// one, closed by the object count), the list closed by an empty hunk. Reading finds the groups by
// name and refuses a group whose object count has changed since the file was written.
#include "scene/object_holder.h"
#include "scene/scene_holder.h"

#include "cext/cext_hunk.h"
#include "cext/cext_stream.h"
#include "shapes/surface_interface.h"

namespace {

constexpr unsigned long longestGroupName = 1023;

int energyHandle(ObjectHolder* group, ShapeObject& o, cext_object* s, int mode) {
    if (!o.surface) return 0;
    NrgHandleInfo info{mode, group, s, &o};
    return o.surface->nrgHandle(info);
}

} // namespace

int ObjectHolder::save(cext_object* s, int flags) {
    (void)flags;
    s->write(static_cast<unsigned long long>(objectCount()));
    unsigned long long index = 0;
    MultiAllocatorSmallBase::Pointer p;
    if (objects.init_firstl(&p))
        for (ShapeObject* o = objects.current(&p); o; o = objects.next(&p), ++index) {
            if (!energyHandle(this, *o, s, NrgHandleInfo::opHasData)) continue;
            s->write(index);
            energyHandle(this, *o, s, NrgHandleInfo::opWrite);
        }
    s->write(index);
    return 1;
}

int ObjectHolder::load(cext_object* s, int flags) {
    (void)flags;
    removeNrgCache();
    unsigned long long count = 0;
    if (!s->read(&count) || count != objectCount()) return 0;
    MultiAllocatorSmallBase::Pointer p;
    ShapeObject* o = objects.init_firstl(&p) ? objects.current(&p) : nullptr;
    unsigned long long current = 0;
    for (;;) {
        if (!o) return 0;
        unsigned long long index = 0;
        if (!s->read(&index)) return 0;
        if (index >= count) return 1;
        for (; current < index && o; ++current)
            o = objects.next(&p);
        if (!o) return 0;
        // A record that cannot be read leaves the stream somewhere inside it: nothing after it
        // can be trusted.
        if (energyHandle(this, *o, s, NrgHandleInfo::opRead) <= 0) return 0;
    }
}

int SceneHolder::save(cext_object* s, int flags) {
    for (GroupElement* e = groups_.first; e; e = e->next) {
        ObjectHolder* g = e->group;
        if (!g || !g->objectCount() || !g->energy.getCount()) continue;
        cextHunkWriter hunk(s, 0);
        s->writeStringEven(g->handle ? g->handle->name.c_str() : "", 1);
        g->save(s, flags);
    }
    s->write(0ull);
    return s->ok() ? 1 : 0;
}

int SceneHolder::load(cext_object* s, int flags) {
    for (;;) {
        cextHunkSkipper hunk(s, false);
        if (!s->ok()) return 0;
        if (hunk.bodyLength == 0) return 1;
        char name[longestGroupName + 1] = {};
        if (!s->readStringEven(name, longestGroupName, nullptr, 1) || !s->ok()) return 0;
        if (s->tell() > hunk.bodyStart + hunk.bodyLength) return 0;
        GroupElement* element = name[0] ? get_oh_el(name) : nullptr;
        ObjectHolder* g = name[0] ? (element ? element->group : nullptr) : uh();
        if (g && !g->load(s, flags)) {
            // What was read of this group may stop anywhere: none of it is kept.
            g->removeNrgCache();
            return 0;
        }
        // A group's records end inside its own hunk.
        if (s->tell() > hunk.bodyStart + hunk.bodyLength) {
            if (g) g->removeNrgCache();
            return 0;
        }
        hunk.skipHunk();
    }
}
