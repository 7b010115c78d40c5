// The placed LightWave items: the moving base of every item (motion channels with pivot), nulls,
// mesh objects and bones. A null shows nothing of its own but may show a mesh's geometry as an
// instance; a mesh item loads its object through an object set; bones belong to the mesh they
// follow and bend its points.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cext/cext_fence.h"
#include "core/rgb.h"
#include "lightwave/object/lwo2_blok.h"
#include "lightwave/scene/instance_transformers.h"
#include "lightwave/scene/lw_item.h"

class MeshExt;
class OsLwo2;
class ObjectHolder;
class ShapeNode;

// What a motion evaluation hands out besides the placement.
struct AnimPosLWExt {
    axis pivotRotation;
    vec pivot;
};

// Items moved by their motion channels: position, heading/pitch/bank and scale, turned about the
// pivot.
class AnimObjectLw : public AnimLwItem {
public:
    using AnimLwItem::AnimLwItem;

    void alloc_channels(int n) override { channelCount = n < 0 ? 0 : (n > 9 ? 9 : n); }
    void setchannel(int i) override { currentChannel = i >= 0 && i < channelCount ? i : 0; }
    EnvelopeCore* channel_envelope() override { return envelope.channel(currentChannel); }
    void setpivot(vec const& v) override { pivot = v; }
    // Heading, pitch and bank in degrees.
    void setpivotr(vec const& hpb) override;

    // The placement at a time. Only the channels in use move the item: fewer than three leave it
    // at the origin, fewer than six unturned, fewer than nine unscaled. ext, when given, receives
    // the pivot and its rotation (not with fewer than three channels).
    void getEnvelope(float time, AnimPosition& out, AnimPosLWExt* ext) const;
    void updateCoords(float time, AnimPosition& out) override { getEnvelope(time, out, nullptr); }

    axis pivotRotation = axis::identity();
    vec pivot{0.0f, 0.0f, 0.0f};
    int32_t channelCount = 0;
    int32_t currentChannel = 0;
};

class AnimMeshLw;

// A null: a placement for children, and an instance of a mesh's geometry when its name names one.
class AnimNullLw : public AnimObjectLw {
public:
    // Bits of templateFlags.
    enum TemplateFlags : int32_t {
        templateColorFilter = 0x2,
        templateOnPoints = 0x10000,
        templateOnHostMap = 0x20000
    };
    struct InstanceTemplateData {
        it_list transformers;
        uint32_t templateItemId = 0;
        int32_t templateFlags = 0;
    };

    using AnimObjectLw::AnimObjectLw;
    ~AnimNullLw() override;

    AnimLwItem* is_ae_null() override { return this; }
    it_list* getInstanceTransformers() override { return &instanceTemplate.transformers; }
    int addToScene(AnimAddData const& record) override { return add(record); }
    // Puts the null's group "n:" + name into the render scene, holding the instance of the mesh it
    // shows; 1.
    virtual int add(AnimAddData const& record);
    void set_clipmap(OsLwo2TextureBloks* bloks) override;
    // Instances on the points of a vertex map the host supplies; standalone there is none: 1.
    int addVertexMapTemplate(AnimAddData const& record, ObjectHolder* group);

    AnimMeshLw* instanceOf = nullptr; // not counted; set by the scene's instance pass
    // The parts of the item's surfaces that are cut away (the scene file's clip map), in the
    // scene's clips; null for none.
    std::unique_ptr<OsLwo2TextureBloks> clipMap;
    InstanceTemplateData instanceTemplate;
};

class AnimBoneLw;

// A mesh object of the scene.
class AnimMeshLw : public AnimNullLw {
public:
    // Bits of shadowFlags above the scene file's shadow options word.
    enum ShadowFlags : int32_t {
        unseenByRaysBit = 0x10000,
        unseenByCameraBit = 0x20000,
        unseenByGiBit = 0x40000
    };

    explicit AnimMeshLw(AnimScene* owner = nullptr) : AnimNullLw(owner) { loadLayer = -1; }
    ~AnimMeshLw() override;

    AnimLwItem* is_ae_mesh() override { return this; }
    const char* getDescription() override;
    void setString(const char* file) override;
    void setdissolve(Envelope1* e) override;
    void setalphamode(int mode) override { alphaMode = mode; }
    void setshadows(int options) override { shadowFlags = (shadowFlags & ~0xffff) | (options & 0xffff); }
    void unseenByRays(uint8_t on) override { setShadowBit(unseenByRaysBit, on); }
    void unseenbycam(uint8_t on) override { setShadowBit(unseenByCameraBit, on); }
    void unseenbygi(uint8_t on) override { setShadowBit(unseenByGiBit, on); }
    void matteobject(int on) override { matteObject = static_cast<uint8_t>(on & 0xff); }
    void mattecolor(float r, float g, float b) override { matteColor = rgb(r, g, b); }
    void addbone(AnimLwItem* bone) override;
    // The new clip map also reaches the object set; the object is added again.
    void set_clipmap(OsLwo2TextureBloks* bloks) override;

    void makeSelfInstanced() {
        if (instanceCount == 0) instanceCount = 1;
    }
    void addInstanceCount(int n) {
        (void)n;
        makeSelfInstanced();
        ++instanceCount;
    }
    // The shape node of the geometry group when the mesh is instanced and added; else null.
    ShapeNode* getShapeNode() const;
    // The dissolve at a time: the envelope's value, 0 without one.
    float dissolveAt(float time) const;

