// The object group: a named container of render objects, lights and their extras in arenas.
#include "scene/object_holder.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <vector>

#include "scene/os_base.h"
#include "platform/text_stream.h"
#include "scene/engines_octrees.h"
#include "scene/group_octree.h"
#include "scene/scene_holder.h"
#include "script/script_symbol.h"
#include "shapes/shape.h"
#include "shapes/surface_interface.h"

namespace {

// Extras bits: any of them asks for an extras record; 0x40b0 for an energy record, 0xb0 also for
// the shape's energy data.
constexpr int extrasAny = 0x60b0;
constexpr int extrasEnergy = 0x40b0;
constexpr int extrasShapeEnergy = 0xb0;
// Bits addObject does not hand to the extras (0x10, 0x20, 0x4000), and those that ask for the
// surface's energy handle.
constexpr int addObjectExtrasMask = 0xbfcf;
constexpr int addObjectEnergyHandle = 0x2080;
// Raytrace phases.
constexpr int phaseFirstLinks = 0x100;
constexpr int phaseSecondLinks = 0x200;

void (*symbolTableGone)(ObjectHolder*, SymbolHolder*) = nullptr;

// Walks the records of a typed arena in allocation order.
template <class T, class F> void forEach(MultiAllocatorBiDir<T> const& arena, F f) {
    MultiAllocatorSmallBase::Pointer p;
    if (!arena.init_firstl(&p)) return;
    for (T* e = arena.current(&p); e; e = arena.next(&p))
        f(*e);
}

} // namespace

// ---------------------------------------------------------------- the scene's handle

void SceneObjectHolderPointer::delHolder() {
    if (!group) return;
    // Deleting the group may drop the last use of this handle: keep it for the call.
    addUse();
    ObjectHolder* g = group;
    const char* n = name.c_str();
    if (sceneHolder && n && *n)
        sceneHolder->delOh(sceneHolder->get_oh_el(n));
    else
        g->free();
    group = nullptr;
    dropUse();
}

// ---------------------------------------------------------------- construction

ObjectHolder::ObjectHolder(ObjectHolderPointer* groupHandle)
    : objects(8192, 32, 0), extras(65536, 32, 8), content(65536, 32, 8), lights(8192, 32, 0),
      energy(65536, 32, 8), selections(8192, 32, 0), crossLinks(8192, 32, 0) {
    if (groupHandle) {
        handle = groupHandle;
        handle->addUse();
        handle->group = this;
    }
}

ObjectHolder::~ObjectHolder() {
    // The content leaves while the group is still in its octree, so that the octree rebuilds the
    // region the content covered instead of keeping shapes that are about to be freed.
    free();
    if (octree) octree->detach(this);
    octree = nullptr;
    if (handle) {
        handle->group = nullptr;
        ObjectHolderPointer* h = handle;
        handle = nullptr;
        h->dropUse();
    }
    crossLinks.free();
    selections.free();
    energy.free();
    lights.free();
    secondLinks.free();
    content.free();
    firstLinks.free();
    extras.free();
    if (objectSet) {
        OsBase* set = objectSet;
        objectSet = nullptr;
        set->dropUse();
    }
    objects.free();
}

Scene* ObjectHolder::sc() const {
    return owner ? &owner->sc() : nullptr;
}

SceneCore* ObjectHolder::core() const {
    return owner ? &owner->core() : nullptr;
}

PGTextStream* ObjectHolder::octreeDebugStream() const {
    return owner ? owner->debugStream(SceneHolder::debugOctree) : nullptr;
}

void ObjectHolder::contentGone() {
    if (handle) ++handle->contentGeneration;
}

void ObjectHolder::dropSceneLights() {
    // The scene's light cache and picker point into the groups' light arenas.
    if (owner) owner->dropSceneLights();
}

// ---------------------------------------------------------------- content

