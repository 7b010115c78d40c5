// The common face of the items a LightWave scene file creates (objects, nulls, lights, cameras
// and bones). The scene reader fills an item only through these property operations; each kind
// takes the properties that mean something to it and ignores the rest. Envelopes handed to an
// operation are new and not yet referenced: the operation takes them over (the default drops
// them).
#pragma once

#include <cstdint>

#include "core/t_string.h"
#include "lightwave/object/surface_ext.h"
#include "lightwave/scene/anim_scene.h"
#include "lightwave/scene/envelope.h"

class Lwo2Clip;
class OsLwo2TextureBloks;

// One animated channel.
// (The object reader's Envelope is a different record: one channel with its own holder.)
class Envelope1 : public EnvelopeN<1> {
public:
    using EnvelopeN<1>::EnvelopeN;
};

class AnimLwItem : public AnimEnvelopeObject {
public:
    // Item kinds as bits 28 to 31 of a host id give them.
    enum Kind : int32_t { kindObject = 1, kindLight = 2, kindCamera = 3, kindBone = 4 };

    explicit AnimLwItem(AnimScene* owner = nullptr) : AnimEnvelopeObject(owner) {}

    void* isLWAnimObject() override { return this; }
    static AnimLwItem* from(AnimObject* item) {
        return item ? static_cast<AnimLwItem*>(item->isLWAnimObject()) : nullptr;
    }

    // The host id; the item is named "lw:" and the id in upper-case hexadecimal.
    void setId(uint32_t id);
    uint32_t getId() const { return hostId; }
    int kind() const { return static_cast<int32_t>(hostId) >> 28; }
    // The name shown to the user: the distinguishing name when set, else the LightWave name.
    const char* displayName() const { return uniqueName.get() ? uniqueName.c_str() : lwName.c_str(); }

    virtual void setLwName(const char* text) { lwName.clone(text ? text : ""); }
    virtual void setLoadLayer(int layer) { loadLayer = layer; }
    virtual void setString(const char* text) { path.clone(text); }
    // The parent is the item named "lw:" and the parent's id; a parent chain that would come back
    // to this item leaves it without parent.
    virtual void setParentId(uint32_t id);
    // The kind word, then the display name in quotes.
    const char* getDescription() override;
    // The name of an object group of the item: prefix, the id in hexadecimal, "/", display name.
    t_string groupName(const char* prefix) const;

    // The remaining properties belong to particular kinds.
    virtual void setwh(int width, int height) { (void)width, (void)height; }
    virtual void alloc_channels(int n) { (void)n; }
    virtual void setchannel(int channel) { (void)channel; }
    // The channel the envelope block after "Channel" fills; null when the item has none.
    virtual EnvelopeCore* channel_envelope() { return nullptr; }
    virtual void setzoomfactor(Envelope1* e) { drop(e); }
    virtual void setcolor(Envelope3* e) { drop(e); }
    virtual void setintensity(Envelope1* e) { drop(e); }
    virtual void setLightType(int type) { (void)type; }
    virtual void setaspect(float aspect) { (void)aspect; }
    virtual void setpivot(vec const& v) { (void)v; }
    virtual void setpivotr(vec const& v) { (void)v; }
    virtual void setfalloff(int type) { (void)type; }
    virtual void setbrestpos(vec const& v) { (void)v; }
    virtual void setbrestrot(vec const& v) { (void)v; }
    virtual void setrestlenght(float length) { (void)length; }
    virtual void setstrength(float strength) { (void)strength; }
    virtual void setscalestrength(float on) { (void)on; }
    virtual void setwname(const char* weightMap) { (void)weightMap; }
    virtual void set_wmap_only(uint8_t on) { (void)on; }
    virtual void set_wnormalize(uint8_t on) { (void)on; }
    virtual void set_active(uint8_t on) { (void)on; }
    virtual void coneangle(Envelope1* e) { drop(e); }
    virtual void edgeangle(Envelope1* e) { drop(e); }
    virtual void projImage(Lwo2Clip* clip) { (void)clip; }
    virtual void setrange(Envelope1* e) { drop(e); }
    virtual void setdof(int on) { (void)on; }
    virtual void setfdistance(Envelope1* e) { drop(e); }
    virtual void setfstop(Envelope1* e) { drop(e); }
    virtual void setShadowType(uint8_t type) { (void)type; }
    virtual void setshadows(int options) { (void)options; }
    virtual void unseenByRays(uint8_t on) { (void)on; }
    virtual void unseenbycam(uint8_t on) { (void)on; }
    virtual void unseenbygi(uint8_t on) { (void)on; }
    virtual void matteobject(int on) { (void)on; }
    virtual void mattecolor(float r, float g, float b) { (void)r, (void)g, (void)b; }
    virtual void setdissolve(Envelope1* e) { drop(e); }
    virtual void setalphamode(int mode) { (void)mode; }
    virtual void setLightSphereSize(Envelope1* e) { drop(e); }
    virtual void setNGonLightAngle(Envelope1* e) { drop(e); }
    virtual void setNGonLightSides(int sides) { (void)sides; }
    virtual void setIesFile(const char* file) { (void)file; }
    // Mesh items answer themselves; the others null.
    virtual AnimLwItem* is_ae_mesh() { return nullptr; }
    // Nulls and meshes answer themselves; the others null.
    virtual AnimLwItem* is_ae_null() { return nullptr; }
    virtual AnimLwItem* is_ae_light() { return nullptr; }
    virtual AnimLwItem* isbone() { return nullptr; }
    // Camera items answer themselves; the others null.
    virtual AnimLwItem* is_ae_camera() { return nullptr; }
    // Meshes keep the bones that follow them.
    virtual void addbone(AnimLwItem* bone) { (void)bone; }
    // The clip map of an item (nulls and meshes keep it); the item takes the blocks over.
    virtual void set_clipmap(OsLwo2TextureBloks* bloks);

    uint32_t hostId = 0;
    // The item's key in the holder of plug-in data records (see newSurfaceExtOwnerKey): an item
    // of a reused id never finds another's record.
    const uint64_t extKey = newSurfaceExtOwnerKey();
    uint32_t parentId = 0;
    int32_t loadLayer = 0;
    t_string lwName;     // null until named; the empty text is a name
    t_string uniqueName; // null unless another item shares the LightWave name
    t_string path;       // the object file as the scene names it

protected:
    t_string description; // the text getDescription last built
    template <class E> static void drop(E* e) {
        if (e) e->dropUse();
    }
    // Keeps e in the slot (one use held), letting go of the envelope there before.
    template <class E> static void hold(E*& slot, E* e) {
        if (e) e->addUse();
        if (slot) slot->dropUse();
        slot = e;
    }
};
