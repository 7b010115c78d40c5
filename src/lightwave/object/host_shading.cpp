// Shading objects that a LightWave host computes: textures, texture layers and nodes evaluated
// by the host at a renderer hit, and the combined bump of the host's bump lists.
#include "lightwave/object/host_shading.h"

#include <cmath>

#include "lights/light_plugin.h"
#include "lightwave/lw_plugin.h"
#include "lightwave/object/lw_core_tools.h"
#include "scene/shape_instance.h"
#include "shapes/ray.h"
#include "shapes/rgb_multi.h"
#include "shapes/shape.h"
#include "shapes/shape_object.h"

namespace {

void put(double* out, vec const& v) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

// The host's four answers as a colour: grey h0 with alpha h1 for a scalar channel, else
// (h0, h1, h2) with alpha 1 - h3.
rgba hostColour(double const* h, bool scalar) {
    if (scalar) return rgba(float(h[0]), float(h[0]), float(h[0]), float(h[1]));
    // The fourth answer counts as transparency: 0.25 gives alpha 0.75, and a preset of 1.0 that
    // the host leaves alone gives alpha 0.
    return rgba(float(h[0]), float(h[1]), float(h[2]), float(1.0 - h[3]));
}

void preset(double* h, double a, double b, double c, double d) {
    h[0] = a;
    h[1] = b;
    h[2] = c;
    h[3] = d;
}

// A micropolygon record for a bare point: prepared by the host, both positions the point.
void pointRecord(LwPlugin* port, vec const& object, vec const& world, RayDataWritter const& writer,
                 st_LWMicropol& rec) {
    // The preparer runs first, so the positions and the slot written below are the ones that
    // stand.
    if (port->preparer) port->preparer->prepareMicropol(&rec);
    put(rec.hit.oPos, object);
    put(rec.hit.wPos, world);
    rec.hit.slot = const_cast<RayDataWritter*>(&writer);
}

// A micropolygon record for a hit: through the object's special map when there is one.
void hitRecord(LwPlugin* port, VertexLwSpecialMap const* map, RayDataWritter const& writer,
               st_LWMicropol& rec) {
    if (map) {
        map->ray2micropol(writer, rec);
        return;
    }
    pointRecord(port, writer.ray->hitPoint, writer.ray->hitPoint, writer, rec);
}

// The texture record of a hit, with the hit's ray pushed on its thread's stack for as long as
// the record lives.
struct HitMicropol {
    // The body runs once both members exist, so the ray is already pushed and call.writer is ready
    // when the record is filled.
    HitMicropol(LwPlugin* port, VertexLwSpecialMap const* map, RayCore const& r)
        : call(hostRayStore(port), const_cast<RayCore*>(&r), 0) {
        hitRecord(port, map, call.writer, rec);
    }
    // Declared before rec, so it is built first and destroyed last. The record's slot can point at
    // this bracket's writer, so rec must not be used without it.
    HostCallBracket call;
    st_LWMicropol rec{};
};

// The bump vector of a shape inside an instance turned into the world: divided by the
// placement's scale, turned by its axes and normalised.
void instanceBump(RayCore const& ray, vec* v) {
    Shape const* shape = ray.obj ? ray.obj->shape : nullptr;
    // A hit without an object, shape or node keeps its vector exactly as the host gave it, neither
    // turned nor normalised.
    if (!shape || !shape->getNode()) return;
    OsetRenderInfo const& p = ray.instance;
    // Bumps follow normals, so the scale divides: with scale (2, 1, 1), (1, 1, 0) becomes (0.5, 1,
    // 0) before the axes turn it.
    vec w = vec(v->x / p.scale.x, v->y / p.scale.y, v->z / p.scale.z) * p.axes;
    float l2 = w.length2();
    // A zero vector means no bump and has no length to divide by, so it stays zero.
    if (l2 > 0.0f) {
        float inv = 1.0f / std::sqrt(l2);
        // An exact root is left unchanged: for l2 = 4 and inv = 0.5 the factor is 1.5 - 0.5 * 4 *
        // 0.25 = 1.
        inv = inv * (1.5f - 0.5f * l2 * inv * inv); // one Newton step
        w = w * inv;
    }
    *v = w;
}

float luminance(rgb const& c) {
    // The weights add up to 1, so a grey keeps its own value.
    return 0.3011f * c.r + 0.592f * c.g + 0.1069f * c.b;
}

} // namespace