    bool updateNeedsAdd(AnimAddData const& record) override;
    // Bones bend the points anew at every time: a bent mesh is rebuilt when the time moves on.
    bool isDirtyGeometry(AnimAddData const& record) override;
    // Animated surface values follow the time: the materials of an object whose surfaces may
    // change are rebuilt when it moves on.
    bool updateNeedsSurfaces(AnimAddData const& record) override;
    // The object's materials at the scene's time, compiled into the geometry group; the geometry
    // stays. 0 without an object set.
    int updateSurfaces(AnimAddData const& record) override;
    // Bit 0 (the lights of luminous meshes changed): a mesh that is a light itself (lights in its
    // group, or luminous surfaces) marks its geometry dirty.
    void setDirtyFlagExtended(int bits) override;
    // Loads the object (once) and puts its geometry into the own group, or into the "i:" group's
    // shape node when the mesh is instanced; 0 when the object cannot be loaded.
    int add(AnimAddData const& record) override;
    // Places the instances of the template mesh's node into the group: on the points of this
    // item's own mesh (template flag 0x10000) and of a host's vertex map (0x20000). 1.
    int addInstanceTemplate(AnimAddData const& record, ShapeNode* node, ObjectHolder* group);
    // Hands the item's placement and settings to the object set.
    void updateObjectSet(AnimAddData const& record);
    // The object's mesh, placed, loaded through the object set at the scene's time (the stream is
    // not used); null before the first add has made the set, or when the object cannot be loaded.
    MeshExt* getMesh(PGTextStream& stream, int loadFlags) override;

    // Bends the mesh's points by the bones of this item at the time: every active bone moves a
    // point from where its rest placement holds it to where its placement at the time takes it,
    // in the mesh's own space. A bone's influence on a point is its weight map value (a point
    // the map does not hold is not influenced when the bone acts only through its map), else
    // 1 / d^(2 falloff) for the distance d from the bone's rest segment; both times the bone's
    // effective strength. Distance influences, and the influences of bones that normalise, are
    // divided by the point's total influence. Returns the number of points moved.
    uint64_t applyBones(MeshExt& mesh, float time) const;

    rgb matteColor{0.0f, 0.0f, 0.0f};
    Envelope1* dissolve = nullptr; // one use held
    t_string objectFileName;
    t_string layerName;
    std::vector<AnimBoneLw*> bones; // not owned
    uint64_t instanceCount = 0;
    int32_t instanceFlags = 0;
    int32_t shadowFlags = 7;
    int32_t alphaMode = 0;
    uint8_t matteObject = 0;
    OsLwo2* objectSet = nullptr; // one use held; made on the first add
    // The add found the template mesh not added yet (it comes later in the walk): the scene adds
    // this item once more after the walk.
    bool templateMissed = false;
    // Set when a scene file's script named the object: the fence it read under, which every later
    // read of the object and its images goes through (a name may find another file later).
    std::shared_ptr<cextFolderFence const> readFence;
    // The fence refused the object's file when the script named it (its warning said why): the
    // object stays out of every frame.
    bool readRefused = false;

private:
    // The geometry at the scene's time into the group the object set is attached to.
    int addGeometry(AnimAddData const& record, int32_t loadFlags, bool hasNode);
    // The mesh with its points bent by the bones at the time (from the object's own points, so
    // that frames never add up), placed as the object set places it.
    MeshExt* bend(MeshExt* mesh, float time);
    float sceneTime() const { return scene ? scene->time : 0.0f; }
    float geometryTime = 0.0f; // the time of the last add
    float surfacesTime = 0.0f; // the time the materials were last built for
    void setShadowBit(int32_t bit, uint8_t on) {
        shadowFlags = on ? (shadowFlags | bit) : (shadowFlags & ~bit);
    }
};

// A bone: a rest placement in its parent's space and a strength.
class AnimBoneLw : public AnimObjectLw {
public:
    using AnimObjectLw::AnimObjectLw;

    AnimLwItem* isbone() override { return this; }
    void setbrestpos(vec const& v) override { restPosition = v; }
    void setbrestrot(vec const& hpb) override;
    void setrestlenght(float length) override { restLength = length; }
    void setstrength(float s) override { strength = effectiveStrength = s; }
    void setscalestrength(float on) override;
    void setfalloff(int type) override { falloff = static_cast<float>(type) * 0.5f; }
    void setwname(const char* name) override { weightMapName.clone(name ? name : ""); }
    void set_wmap_only(uint8_t on) override { weightMapOnly = on; }
    void set_wnormalize(uint8_t on) override { normalize = on; }
    void set_active(uint8_t on) override { active = on; }

    // The rest placement and the placement at a time in the mesh's space: each composed with the
    // parent bones' up to the first parent that is no bone.
    void restInMesh(AnimPosition& out) const;
    void placementInMesh(float time, AnimPosition& out) const;

    axis restRotation = axis::identity();
    vec restPosition{0.0f, 0.0f, 0.0f};
    t_string weightMapName;
    float effectiveStrength = 0.0f;
    float restLength = 0.0f;
    float strength = 1.0f;
    float falloff = 0.0f;
    uint8_t weightMapOnly = 0;
    uint8_t normalize = 0;
    uint8_t active = 1;
    uint8_t scaleStrength = 0;

private:
    // The parent when it is a bone of the same scene.
    AnimBoneLw* parentBone() const;
};

// Rotation from heading, pitch and bank in degrees.
axis lwDegreesToAxis(vec const& hpb);
// Each row scaled to unit length; a zero row stays zero.
axis lwUnitRows(axis a);
