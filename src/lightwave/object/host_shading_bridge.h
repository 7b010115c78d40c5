// The bridge between the renderer's rays and the shading records of a LightWave host: a ray hit
// is written into the host's records (surface shader access, texture micropolygon, node access)
// with the host's own ids of the hit object, polygon and points, and the host's node materials
// come back as the renderer's colours. A per-thread stack of the renderer's current rays tells
// the host's callbacks, made during a host call, which ray they belong to.
//
// Everything here runs on the render threads inside the shading of one ray and touches only
// that thread's stack and records.
#pragma once

#include <cstdint>

#include "core/rgb.h"
#include "core/vec.h"
#include "lightwave/object/lw_surface_textures.h"
#include "scene/vertex_map.h"
#include "shapes/adaptive_variance.h"
#include "shapes/oset_render_info.h"
#include "shapes/ray.h"
#include "shapes/ray_core.h"

class LwPlugin;
class Texture;
struct RayRoot;
struct RgbMulti;
class RayDataWritter;

// What a host evaluation is handed besides the record: the ray's root and the sample count.
struct LwEvalData {
    RayRoot* root;
    int32_t samples;
};
using LwShaderEvalData = LwEvalData;
using LwNodeEvalData = LwEvalData;

// The hit as every host record carries it.
struct LwHitRecord {
    double oPos[3];   // object space
    double wPos[3];   // world
    double source[3]; // the ray's origin
    void* polygon;
    void* points[4]; // the fourth repeats the first
    double corners[4][3];
    double weights[4];
    double objectMatrix[3][3];
    double worldMatrix[3][3];
    double gNorm[3];
    double wNorm[3];  // shading normal
    double wNorm0[3]; // shading normal before bump
    void* objectId;
    double rayLength;
    double cosine;
    double bumpHeight;
    double spotSize;
    double rayDir[3];
    int32_t bounces;
    int32_t flags; // 4 back side, 8 weightless ray, 0x10, 0x20, 0x200 (see the fill)
    void* sourceId;
    int32_t threadNumber;
    RayRoot* root;
    LwEvalData const* sampler;
    int32_t pixel[2];
    double subPixel[2];
    int64_t instanceId;
    RayDataWritter* slot; // the renderer's ray the record was made for, with its writer
};

// Record flag bits.
enum : int32_t {
    LWHIT_SHADOW = 0x1, // the hit is a shadow ray's crossing
    LWHIT_BACK = 0x4,
    LWHIT_WEIGHTLESS = 0x8,
    LWHIT_RAY_FLAG1 = 0x10,
    LWHIT_BACK_ONE_SIDED = 0x20,
    LWHIT_DOUBLE_SIDED = 0x40,
    LWHIT_NO_SOURCE = 0x200,
};

// The host's texture record.
struct st_LWMicropol {
    LwHitRecord hit;
    double txVal;         // texture value, after the bump height
    int32_t oAxis, wAxis; // dominant axis of the geometric normal in object and world space
};

// The host's node record.
struct LWNodalAccess_t {
    LwHitRecord hit;
    double factor; // the root's factor
};

// A host node material: diffuse, specular, reflection and refraction colours and a transparency.
struct LWNodalMaterial_t {
    double diffuse[3];
    double specular[3];
    double reflection[3];
    double refraction[3];
    double transparency;
};
static_assert(sizeof(LWNodalMaterial_t) == 13 * sizeof(double), "a node material is 13 doubles");

// The host's surface shader record: the hit and the surface's values.
struct st_LWShaderAccess {
    LwHitRecord hit;
    double color[3];
    double luminous, diffuse, specular, mirror, transparency, eta, roughness, bumpHeight, translucency;
    double colorHL, colorFL, addTransparency, reflectionBlur, refractionBlur;
    double diffuseTint[3], specularTint[3], refractionTint[3], reflectionTint[3];
    double replacementColor[3];
    double replacement;
};