// ---------------------------------------------------------------- t_lw_node_texture

t_lw_node_texture::t_lw_node_texture(void* handle, float time, int frame, LwPlugin* hostPort,
                                     VertexLwSpecialMap const* specialMap, rgb const& baseColour, int mode)
    : base(baseColour), port(hostPort), map(specialMap), texture(handle), scalar(uint8_t(mode & 0x1)) {
    // Time and frame reach the host here, at construction; the evaluations below do not pass them
    // again.
    if (port) port->textureTime(texture, time, frame);
}

// Needs a port; both getcol methods return before this when there is none. What the host does not
// overwrite keeps its preset: an untouched base of (0.2, 0.5, 0.8) comes out of hostColour as that
// colour with alpha 0, or, for a scalar channel, as grey 0.2 with alpha 0.5.
void t_lw_node_texture::evaluate(st_LWMicropol& rec, double* h) const {
    rec.txVal = luminance(base);
    preset(h, base.r, base.g, base.b, 1.0);
    port->evalNodeTexture(texture, &rec, h);
}

void t_lw_node_texture::getcol(rgba* out, vec const& p) const {
    if (!port) {
        *out = rgba(base.r, base.g, base.b, 1.0f);
        return;
    }
    RayThreadStore* store = hostRayStore(port);
    // A bare point has no ray of its own, so the thread's default ray stands in for the length of
    // the call; with no store, null is passed.
    HostCallBracket call(store, store ? store->defaultRay() : nullptr, 0);
    st_LWMicropol rec{};
    pointRecord(port, p, p, call.writer, rec);
    double h[4];
    evaluate(rec, h);
    *out = hostColour(h, scalar);
}

void t_lw_node_texture::getcol(rgba* out, RayCore const& r) const {
    if (!port) {
        *out = rgba(base.r, base.g, base.b, 1.0f);
        return;
    }
    HitMicropol at(port, map, r);
    st_LWMicropol& rec = at.rec;
    double h[4];
    evaluate(rec, h);
    *out = hostColour(h, scalar);
}

float t_lw_node_texture::getBump(vec_bump* out, RayCore const& r) const {
    if (!port) {
        *out = vec_bump{vec(0.0f, 0.0f, 0.0f), 0.0f};
        return 0.0f;
    }
    HitMicropol at(port, map, r);
    st_LWMicropol& rec = at.rec;
    // Set after the record has been filled, so neither the preparer nor the map can replace it. If
    // the host leaves the height alone, base.r comes back as the bump's value.
    rec.hit.bumpHeight = base.r;
    rec.txVal = base.r;
    double h[4];
    // Starting from a zero vector, a host that answers nothing produces no bump.
    preset(h, 0.0, 0.0, 0.0, 1.0);
    port->evalNodeTexture(texture, &rec, h);
    vec v = vec(float(h[0]), float(h[1]), float(h[2]));
    instanceBump(r, &v);
    out->v = v;
    out->value = float(rec.hit.bumpHeight);
    return 1.0f;
}

// ---------------------------------------------------------------- t_lw_texture_layer_proc

t_lw_texture_layer_proc::t_lw_texture_layer_proc(LwPlugin* hostPort, void* hostLayer,
                                                 VertexLwSpecialMap const* m, char mode)
    : port(hostPort), layer(hostLayer), map(m), scalar(uint8_t(mode & 0x1)) {}

