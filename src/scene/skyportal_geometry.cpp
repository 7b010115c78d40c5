// Shape selections (the shapes of one sky portal and the area picker over them), and the
// cross-link entries that tie lights and portals together by name.
#include "scene/object_holder.h"

#include <vector>

#include "shapes/shape.h"
#include "scene/shape_picker.h"

SkyportalGeometry::~SkyportalGeometry() {
    freePicker();
}

SkyportalEntry* SkyportalGeometry::alloc() {
    freePicker();
    return entries.alloc();
}

void SkyportalGeometry::freePicker() {
    delete picker;
    picker = nullptr;
}

void SkyportalGeometry::init(ObjectHolder& group) {
    (void)group;
    freePicker();
    entries.free();
}

void SkyportalGeometry::initPicker() {
    if (picker) return;
    uint64_t shapes = 0;
    MultiAllocatorSmallBase::Pointer at;
    if (entries.init_firstl(&at))
        for (SkyportalEntry* e = entries.current(&at); e; e = entries.next(&at))
            if (e->shape && e->shape->object) shapes++;
    if (shapes == 0) return;
    ShapePicker* p = new (std::nothrow) ShapePicker;
    if (!p) return;
    if (!p->alloc(shapes)) {
        delete p;
        return;
    }
    // The objects' own shares belong to the scene's pickers (a portal may be a receiving surface
    // too): they are kept, and the portal's shares live in its table alone.
    std::vector<float> shares;
    shares.reserve(shapes);
    uint64_t k = 0;
    entries.init_firstl(&at);
    for (SkyportalEntry* e = entries.current(&at); e; e = entries.next(&at))
        if (e->shape && e->shape->object) {
            p->table[k++].object = e->shape->object;
            shares.push_back(e->shape->object->pickProbability);
        }
    p->initProbabilities();
    for (uint64_t i = 0; i < shapes; i++)
        p->table[i].object->pickProbability = shares[i];
    picker = p;
}

CrossLink* ObjectHolder::allocCrossMatchRaw(void* source, void* target, const char* name,
                                            CrossLinkType type) {
    CrossLink* link = crossLinks.alloc();
    if (!link) return nullptr;
    link->source = source;
    link->target = target;
    link->name.assign(name);
    link->type = type;
    link->weight = 0.0f;
    return link;
}

CrossLink* ObjectHolder::allocCrossMatchLight(LightInfo* light, const char* name) {
    return allocCrossMatchRaw(light, nullptr, name, crossLinkLight);
}

CrossLink* ObjectHolder::allocCrossMatchPortal(SkyportalGeometry* portal, const char* name,
                                               CrossLinkType type) {
    return allocCrossMatchRaw(nullptr, portal, name, type);
}