// Tint flags of a surface shader evaluation.
enum : int {
    LWTINT_DIFFUSE = 0x800,
    LWTINT_SPECULAR = 0x1000,
    LWTINT_REFRACTION = 0x2000,
    LWTINT_REFLECTION = 0x4000,
};

class RayThreadStore;

// One render thread's stack of current rays: capacity + 1 slots, top -1 when empty.
struct RayStack {
    RayDataWritter** slots = nullptr;
    int top = -1;
    int capacity = 0;
};

// The link between one renderer ray and the host records made for it.
class RayDataWritter {
public:
    // Binds the ray (the thread is its root's; 0 without a root).
    RayDataWritter(RayCore* ray, int options);

    RayStack* entry = nullptr; // the stack it was pushed on, null when not pushed
    RayCore* ray;
    Ray scratch{}; // traces and shades on the host's behalf
    int options;   // bit 0: indirect-light requests take the point off the surface
    int thread;
};

// The per-thread ray stacks and the default ray of bare-point lookups.
class RayThreadStore {
public:
    RayThreadStore() = default;
    virtual ~RayThreadStore();
    RayThreadStore(RayThreadStore const&) = delete;
    RayThreadStore& operator=(RayThreadStore const&) = delete;

    // Keeps the host port, makes the default ray and one stack of capacity 1.
    virtual void init(LwPlugin* host);
    // Stacks for the instance's render threads, deep enough for the scene's recursion limit.
    virtual void initRaytrace();
    void initRaytrace(int threads, int depth);

    // Pushes the writer's ray on its thread's stack: a push past the capacity is counted and not
    // stored. The maker pops with pop() when the host call returns.
    void storeRayData(RayDataWritter& writer);
    static void pop(RayDataWritter& writer) {
        if (writer.entry) writer.entry->top--;
    }
    // The current ray of a host call: the given slot, else the top of the calling thread's stack
    // (the thread by the host's current-thread query); null when the stack is empty or pushed
    // past its capacity.
    RayDataWritter* currentWriter(RayDataWritter* given) const;
    RayCore* defaultRay();

    LwPlugin* port = nullptr;
    RayStack* stacks = nullptr;
    int stackCount = 0;

private:
    void freeStacks();
    void freeDefaultRay();
    struct DefaultRay;
    DefaultRay* def = nullptr;
};

// Pushes a writer on the store for the length of one host call; without a store nothing is
// pushed. Popped on every way out of the scope.
class HostCallBracket {
public:
    HostCallBracket(RayThreadStore* store, RayCore* ray, int options);
    ~HostCallBracket() { RayThreadStore::pop(writer); }
    HostCallBracket(HostCallBracket const&) = delete;
    HostCallBracket& operator=(HostCallBracket const&) = delete;

    RayDataWritter writer;
};

// The ray store the host port's core tools carry; null without a port or tools.
RayThreadStore* hostRayStore(LwPlugin* port);

// Object matrix (axes, rows divided by the scale) and world matrix (axes transposed, rows times
// the scale) of a placement.
void get_lw_matrix(OsetRenderInfo const& placement, double objectMatrix[3][3], double worldMatrix[3][3]);

// The host's ids of an object's render triangles: per polygon corner the row of the vector map,
// the host polygon and the host point; the corners of triangle t are rows 3t to 3t + 2.
class VertexLwSpecialMap : public VertexMap {
public:
    struct Row {
        uint64_t vectorRow;
        void* polygon;
        void* point;
    };

    // vectors: the three-dimensional map the rows index (may be null).
    VertexLwSpecialMap(void* hostObject, OsetRenderInfo const& place, LwPlugin* hostPort, VertexMap* vectors);
    ~VertexLwSpecialMap() override;