void t_lw_texture_layer_proc::getcol(rgba* out, vec const& p) const {
    // With no host a layer contributes nothing: black with alpha 0, where t_lw_node_texture falls
    // back to its opaque base colour.
    if (!port) {
        *out = rgba(0.0f, 0.0f, 0.0f, 0.0f);
        return;
    }
    RayThreadStore* store = hostRayStore(port);
    HostCallBracket call(store, store ? store->defaultRay() : nullptr, 0);
    // The point in the object set's own space.
    vec o = p;
    if (map) {
        OsetRenderInfo const& place = map->placement;
        // Undoes the placement in order: position, then axes, then scale. With unturned axes,
        // position (10, 0, 0) and scale 2, the world point (14, 0, 0) becomes (2, 0, 0). The
        // record still gets p as its world position.
        o = p - place.position;
        o /= place.axes;
        o = vec(o.x / place.scale.x, o.y / place.scale.y, o.z / place.scale.z);
    }
    st_LWMicropol rec{};
    pointRecord(port, o, p, call.writer, rec);
    double h[4];
    preset(h, 0.0, 0.0, 0.0, 1.0);
    port->evalLayer(layer, &rec, h);
    *out = hostColour(h, scalar);
}

void t_lw_texture_layer_proc::getcol(rgba* out, RayCore const& r) const {
    if (!port) {
        *out = rgba(0.0f, 0.0f, 0.0f, 0.0f);
        return;
    }
    HitMicropol at(port, map, r);
    st_LWMicropol& rec = at.rec;
    double h[4];
    preset(h, 0.0, 0.0, 0.0, 1.0);
    port->evalLayer(layer, &rec, h);
    *out = hostColour(h, scalar);
}

float t_lw_texture_layer_proc::getBump(vec_bump* out, RayCore const& r) const {
    if (!port) {
        *out = vec_bump{vec(0.0f, 0.0f, 0.0f), 0.0f};
        return 0.0f;
    }
    HitMicropol at(port, map, r);
    st_LWMicropol& rec = at.rec;
    double h[4];
    // The layer starts from the shading normal, so one that changes nothing hands back N itself,
    // with weight 0 from the return below.
    preset(h, r.N.x, r.N.y, r.N.z, 1.0);
    port->evalLayer(layer, &rec, h);
    out->v = vec(float(h[0]), float(h[1]), float(h[2]));
    out->value = float(rec.hit.bumpHeight);
    // The fourth answer is turned into a weight, as with alpha in hostColour: 0.25 returns 0.75,
    // and the untouched preset returns 0.
    return float(1.0 - h[3]);
}

// ---------------------------------------------------------------- t_lw_node_nodal

t_lw_node_nodal::t_lw_node_nodal(void* hostNode, LwPlugin* hostPort, VertexLwSpecialMap const* m,
                                 int channelMode, int samples)
    : port(hostPort), map(m), node(hostNode), mode(channelMode), budget(samples) {}

namespace {

// The node record of a hit: through the special map when there is one; the root's factor set.
void nodalRecord(LwPlugin* port, VertexLwSpecialMap const* map, RayDataWritter const& writer,
                 LwNodeEvalData const& eval, LWNodalAccess_t& rec) {
    if (map) {
        map->ray2nodal(writer, eval, rec);
    } else {
        if (port->preparer) port->preparer->prepareNodal(&rec);
        put(rec.hit.wPos, writer.ray->hitPoint);
        put(rec.hit.oPos, writer.ray->hitPoint);
        // Only the address is stored, so the caller's eval has to live until the host has finished
        // with the record.
        rec.hit.sampler = &eval;
        rec.hit.slot = const_cast<RayDataWritter*>(&writer);
    }
    // Set after both branches, so it holds however the record was filled.
    rec.factor = 1.0;
}

} // namespace

