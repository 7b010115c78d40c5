// An object group: a named container of render content inside the scene store. It owns its
// render objects, lights, shape selections, cross-link entries, object extras and energy grids
// in arenas that are released together, never object by object; its script-symbol table; and
// two sets of counted links to the shared objects its content uses (the first kept for the
// group's whole life, the second released with the content). A group belongs to one octree: its
// shape node's when it has one, else the scene's global octree. Scripts open a group for adding,
// add content and close it; closing tells the octree what changed.
//
// Groups are built and changed on the scene-building thread only; rendering threads read them.
#pragma once

#include <cstdint>
#include <vector>

#include "core/multi_allocator.h"
#include "core/t_string.h"
#include "shapes/shape_object.h"
#include "scene/gather_settings_copy.h"
#include "scene/shared_holder_hub.h"
#include "script/object_group_handle.h"

class Shape;
class Surface;
class Blend;
class Light;
class OsBase;
class SymbolHolder;
class ScriptSymbol;
class GroupOctree;
class ShapeNode;
class SceneHolder;
class Scene;
class SceneCore;
class PGTextStream;
class ShapePicker;
class ObjectHolder;
class LightPortalPicker;
// The light-group entry of an emitting render object (kept in its extras): the share of the
// light's power this object emits, and the shape whose point-picking chance is asked at a hit
// on it; in a shape light group also the running sum of the shares and the emission texture.
// The light that picks points on the object, when one does, weighs a sampled ray's hit on it
// against its own samples.
class LightShapeGroupEntryInfo {
public:
    float power;
    Shape* shape;
    float cumulative = 0.0f;
    class Texture const* texture = nullptr;
    class Light const* light = nullptr;
};
struct Skyportal;
struct p_ver;
struct vec;
struct axis;
class Texture;
class sh_node;
struct AdaptiveVarianceInfo;

// One light of a group.
struct LightInfo {
    Light* light;
    LightPortalPicker* portalPicker; // owned; made by the portal pickers
    float power;                     // the light's power, then its picking probability

    // Defined with the lights: the light's pathPick times the picking probability, and the
    // light's portal picker from its portal records.
    float pathPick(p_ver* v) const;
    void initPortalPicker(Skyportal** portals, unsigned long count);
    // Frees the portal picker (null afterwards).
    void freePortalPicker();
    // The next three go through the calls the lights register (scene_light_calls.h).
    // Frees the portal picker and the light (null afterwards; nothing without a light).
    void release(ObjectHolder const& group);
    // Prepares the light for rendering or ends its frame (the group's phase flags); true when
    // it went through or there is no light.
    bool initExitRaytrace(ObjectHolder& group, int phaseFlags);
    // The light's power as the lights' listing reports it; 0 without a light.
    float powerSlow(SceneCore const& scene) const;
};

// One selected shape of a selection. The selection's picker chooses among the render objects of
// its shapes (light sent through a portal lands on the portal's own surface), so a shape takes
// part once it is an object of a group.
struct SkyportalEntry {
    Shape* shape;
};

// A shape selection: the selected shapes (a portal through which a background light shines) and
// a picker over them that chooses a shape in proportion to its area (null until built).
struct SkyportalGeometry {
    SkyportalGeometry() : entries(8192, 32, 0) {}
    ~SkyportalGeometry();
    SkyportalGeometry(const SkyportalGeometry&) = delete;
    SkyportalGeometry& operator=(const SkyportalGeometry&) = delete;

    // A new entry for one shape, zeroed, which the caller points at the shape; null when there is
    // no memory. The picker is dropped, to be built again over the new set.
    SkyportalEntry* alloc();
    // Builds the picker when there is none and a shape of the selection is a render object: one
    // element per such shape, in entry order, weighted by area. Without memory for the table there
    // is no picker.
    void initPicker();
    void freePicker();
    // Back to an empty selection without a picker.
    void init(ObjectHolder& group);

    MultiAllocatorBiDir<SkyportalEntry> entries;
    ShapePicker* picker = nullptr;
};

// A cross-group link entry: a light or a portal geometry left under a link name.
struct CrossLink {
    void* source = nullptr;
    void* target = nullptr;
    StringId name;
    int32_t type = 0;
    float weight = 0.0f;
};
enum CrossLinkType : int32_t { crossLinkLight = 1, crossLinkGlobalPortal = 2, crossLinkCausticsPortal = 3 };

// The energy record of a render object (in the group's extras arena).
struct EnergyRecord {
    int32_t width;
    int32_t height;
    void* shapeExtras; // what the shape's allocNrgExtras returned
    void* colours;     // width x height colours in the group's energy arena, null when none
    void* colourWord;  // cleared together with the colours
    void* spare;
};

// The extras record of a render object (in the group's extras arena).
struct ShapeObjectExtras {
    EnergyRecord* energy;                 // null when none
    LightShapeGroupEntryInfo* lightEntry; // null when none
};

// The handle the scene store makes for each of its groups: taking it out of the scene goes
// through the scene holder.
class SceneObjectHolderPointer : public ObjectHolderPointer {
public:
    SceneObjectHolderPointer(const char* groupName, SceneHolder* owner)
        : ObjectHolderPointer(groupName, nullptr), sceneHolder(owner) {}

    // A named group is deleted from the scene; the default group (empty name) is only emptied.
    // Afterwards the handle has no group.
    void delHolder() override;

    SceneHolder* sceneHolder;
};

class cext_object;

class ObjectHolder {
public:
    enum Flags : int {
        flagOpen = 0x1,         // open for adding
        flagPhotonEnergy = 0x2, // photon energy of the group computed
        flagPhotonLight = 0x4,  // presampled photon light of the group computed
    };