ShapeObject* ObjectHolder::addObject(Shape* shape, Surface* surface, Blend* blend, int addFlags) {
    ShapeObject* o = objects.alloc();
    if (!o) return nullptr;
    shape->setObject(o);
    o->shape = shape;
    o->pickProbability = 0.0f;
    o->surface = surface;
    o->blend = blend;
    o->extras = nullptr;
    if (addFlags == -1) addFlags = surface ? surface->usesMap(o) : 0;
    if (!allocObjectExtras(o, addFlags & addObjectExtrasMask, nullptr)) return nullptr;
    if ((addFlags & addObjectEnergyHandle) && surface) {
        NrgHandleInfo info{NrgHandleInfo::opPrepare, this, nullptr, o};
        if (surface->nrgHandle(info) < 0) return nullptr;
    }
    return o;
}

int ObjectHolder::allocObjectExtras(ShapeObject* o, int extrasFlags, LightShapeGroupEntryInfo* entry) {
    if (!(extrasFlags & extrasAny)) return 1;
    ShapeObjectExtras* x = static_cast<ShapeObjectExtras*>(o->extras);
    if (!x) {
        x = static_cast<ShapeObjectExtras*>(extras.allocAligned(sizeof(ShapeObjectExtras), 8));
        if (!x) return 0;
        x->energy = nullptr;
        x->lightEntry = nullptr;
        o->extras = x;
    }
    if ((extrasFlags & extrasEnergy) && !x->energy) {
        EnergyRecord* e = static_cast<EnergyRecord*>(extras.allocAligned(sizeof(EnergyRecord), 8));
        if (!e) return 0;
        *e = EnergyRecord{0, 0, nullptr, nullptr, nullptr, nullptr};
        x->energy = e;
        if (extrasFlags & extrasShapeEnergy) {
            intptr_t shapeData = o->shape ? o->shape->allocNrgExtras(extras) : 0;
            if (!shapeData) return 0;
            e->shapeExtras = reinterpret_cast<void*>(shapeData);
        }
    }
    if (entry) x->lightEntry = entry;
    return 1;
}

LightInfo* ObjectHolder::addLight(Light* light) {
    if (!light) return nullptr;
    LightInfo* info = lights.alloc();
    if (!info) return nullptr;
    info->light = light;
    info->portalPicker = nullptr;
    info->power = 0.0f;
    dropSceneLights();
    if (node) node->lightsChange();
    return info;
}

void ObjectHolder::removeLightCache() {
    if (lightCount()) {
        dropSceneLights();
        // The node's light picker points into this group's light arena.
        if (node) node->lightsChange();
    }
    forEach(lights, [this](LightInfo& info) { info.release(*this); });
    lights.free();
}

SkyportalGeometry* ObjectHolder::allocShapeSelection() {
    return selections.alloc();
}

ScriptSymbol* ObjectHolder::findSymbol(const char* name) const {
    return symbols && name ? symbols->find(name) : nullptr;
}

void ObjectHolder::setSymbolTableGoneHook(void (*hook)(ObjectHolder*, SymbolHolder*)) {
    symbolTableGone = hook;
}

void ObjectHolder::deleteSymbols() {
    if (!symbols) return;
    SymbolHolder* table = symbols;
    symbols = nullptr;
    if (symbolTableGone) symbolTableGone(this, table);
    delete table;
}

void ObjectHolder::flush() {
    forEach(selections, [](SkyportalGeometry& s) { s.freePicker(); });
}

// ---------------------------------------------------------------- adding and the octree

void ObjectHolder::openForAdding(char force) {
    if (!force && (flags & flagOpen)) return;
    signalOctrees(1);
    flags |= flagOpen;
}