    // Same object, placement and port, an empty vector map of the same kind, no rows.
    VertexMap* allocClone() const override;
    // New storage of n rows; the vector map gets n rows of dimension 3.
    void resize(int dim, uint64_t n) override;
    // The vector map's row, then the row's three handles as the source's integer sample gives
    // them.
    void copyRow(uint64_t target, const VertexMap* source, uint64_t sourceIndex) override;
    // The row's vector-map index, host polygon and host point.
    void getSample(uint64_t index, uint64_t* values) const override;
    using VertexMap::getSample;
    // The vector map's values of the row's vector-map index (zeros without a vector map).
    void getTime(float time, uint64_t index, float* values) const override;

    // The hit into the host's records (the map is not changed).
    void ray2shader_nocopy(RayDataWritter const& writer, LwShaderEvalData const& eval,
                           st_LWShaderAccess& access) const;
    void ray2micropol(RayDataWritter const& writer, st_LWMicropol& micropol) const;
    void ray2nodal(RayDataWritter const& writer, LwNodeEvalData const& eval, LWNodalAccess_t& nodal) const;
    // The hit into the common part of every record (the fill of a shader record); the record's
    // flag word keeps the bits it has and gains the hit's.
    void fillHit(RayCore const& ray, LwEvalData const* eval, LwHitRecord& hit) const;

    void* objectId;
    OsetRenderInfo placement; // the object set's
    LwPlugin* port;
    VmapLink vectors;
    Row* rows = nullptr;
    uint64_t rowCount = 0;
};

// A ray the host asks the renderer to trace and shade: start, direction, the colour a miss
// leaves, the kind (2 starts behind the surface, 6 is not traced), flags, the hit length (the host
// presets -1) and the shaded colour; the writer whose scratch ray was traced.
struct st_LWRayTraceData {
    double rayStart[3];
    double rayDir[3];
    double backdrop[3];
    int8_t kind;
    int32_t flags; // 0x40000000 shade as a weightless ray; 0x10000000 a negative miss colour asks for the
                   // background
    double length;
    double shaded[3];
    RayDataWritter* slot;
};

// A trace request: the ray it is made for (null: the calling thread's current one) and the record.
struct LwRaytraceData {
    RayDataWritter* slot;
    st_LWRayTraceData* data;
};

// Host answers into the renderer's colours.
struct LwCoreResults {
    // A host surface shader's record: the renderer's own models light it. Below the replacement
    // fraction r: diffuse and translucent light, a highlight of exponent 2^(10 roughness + 2),
    // reflection (blurred with a reflection blur) and refraction (blurred likewise; alpha
    // 1 - transparency), each weighted by its amount and tinted where the tint flags say; the
    // highlight lands in the other-light channel. Then every channel is scaled by 1 - r and the
    // replacement colour x r added to the highlight and the final colour. glossy: the sampling of
    // the blurred lobes.
    static void lwres2rgb(Ray const& ray, st_LWShaderAccess const& access, int tintFlags, RgbMulti& out,
                          AdaptiveVarianceInfo const& glossy);
    // All channels cleared; alpha 1 - t; direct = diffuse x (1 - t); the specular share (in the
    // other-light channel) specular x (1 - t); reflection and refraction as given; final colour
    // the sum.
    static void lwres2rgb(LWNodalMaterial_t const& m, RgbMulti& out);
    // (diffuse + specular) x (1 - t) + reflection + refraction.
    static void lwres2rgb(LWNodalMaterial_t const& m, rgb* out);
    // What a shadow ray lets through: refraction x t.
    static void lwres2rgb_shadow(LWNodalMaterial_t const& m, rgb* out);
};

// A prepared shader record (the surface's fixed values) and its channel textures.
struct LwShaderAccessExt {
    st_LWShaderAccess prepared;
    LwSurfaceTextures textures;

    // Copies the prepared record into access and lets each set texture replace its channel's
    // value with its colour at the ray; returns the tint flags of the set tint textures.
    int init(RayCore const& ray, st_LWShaderAccess& access, int options) const;
};