// Clears count doubles first, so without a host the answer is all zeros. The host is not told
// count: out must have room for everything the node writes.
void t_lw_node_nodal::getDoubleCol(double* out, int count, RayCore const& ray, int flags) const {
    for (int i = 0; i < count; i++)
        out[i] = 0.0;
    if (!port) return;
    LwNodeEvalData eval{ray.root, hostSampleCount(budget, ray)};
    HostCallBracket call(hostRayStore(port), const_cast<RayCore*>(&ray), 0);
    LWNodalAccess_t rec{};
    // Set before the record is filled, so the map or the preparer already finds the caller's flags
    // in it.
    rec.hit.flags = flags;
    nodalRecord(port, map, call.writer, eval, rec);
    port->evalNode(node, &rec, out);
}

void t_lw_node_nodal::getcol(rgba* out, vec const& p) const {
    (void)p;
    *out = rgba(0.0f, 0.0f, 0.0f, 0.0f);
}

void t_lw_node_nodal::getcol(rgba* out, RayCore const& r) const {
    double h[4];
    // Bit 1 of mode becomes the host's flag word: mode 3 passes 1, mode 1 passes 0. The fourth
    // answer is ignored and alpha is 1, so without a host the result is opaque black.
    getDoubleCol(h, 4, r, (mode & 0x2) >> 1);
    if (mode & 0x1)
        *out = rgba(float(h[0]), float(h[0]), float(h[0]), 1.0f);
    else
        *out = rgba(float(h[0]), float(h[1]), float(h[2]), 1.0f);
}

float t_lw_node_nodal::getBump(vec_bump* out, RayCore const& r) const {
    if (!port) {
        *out = vec_bump{vec(0.0f, 0.0f, 0.0f), 0.0f};
        return 0.0f;
    }
    LwNodeEvalData eval{r.root, hostSampleCount(budget, r)};
    HostCallBracket call(hostRayStore(port), const_cast<RayCore*>(&r), 0);
    LWNodalAccess_t rec{};
    nodalRecord(port, map, call.writer, eval, rec);
    double h[3] = {0.0, 0.0, 0.0};
    port->evalNode(node, &rec, h);
    out->v = vec(float(h[0]), float(h[1]), float(h[2]));
    out->value = float(rec.hit.bumpHeight);
    return 1.0f;
}

// ---------------------------------------------------------------- t_lw_bump_normal

float t_lw_bump_normal::getBump(vec_bump* out, RayCore const& r) const {
    vec_bump v{vec(0.0f, 0.0f, 0.0f), 0.0f};
    if (surfaceBump) {
        surfaceBump->getBump(&v, r);
        // Strength scales the vector alone; the bump's height passes unscaled.
        v.v = v.v * strength;
    }
    if (first) {
        vec_bump u{vec(0.0f, 0.0f, 0.0f), 0.0f};
        first->getBump(&u, r);
        v.v = v.v + u.v;
        v.value += u.value;
    }
    if (second) {
        vec_bump u{vec(0.0f, 0.0f, 0.0f), 0.0f};
        second->getBump(&u, r);
        // The second bump is made to point away from Ng. With Ng (0, 0, 1), a vector (0.1, 0, 0.5)
        // has dot product 0.5 and is subtracted; its height is then left out of the sum.
        if (dot(u.v, r.Ng) > 0.0f) {
            v.v = v.v - u.v;
        } else {
            v.v = v.v + u.v;
            v.value += u.value;
        }
        // N is added only when there is a second bump; otherwise the caller gets the bare sum of
        // the offsets.
        v.v = v.v + r.N;
    }
    *out = v;
    return 1.0f;
}

// ---------------------------------------------------------------- surfaces

void SurfaceLw::getcol(Ray const& r, rgb& c) const {
    LWNodalMaterial_t m;
    // The 13 answers are written as one run of doubles starting at diffuse, so the layout of
    // LWNodalMaterial_t has to match the host's order. Rays flagged 0x80 pass 0 instead of side,
    // which the RgbMulti overload does not do.
    node->getDoubleCol(&m.diffuse[0], 13, r, (r.flags & 0x80) ? 0 : side);
    LwCoreResults::lwres2rgb(m, &c);
}