int ObjectHolder::closeForAdding(char keepOctree) {
    if (!(flags & flagOpen)) return flags;
    invalidateSurfaceFlags();
    if (!keepOctree && octree && octree->allowsIncremental()) {
        if (OctreeBuildService* service = octreeBuildService()) {
            Cube empty(vec(FLT_MAX, FLT_MAX, FLT_MAX), vec(-FLT_MAX, -FLT_MAX, -FLT_MAX));
            service->octRebuild(*octree, empty, this);
        }
        octree->setRebuildNeeded(octreeDebugStream());
    }
    flags &= ~flagOpen;
    return flags;
}

int ObjectHolder::signalOctrees(char rebuild) {
    if (!octree) return 0;
    if (rebuild)
        octree->setRebuildNeeded(octreeDebugStream());
    else
        octree->octExit(octreeDebugStream());
    // The compute engines' octrees were built from the same groups.
    if (octree->engineTrees) octree->engineTrees->clear();
    return 0;
}

void ObjectHolder::invalidateSurfaceFlags() {
    if (!octree) return;
    // Summaries taken from this node's (its instances answer with them) may be cached by the
    // trees that place it, directly or through other nodes: those go too. Which trees place it
    // would take a walk over their objects; dropping every tree's costs no more than one count
    // each when next asked. A summary not known now has been read by no tree since it went.
    bool read = node && owner && (octree->surfaceFlags != -1 || octree->area >= 0.0);
    octree->surfaceFlags = -1;
    octree->area = -1.0;
    if (!read) return;
    GroupOctree* global = owner->octree();
    global->surfaceFlags = -1;
    global->area = -1.0;
    for (ShapeNode* n = owner->firstNode(); n; n = n->next) {
        n->octree.surfaceFlags = -1;
        n->octree.area = -1.0;
    }
}

// ---------------------------------------------------------------- emptying

void ObjectHolder::attachObjectSet(OsBase* set) {
    free();
    objectSet = set;
    set->addUse();
    set->group = this;
}

void ObjectHolder::updateMaterials(int materialFlags) {
    if (objectSet) objectSet->updateMaterials(materialFlags);
}

void ObjectHolder::free() {
    if (lightCount()) dropSceneLights();
    if (node) node->lightsChange();
    // The set goes last: what it keeps (a function plot keeps the surface and blend its objects
    // are drawn with) must outlive the objects.
    OsBase* set = objectSet;
    objectSet = nullptr;
    removeGeometry(1);
    secondLinks.free();
    content.free();
    gatherCopies.clear();
    deleteSymbols();
    contentGone();
    if (set) set->dropUse();
}

void ObjectHolder::removeGeometry(char rebuildRegion) {
    if (objectCount()) {
        bool measured = false;
        Cube region;
        OctreeBuildService* service = octreeBuildService();
        if (rebuildRegion && octree && octree->allowsIncremental() && service) {
            region = service->countCubeAndShapes(*octree, *this);
            measured = true;
        }
        forEach(objects, [](ShapeObject& o) {
            if (!o.shape) return;
            o.shape->free();
            o.shape = nullptr;
        });
        if (measured) service->octRebuild(*octree, region, nullptr);
        signalOctrees(measured ? 1 : 0);
        objects.free();
    }
    removeLightCache();
    extras.free();
    removeNrgCache();
    forEach(selections, [this](SkyportalGeometry& s) { s.init(*this); });
    selections.free();
    crossLinks.free();
    closeForAdding(0);
    contentGone();
}

void ObjectHolder::removeNrgCache() {
    flags &= ~(flagPhotonEnergy | flagPhotonLight);
    // The picker points into the extras whose energy goes now.
    if (owner) owner->energyGone();
    energy.free();
    forEach(objects, [](ShapeObject& o) {
        ShapeObjectExtras* x = static_cast<ShapeObjectExtras*>(o.extras);
        if (!x || !x->energy) return;
        x->energy->colours = nullptr;
        x->energy->colourWord = nullptr;
    });
}

// ---------------------------------------------------------------- rendering

