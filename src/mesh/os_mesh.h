// The mesh object set: turns an editable mesh into the render objects of an object group
// (triangles, motion-blurred triangles, displaced triangles and rectangles) with one compiled
// material per surface tag, and swaps recompiled materials into the existing objects without
// rebuilding any shape.
//
// Everything here runs on the scene-building thread. The shapes and compiled products live in the
// group's arenas; the vertex maps the shapes read are kept alive by the group's shared links, so
// the set itself may go once its objects are added.
#pragma once

#include "mesh/material_list.h"
#include <cstdint>
#include <vector>

#include "mesh/mesh.h"
#include "scene/os_base.h"
#include "mesh/os_mesh_add_info.h"
#include "mesh/vmap_links.h"

class OsMeshConfig;
class MShaderNode;
class MShaderCompileContext;
class MeshProcessor;
class MeshExt;
class VertexVecMap;
class Surface;
class Blend;
class Texture;
class ObjectHolder;
class OsSurfaceSwitch;
class LemInfo;
class LightShapeGroupEntryInfo;
struct SkyportalGeometry;
struct PresampleLightInfo;
struct sh_node_extra_data;
struct MeshInstanceInfo;

// Re-points render objects from the surfaces of an old material list to a fresh one.
class MaterialUpdater {
public:
    explicit MaterialUpdater(const MaterialList& old);
    // Every object of the group whose surface belongs to old entry i takes fresh entry i (entry 0
    // when the fresh list is shorter): surface, blend and the texture of its light slot. Objects
    // with a surface of no old entry (the surface switch's) are left alone.
    void update(ObjectHolder& group, const MaterialList& fresh) const;

private:
    struct Slot {
        const Surface* surface;
        uint64_t index;
    };
    std::vector<Slot> slots; // sorted by surface address
};

class OsMesh : public OsBase {
public:
    // What updateMaterials needs after the mesh is gone: the placement of the last add and one
    // use of the mesh's tags.
    struct MaterialUpdateData : UseCounted<MaterialUpdateData> {
        MaterialUpdateData(const OsMeshAddInfoBase& placement, Mesh::TagsHolder* holder);
        ~MaterialUpdateData();
        OsMeshAddInfoBase info;
        Mesh::TagsHolder* tags;
    };

    // The maps in use while one mesh is built; a slot marked used is kept by the group's links.
    struct vmaps_info {
        struct Slot {
            VmapLink link;
            bool used = false;
            VertexVecMap* map() const;
        };
        Slot points, displace, normals, smoothing;
        uint64_t triangleNumber = 0;
        VertexVecMap* tagNormals = nullptr;  // the current tag's own normal map, or null
        uint64_t* compressedIndex = nullptr; // per face corner the row of the smoothing normals
    };

    // Takes a use of each (either may be null).
    OsMesh(OsMeshConfig* config, MShaderNode* node);
    ~OsMesh() override;

    int ok() const override { return 1; }
    VmapLink findVmap(const char* name) const override;
    // Unless bit 0 is set the configuration is first made anew from the scene's settings; then
    // the tags of the last add are compiled and installed into the group's objects.
    void updateMaterials(int flags) override;

    // Replaces the held configuration and node where they differ.
    void updateSettings(OsMeshConfig* config, MShaderNode* node);

    // Attaches the set to the group (which empties it), preprocesses the mesh as the configuration
    // asks and adds its geometry placed by info. keepExisting: objects already in the group keep
    // their materials. Returns 1.
    int addObjects(ObjectHolder* group, MeshExt* mesh, const OsMeshAddInfo& info, char keepExisting);
    // The same over a processor, into the set's group (which must be set). Nothing is added
    // without points. Returns 1.
    int addObjects(MeshProcessor* processor, const OsMeshAddInfo& info, char keepExisting);
    // The points placed in group space: a clone when nothing moves them, else a stored copy of
    // the transformed points (new map, unreferenced; null when it cannot be made).
    VertexVecMap* copyPointsVmap(const VertexVecMap* points, const vec& position, const axis& axes);
    // Compiles a material list for the tags and installs it, re-pointing existing objects.
    void updateSurfaces(const Mesh::TagsHolder* tags, const OsMeshAddInfoBase& info);
    // Sets the map's index kind (per corner or per point) and keeps it under the name.
    void addVmap(const char* name, VertexMap* map, char perCorner);