void SurfaceLw::getcol(Ray const& r, RgbMulti& c) const {
    LWNodalMaterial_t m;
    node->getDoubleCol(&m.diffuse[0], 13, r, side);
    LwCoreResults::lwres2rgb(m, c);
    c.fillRay(r);
}

int SurfaceLw::usesMap(ShapeObject const* object) const {
    (void)object;
    return (flags & 0x200000) ? 0x2 : 0;
}

void s_color_lw_node::getcol(Ray const& r, rgb& c) const {
    if (texture)
        SurfaceColored::getcol(r, c);
    else
        c = rgb(0.0f, 0.0f, 0.0f);
}

void s_color_lw_node::getcol(Ray const& r, RgbMulti& c) const {
    if (texture)
        SurfaceColored::getcol(r, c);
    else
        c.fillSingleChannel(r, rgb(0.0f, 0.0f, 0.0f), mbc_luminosity, 1.0f);
}

int s_color_lw_node::usesMap(ShapeObject const* object) const {
    int bits = (flags & 0x200000) ? 0x2 : 0;
    // The receiver's surface may need maps of its own, so its bits are joined to this surface's.
    if (port && port->receiver && port->receiver->surface) bits |= port->receiver->surface->usesMap(object);
    return bits;
}

// ---------------------------------------------------------------- host surface shader

int lwEvalHostShader(LwShaderAccessExt const& shader, VertexLwSpecialMap const* map, LwPlugin* port,
                     int budget, RayCore const& r, st_LWShaderAccess& record, int32_t recordFlags) {
    // Filled before the port is checked, so without a host the prepared values are the result: a
    // prepared transparency of 0.9 turns a shadow filter of 0.5 into 0.45.
    shader.init(r, record, 0);
    if (!port) return 0;
    LwShaderEvalData eval{r.root, hostSampleCount(budget, r)};
    // Indirect-light requests the host makes during the call take the point off the surface.
    HostCallBracket call(hostRayStore(port), const_cast<RayCore*>(&r), 1);
    if (map) {
        map->ray2shader_nocopy(call.writer, eval, record);
    } else {
        put(record.hit.wPos, r.hitPoint);
        put(record.hit.oPos, r.hitPoint);
        // The sampler and the slot below point at locals of this function. Callers may read the
        // shader's results from the record afterwards, but must not follow these two pointers.
        record.hit.sampler = &eval;
        record.hit.slot = &call.writer;
    }
    // Added with OR once the record is filled, so bits already set there survive; shadow blends
    // pass LWHIT_SHADOW, surfaces pass 0.
    record.hit.flags |= recordFlags;
    port->evalSurfaceShader(&record);
    return port->shaderFlags();
}

int SurfaceLwShaderMeister::getcol(Ray const& r, st_LWShaderAccess& record) const {
    return lwEvalHostShader(shader, map, port, budget, r, record, 0);
}

void SurfaceLwShaderMeister::getcol(Ray const& r, RgbMulti& c) const {
    st_LWShaderAccess record;
    const int flags = getcol(r, record);
    AdaptiveVarianceInfo glossy;
    glossy.defaults();
    // The host's glossy sampling settings replace the defaults when its core tools are present.
    if (port && port->coreTools) glossy = port->coreTools->glossySampling;
    LwCoreResults::lwres2rgb(r, record, flags, c, glossy);
}

void SurfaceLwShaderMeister::getcol(Ray const& r, rgb& c) const {
    // Shades through the RgbMulti overload with a single channel requested, so both forms share
    // one conversion of the record.
    RgbMulti sample{};
    sample.addChannel(mbc_rgb);
    getcol(r, sample);
    c = sample.c[mbc_rgb];
}
