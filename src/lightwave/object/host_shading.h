// Shading objects of LightWave objects that a LightWave host computes: textures, texture layers
// and nodes the host evaluates at a renderer hit, the combined bump of the host's bump lists, and
// surfaces whose colour is a host node's answer. They compute nothing themselves: each hands the
// hit to the host through the shading bridge, with its ray pushed on the thread's ray stack for
// the length of the host call, and converts the answer. They are only made when a host port is
// present; one met without a port asks nothing and answers the channel's plain value (channel
// textures) or black (layers and nodes), with no bump.
#pragma once

#include <cstdint>

#include "core/rgb.h"
#include "lightwave/object/host_shading_bridge.h"
#include "shading/texture.h"
#include "surfaces/surface.h"

class LwPlugin;

// A host channel texture: its answer preset to the channel's plain value.
class t_lw_node_texture : public Texture {
public:
    // Sets the host texture to the time and frame once.
    t_lw_node_texture(void* handle, float time, int frame, LwPlugin* port, VertexLwSpecialMap const* map,
                      rgb const& base, int mode);

    void getcol(rgba* out, vec const& p) const override;
    void getcol(rgba* out, RayCore const& r) const override;
    float getBump(vec_bump* out, RayCore const& r) const override;
    int usesMapping() const override { return 125; }

    rgb base;
    LwPlugin* port;
    VertexLwSpecialMap const* map;
    void* texture;
    uint8_t scalar; // bit 0x1 of the channel mode

private:
    void evaluate(st_LWMicropol& rec, double* h) const;
};

// A host procedural texture layer.
class t_lw_texture_layer_proc : public Texture {
public:
    t_lw_texture_layer_proc(LwPlugin* port, void* layer, VertexLwSpecialMap const* map, char mode);

    void getcol(rgba* out, vec const& p) const override;
    void getcol(rgba* out, RayCore const& r) const override;
    float getBump(vec_bump* out, RayCore const& r) const override;
    int usesMapping() const override { return 5; }

    LwPlugin* port;
    void* layer;
    VertexLwSpecialMap const* map;
    uint8_t scalar;
};

// A host node evaluated as a texture; at a bare point it is transparent black.
class t_lw_node_nodal : public Texture {
public:
    t_lw_node_nodal(void* node, LwPlugin* port, VertexLwSpecialMap const* map, int mode, int budget);

    // out[0 .. count - 1] from the host's node evaluation at the ray's hit; flags start the
    // record's flag word.
    void getDoubleCol(double* out, int count, RayCore const& ray, int flags) const;

    void getcol(rgba* out, vec const& p) const override;
    void getcol(rgba* out, RayCore const& r) const override;
    float getBump(vec_bump* out, RayCore const& r) const override;
    int usesMapping() const override { return 125; }

    LwPlugin* port;
    VertexLwSpecialMap const* map;
    void* node;
    int32_t mode;   // 0x1 scalar, 0x2 handed to the host as the record's flag word
    int32_t budget; // the host's samples for a ray of weight 1
};

// The surface's bump (times its strength) and the bumps of the host's two bump lists; the second
// list's bump is turned against the geometric normal and the smoothed normal added.
class t_lw_bump_normal : public Texture {
public:
    t_lw_bump_normal(Texture const* secondList, Texture const* bump, Texture const* firstList, float strength)
        : second(secondList), surfaceBump(bump), first(firstList), strength(strength) {}
    float getBump(vec_bump* out, RayCore const& r) const override;

    Texture const* second;
    Texture const* surfaceBump;
    Texture const* first;
    float strength;
};

// A host node material as the whole surface.
class SurfaceLw : public SurfaceFlagged {
public:
    // doubleSided: the host is told so (side value 0x40) unless the ray asks otherwise.
    SurfaceLw(t_lw_node_nodal const* node, bool doubleSided)
        : SurfaceFlagged(0x8000), node(node), side(doubleSided ? 0x40 : 0) {}

    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
    int usesMap(ShapeObject const* object) const override;

    t_lw_node_nodal const* node;
    int32_t side;
};

// A host node texture as a self-coloured surface; black without a node (host node textures
// switched off by the settings).
class s_color_lw_node : public SurfaceColored {
public:
    s_color_lw_node(t_lw_node_nodal const* node, LwPlugin* port)
        : SurfaceColored(node), flags(0x8000), port(port) {}

    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;

    int usesMap(ShapeObject const* object) const override;
    int setFlags(int bits, char mode) override { return flags = applyFlags(flags, bits, mode); }

    int flags;
    LwPlugin* port;
};

// A host surface shader evaluated at the ray's hit: the prepared record with the renderer's
// channel textures applied goes into record, the hit is filled in (its flag word gains
// recordFlags) and the host's shader runs with the ray on the thread's stack, indirect-light
// requests taking the point off the surface. Returns the host's tint flags; without a port the
// record keeps the prepared values and the answer is 0.
int lwEvalHostShader(LwShaderAccessExt const& shader, VertexLwSpecialMap const* map, LwPlugin* port,
                     int budget, RayCore const& r, st_LWShaderAccess& record, int32_t recordFlags);

// A host surface shader that replaces the surface: the host fills the record prepared for the
// surface, and the renderer's own models light what it left there.
class SurfaceLwShaderMeister : public Surface {
public:
    SurfaceLwShaderMeister(LwShaderAccessExt const& prepared, VertexLwSpecialMap const* map, LwPlugin* port,
                           int budget)
        : shader(prepared), map(map), port(port), budget(budget) {}

    // Fills the record from the hit, lets the host's shader evaluate it and returns the host's
    // tint flags.
    int getcol(Ray const& r, st_LWShaderAccess& record) const;
    void getcol(Ray const& r, RgbMulti& c) const override;
    void getcol(Ray const& r, rgb& c) const override;

    LwShaderAccessExt shader;
    VertexLwSpecialMap const* map;
    LwPlugin* port;
    int32_t budget;
};