    // Builds the shapes and objects of every triangle of the processor.
    void addGeometry(MeshProcessor* processor, int flags);
    // A shape of a tag whose surface is a sky portal joins the tag's portal geometry. The first
    // shape makes the geometry (a shape selection of the group) and leaves one cross-link entry
    // per portal under the light's name, so that the light, in whatever group, sends its photons
    // or caustics through it. Nothing without portals.
    void addPortals(Shape* shape, Mesh::SurfaceSkyportals* portals, ObjectHolder& group,
                    SkyportalGeometry*& geometry);
    // Makes, replaces or removes the set's surface switch for the processor's mesh.
    void createSurfaceSwitch(MeshProcessor* processor, char force);
    // Light-emitting meshes: one light shape group per emitting entry, sized before the build;
    // after it, the members' weights, then each group becomes a light of the group.
    void earlyInitLemInfo(LemInfo& info, MeshProcessor* processor, int flags);
    void lateInitLemInfo(LemInfo& info);
    // A mapped emitter's mean emission over its shape; where importance sampling pays off, the
    // slot's shape becomes a presampled wrapper around it.
    float presampleSlot(LemInfo& info, LightShapeGroupEntryInfo& slot, const PresampleLightInfo& presample);

    // Materials.
    void compileSurfaces(MaterialList& list, const Mesh::TagsHolder* tags, const OsMeshAddInfoBase& info);
    void updateSurface(CompiledMaterialExt& entry, const Mesh::TagInfo& tag, MShaderCompileContext& ctx);
    void createDefaultMaterial(CompiledMaterialExt& entry);
    void replaceSurfaces(MaterialList& list, const OsMeshAddInfoBase& info, char keepExisting);

    // Per-tag node extras for instances of the group: one zeroed record per tag with a material,
    // filled by the material (null for a tag without one), compiled with the context flags.
    void allocNodeExtras(const Mesh* mesh, int flags, int contextFlags);
    // With bit 2 of flags: the node extras, and the instance's table (a new array the instance's
    // owner deletes with delete[]) pointing at them in tag order.
    void allocNodeExtrasData(const Mesh* mesh, MeshInstanceInfo& instance, int flags, int contextFlags);

    OsMeshConfig* config = nullptr;
    MaterialUpdateData* updateData = nullptr;
    MShaderNode* node = nullptr;
    VertexMapLinksHolder vmaps;
    MaterialList materials;
    sh_node_extra_data** nodeExtras = nullptr;
    uint64_t nodeExtrasCount = 0;
    OsSurfaceSwitch* surfaceSwitch = nullptr; // per-triangle materials (owned), or null
    int normalsCompression = 0;               // samples of the compressed smoothing normals (0: read through)
    int pointsPrecalculation = 0;             // samples of the stored transformed points (0: one)

private:
    Shape* allocTriangle(const Mesh* mesh, const uint64_t (*corners)[3], vmaps_info& maps,
                         const uint64_t* normalIndices, int flags, const Mesh::TagInfo& tag,
                         const Texture* clip);
    Shape* allocMbTriangle(const Mesh* mesh, const uint64_t* corners, vmaps_info& maps,
                           const uint64_t* normalIndices, int flags);
    Shape* allocDisplaceTriangle(const uint64_t (*corners)[3], const vec* normals, vmaps_info& maps,
                                 int flags, const Mesh::TagInfo& tag);
    Shape* allocSquare(const vec& origin, const vec& end1, const vec& end2, int flags, const Texture* clip,
                       uint64_t number);
    // The normal map a triangle reads: the tag's, else the smoothing normals (flag 0x4), else the
    // mesh's; the slot to mark used (null for the tag's own map).
    VertexVecMap* normalMapFor(vmaps_info& maps, int flags, vmaps_info::Slot** slot) const;
    bool debugShapes() const;
};