int ObjectHolder::initExitRaytrace(int phaseFlags) {
    if (phaseFlags & phaseFirstLinks) firstLinks.processElements(phaseFlags);
    if (!(phaseFlags & phaseSecondLinks)) return 1;
    secondLinks.processElements(phaseFlags);
    bool failed = false;
    forEach(lights, [&](LightInfo& info) {
        if (!failed && !info.initExitRaytrace(*this, phaseFlags)) failed = true;
    });
    return failed ? 0 : 1;
}

// ---------------------------------------------------------------- listing

void ObjectHolder::displayInfo(int listFlags, PGTextStream& stream) const {
    const char* name = handle ? handle->name.c_str() : nullptr;
    stream << "      ";
    if (name && *name)
        stream << "Group '" << name << "'";
    else
        stream << "Default group ''";
    if (node) stream << " instanced=" << static_cast<unsigned long>(node->instanceCount);
    stream << pgtsEndLine;
    if ((listFlags & 0x1) && objectCount())
        stream << "       Objects (" << static_cast<unsigned long>(objectCount()) << ")" << pgtsEndLine;
    if ((listFlags & 0x2) && lightCount()) {
        stream << "       Lights (" << static_cast<unsigned long>(lightCount()) << ")" << pgtsEndLine;
        SceneCore* s = core();
        forEach(lights, [&](LightInfo& info) {
            float power = s ? info.powerSlow(*s) : 0.0f;
            stream << "        Light mpower=" << power << pgtsEndLine;
        });
    }
    if ((listFlags & 0x4) && selectionCount()) {
        stream << "       Selections (" << static_cast<unsigned long>(selectionCount()) << ")" << pgtsEndLine;
        forEach(selections, [&](SkyportalGeometry& sel) {
            stream << "        Selection (" << static_cast<unsigned long>(sel.entries.getCount()) << ") ";
            if (sel.picker) stream << "+";
            stream << pgtsEndLine;
        });
    }
    if ((listFlags & 0x10) && crossLinkCount()) displayCrossLinks(stream);
    if ((listFlags & 0x8) && symbols) {
        stream << "       Symbols" << pgtsEndLine;
        symbols->display(stream, 8);
    }
}

namespace {

const char* crossLinkTypeName(int32_t type) {
    switch (type) {
    case crossLinkLight:
        return "lightInfo";
    case crossLinkGlobalPortal:
        return "globalPortal";
    case crossLinkCausticsPortal:
        return "causticsPortal";
    default:
        return "unknown";
    }
}

} // namespace

void ObjectHolder::displayCrossLinks(PGTextStream& stream) const {
    // By name, then type; within one name and type, entries with a source first.
    std::vector<CrossLink const*> entries;
    forEach(crossLinks, [&](CrossLink& e) { entries.push_back(&e); });
    std::stable_sort(entries.begin(), entries.end(), [](CrossLink const* a, CrossLink const* b) {
        int byName = a->name.compare(b->name);
        if (byName != 0) return byName < 0;
        if (a->type != b->type) return a->type < b->type;
        return a->source != nullptr && b->source == nullptr;
    });
    stream << "       Links (" << static_cast<unsigned long>(entries.size()) << ")";
    // A run of entries of one name and type prints its type once, with the run's length.
    unsigned long repeat = 0;
    CrossLink const* previous = nullptr;
    for (CrossLink const* e : entries) {
        bool sameName = previous && previous->name.compare(e->name) == 0;
        if (sameName && std::strcmp(crossLinkTypeName(previous->type), crossLinkTypeName(e->type)) == 0) {
            repeat++;
            continue;
        }
        if (repeat) {
            stream << "(" << repeat + 1 << ")";
            repeat = 0;
        }
        if (!sameName) {
            stream << pgtsEndLine << "         id=";
            stream << (e->name.isEmpty() ? "<no id>" : e->name.get());
        }
        stream << " " << crossLinkTypeName(e->type);
        previous = e;
    }
    if (repeat) stream << "(" << repeat + 1 << ")";
    stream << pgtsEndLine;
}