    // A group over its handle (takes one use and points the handle at this group); without a
    // handle the group stands alone (no scene).
    explicit ObjectHolder(ObjectHolderPointer* groupHandle = nullptr);
    ObjectHolder(const ObjectHolder&) = delete;
    ObjectHolder& operator=(const ObjectHolder&) = delete;
    virtual ~ObjectHolder();

    virtual int type() const { return 1; }
    // Deletes the pickers of the shape selections (the selections stay).
    virtual void flush();

    // Makes a render object (see the source for the steps); null on failure.
    ShapeObject* addObject(Shape* shape, Surface* surface, Blend* blend, int flags);
    // Gives the object the extras the flags ask for: 1, or 0 when an allocation failed.
    int allocObjectExtras(ShapeObject* object, int flags, LightShapeGroupEntryInfo* entry);
    // Adds a light; null for a null light or when the arena fails.
    LightInfo* addLight(Light* light);
    // Places an instance of the node into the group (see instance_add.cpp): flags 0x1 with a
    // variance record samples the node's lights, 0x2 by importance. The instance shape, or null
    // when anything could not be made.
    sh_node* allocShNode(ShapeNode* node, vec const& position, axis const& axes, Texture* clip, int flags,
                         AdaptiveVarianceInfo const* variance);
    // Releases every light of the group and frees the light arena.
    void removeLightCache();
    // A new empty selection; null when the arena fails.
    SkyportalGeometry* allocShapeSelection();
    // Cross-link entries (null when the arena fails): a light left under a link name (type 1); an
    // entry with both ends given; a portal left under a link name, whose weight the caller sets.
    CrossLink* allocCrossMatchLight(LightInfo* light, const char* name);
    CrossLink* allocCrossMatchRaw(void* source, void* target, const char* name, CrossLinkType type);
    CrossLink* allocCrossMatchPortal(SkyportalGeometry* portal, const char* name, CrossLinkType type);

    // The group's symbol of that name; null without a table or such a symbol.
    ScriptSymbol* findSymbol(const char* name) const;
    // Deletes the group's symbol table (nothing without one). Interpreters that show the table
    // are told first, through the hook below, so that none keeps it.
    void deleteSymbols();
    // Called with a group's symbol table just before it is deleted.
    static void setSymbolTableGoneHook(void (*hook)(ObjectHolder* group, SymbolHolder* table));

    void openForAdding(char force);
    // Closes the group after adding (the octree is updated incrementally when it can); the flags.
    int closeForAdding(char keepOctree);
    // rebuild: marks the octree for a rebuild; otherwise ends it. Returns 0.
    int signalOctrees(char rebuild);
    void invalidateSurfaceFlags();

    // Empties the group and attaches the object set (one use held).
    void attachObjectSet(OsBase* set);
    void updateMaterials(int flags);
    // Empties the group: content, lights, second link set, symbols and object set go; the name,
    // handle, node, octree membership and first link set stay.
    void free();
    void removeGeometry(char rebuildRegion);
    void removeNrgCache();
    // One group's energy records in a GI file, after the group's name: 1. Reading drops the
    // group's energy first; 0 when the group's object count differs from the file's or a record
    // cannot be read.
    int save(cext_object* stream, int flags);
    int load(cext_object* stream, int flags);
    // Runs the raytrace phase over the link sets and the lights: 1, or 0 when a light failed.
    int initExitRaytrace(int flags);

    // The scene the group belongs to (null for a group without a scene), and what the lower
    // folders of the render library read of it.
    Scene* sc() const;
    SceneCore* core() const;
    // Lines of the group for the information listing; flags 0x1 objects, 0x2 lights,
    // 0x4 selections, 0x8 symbols, 0x10 cross-links.
    void displayInfo(int flags, PGTextStream& stream) const;
    // The cross-link entries, one line per link name with its entries' kinds.
    void displayCrossLinks(PGTextStream& stream) const;

    // Statistics.
    uint64_t objectCount() const { return objects.getCount(); }
    uint64_t lightCount() const { return lights.getCount(); }
    uint64_t selectionCount() const { return selections.getCount(); }
    uint64_t crossLinkCount() const { return crossLinks.getCount(); }
    bool isOpen() const { return (flags & flagOpen) != 0; }
    // Attached to an object set: no objects may be added by hand.
    bool attached() const { return objectSet != nullptr; }

    // Membership in the group list of its octree.
    ObjectHolder* octNext = nullptr;
    ObjectHolder* octPrev = nullptr;
    GroupOctree* octree = nullptr;
    ShapeNode* node = nullptr;
    SceneHolder* owner = nullptr; // the scene store that made the group; null for a lone group
    int flags = flagOpen;
    MultiAllocatorBiDir<ShapeObject> objects;
    OsBase* objectSet = nullptr;
    ObjectHolderPointer* handle = nullptr;
    SymbolHolder* symbols = nullptr;
    MultiAllocator<char> extras;         // object extras and energy records, instance records
    ObjectHolderSharedLinks firstLinks;  // kept for the group's whole life
    MultiAllocator<char> content;        // records that live as long as the content
    ObjectHolderSharedLinks secondLinks; // released with the content
    MultiAllocatorBiDir<LightInfo> lights;
    MultiAllocator<char> energy; // energy colour grids
    MultiAllocatorBiDir<SkyportalGeometry> selections;
    MultiAllocatorBiDir<CrossLink> crossLinks;
    // What each surface of the content copied of the final-gather settings (goes with the content).
    std::vector<GatherSettingsCopy> gatherCopies;

private:
    PGTextStream* octreeDebugStream() const;
    void dropSceneLights();
    void contentGone();
};
