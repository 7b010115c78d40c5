// The bridge between the renderer's rays and a LightWave host's shading records: hits written
// into the host's records, and the per-thread stacks of current rays.
#include "lightwave/object/host_shading_bridge.h"

#include <cmath>
#include <cstring>
#include <new>

#include "instance/winstance.h"
#include "lightwave/lw_plugin.h"
#include "lightwave/object/lw_core_tools.h"
#include "render/scene.h"
#include "sampling/camera.h"
#include "shading/texture.h"
#include "shapes/ray.h"
#include "shapes/ray_root.h"
#include "shapes/rgb_multi.h"
#include "shapes/shape.h"
#include "shapes/shape_object.h"
#include "shapes/shape_plane_sphere.h"
#include "surfaces/surface_glossy.h"
#include "surfaces/surface_mirror.h"

// ---------------------------------------------------------------- ray stacks

RayDataWritter::RayDataWritter(RayCore* r, int opts) : ray(r), options(opts) {
    // The ray that traces on the host's behalf starts with this flag word alone, so nothing of the
    // bound ray's state carries over to it.
    scratch.flags = RAYF_NEW_RAY;
    // This number picks the stack in storeRayData. A null ray or one without a root lands on
    // thread 0, which exists after every initRaytrace because at least one stack is made.
    thread = r && r->root ? r->root->threadNumber : 0;
}

RayThreadStore::~RayThreadStore() {
    freeStacks();
    freeDefaultRay();
}

// Frees the slot arrays but not the writers they point to: those live inside the HostCallBracket
// objects that pushed them. Null and zero are put back so that a second call, or a lookup before
// the next initRaytrace, finds an empty store.
void RayThreadStore::freeStacks() {
    for (int i = 0; i < stackCount; i++)
        delete[] stacks[i].slots;
    delete[] stacks;
    stacks = nullptr;
    stackCount = 0;
}

// Bare-point lookups have no ray: they are made for a unit sphere hit by a ray of weight 1 on
// thread 0 of the instance's scene.
struct RayThreadStore::DefaultRay {
    RayRoot root{0, 0};
    // Declared before the object that takes its address, so it is constructed first and destroyed
    // last.
    ShapeSphere sphere{vec(0.0f, 0.0f, 0.0f), 1.0f};
    ShapeObject object{&sphere, 0.0f, nullptr, nullptr, nullptr};
    RayCore ray{};
};

// Clearing the pointer lets init run again and makes defaultRay answer null in between.
void RayThreadStore::freeDefaultRay() {
    delete def;
    def = nullptr;
}

// The ray belongs to this store and points into the same allocation as its root, object and
// sphere, so a pointer to it is valid until the next init or the destructor.
RayCore* RayThreadStore::defaultRay() {
    return def ? &def->ray : nullptr;
}

// May be called again with another port; the old default ray is freed first. Without an instance
// or scene the root keeps its constructed values, and the ray is still complete enough to have an
// object and a hit shape.
void RayThreadStore::init(LwPlugin* host) {
    port = host;
    freeDefaultRay();
    def = new DefaultRay;
    Scene* scene = host && host->instance ? host->instance->scene() : nullptr;
    if (scene) def->root.init(*scene);
    def->ray.root = &def->root;
    def->ray.obj = &def->object;
    def->ray.hitShape = &def->sphere;
    def->ray.weight = 1.0f;
    def->ray.flags = RAYF_NEW_RAY;
    // One thread with two slots serves until the parameterless initRaytrace sizes the stacks from
    // the scene.
    initRaytrace(1, 1);
}

// Without a scene the existing stacks stay as they are, so the single one made by init remains
// usable.
void RayThreadStore::initRaytrace() {
    Scene* scene = port && port->instance ? port->instance->scene() : nullptr;
    if (!scene) return;
    initRaytrace(scene->threads(), scene->maxRayRecurse());
}

// No writer may be pushed while this runs: a pushed writer keeps the address of its stack in entry
// and lowers top through it when popped. Thread counts below 1 become 1 and negative depths become
// 0.
void RayThreadStore::initRaytrace(int threads, int depth) {
    freeStacks();
    if (threads < 1) threads = 1;
    if (depth < 0) depth = 0;
    stacks = new RayStack[threads];
    stackCount = threads;
    for (int i = 0; i < threads; i++) {
        // Capacity is the highest valid index, not the number of slots: a depth of 4 gives 5
        // slots, indices 0 to 4.
        stacks[i].slots = new RayDataWritter*[depth + 1];
        stacks[i].top = -1;
        stacks[i].capacity = depth;
    }
}

void RayThreadStore::storeRayData(RayDataWritter& writer) {
    // An unknown thread leaves entry null, and pop then does nothing, so the bracket stays
    // balanced.
    if (writer.thread < 0 || writer.thread >= stackCount) return;
    RayStack& s = stacks[writer.thread];
    writer.entry = &s;
    // top rises even when there is no slot, because pop lowers it without asking whether the
    // writer was stored. With capacity 1 a third nested push makes top 2 and stores nothing; its
    // pop brings top back to 1, where the second writer is still in place.
    if (++s.top <= s.capacity) s.slots[s.top] = &writer;
}

RayDataWritter* RayThreadStore::currentWriter(RayDataWritter* given) const {
    if (given) return given;
    // Without a port the thread is -1, which the next test turns into a null answer.
    int thread = port ? port->currentThread() : -1;
    if (thread < 0 || thread >= stackCount) return nullptr;
    RayStack const& s = stacks[thread];
    // Past the capacity the answer is null and not the deepest stored writer, which would belong
    // to an outer ray.
    if (s.top < 0 || s.top > s.capacity) return nullptr;
    return s.slots[s.top];
}

// The writer is a member, so its address on the stack stays valid until the destructor pops it.
// With a null store entry stays null and that pop has no effect.
HostCallBracket::HostCallBracket(RayThreadStore* store, RayCore* ray, int options) : writer(ray, options) {
    if (store) store->storeRayData(writer);
}

RayThreadStore* hostRayStore(LwPlugin* port) {
    return port ? port->coreTools : nullptr;
}

// ---------------------------------------------------------------- the special map

void get_lw_matrix(OsetRenderInfo const& p, double objectMatrix[3][3], double worldMatrix[3][3]) {
    // The object matrix divides by these, so no component may be zero. With unrotated axes and an
    // x scale of 2, the first diagonal element is 0.5 in the object matrix and 2 in the world
    // matrix.
    const float s[3] = {p.scale.x, p.scale.y, p.scale.z};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            objectMatrix[i][j] = double(p.axes.r[i][j]) / s[i];
            worldMatrix[i][j] = double(p.axes.r[j][i]) * s[i];
        }
}

VertexLwSpecialMap::VertexLwSpecialMap(void* hostObject, OsetRenderInfo const& place, LwPlugin* hostPort,
                                       VertexMap* vectorMap)
    : objectId(hostObject), placement(place), port(hostPort) {
    vmapLinkTo(vectors, vectorMap);
}

// The rows hold host handles for polygons and points; the array goes, the host's objects are not
// touched.
VertexLwSpecialMap::~VertexLwSpecialMap() {
    delete[] rows;
}

VertexMap* VertexLwSpecialMap::allocClone() const {
    // The clone's rows get a vector map of their own: resizing a shared one would lose this
    // map's vectors.
    VertexMap const* v = vmapOf(vectors);
    VertexMap* ownVectors = v ? v->allocClone() : nullptr;
    VertexLwSpecialMap* clone = new (std::nothrow) VertexLwSpecialMap(objectId, placement, port, ownVectors);
    // When the clone cannot be allocated nothing has taken over the new vector map, so it is
    // deleted here and the caller gets null.
    if (!clone) delete ownVectors;
    return clone;
}

// Old rows are dropped, not carried over, and new ones start as zeros and null handles. The
// dimension asked for is ignored: a row answers three values, so the base is told 3.
void VertexLwSpecialMap::resize(int dim, uint64_t n) {
    (void)dim;
    delete[] rows;
    rows = n ? new (std::nothrow) Row[n]() : nullptr;
    // After a failed allocation the count is 0, and the base and the vector map are sized to
    // match, so later index tests reject every row.
    rowCount = rows ? n : 0;
    VertexMap::resize(3, rowCount);
    if (VertexMap* v = vmapOf(vectors)) v->resize(3, rowCount);
}

void VertexLwSpecialMap::copyRow(uint64_t target, const VertexMap* source, uint64_t sourceIndex) {
    // An index outside either map leaves the target row as it was.
    if (!source || target >= rowCount || sourceIndex >= source->size) return;
    if (VertexMap* v = vmapOf(vectors)) v->copyRow(target, source, sourceIndex);
    // The source's sample gives vector row, polygon and point in that order, the layout getSample
    // writes. Without a vector map here, the source's own row index is kept.
    uint64_t values[3] = {0, 0, 0};
    source->getSample(sourceIndex, values);
    // The values now sit in this map's own row of the vector map.
    rows[target] = Row{vmapOf(vectors) ? target : values[0], reinterpret_cast<void*>(values[1]),
                       reinterpret_cast<void*>(values[2])};
}

void VertexLwSpecialMap::getSample(uint64_t index, uint64_t* values) const {
    if (index >= rowCount) {
        values[0] = values[1] = values[2] = 0;
        return;
    }
    // The handles travel as 64-bit integers and copyRow casts them back, so the order here must
    // match the order it reads.
    values[0] = rows[index].vectorRow;
    values[1] = reinterpret_cast<uint64_t>(rows[index].polygon);
    values[2] = reinterpret_cast<uint64_t>(rows[index].point);
}

void VertexLwSpecialMap::getTime(float time, uint64_t index, float* values) const {
    VertexMap const* v = vmapOf(vectors);
    // The stored vector row is tested as well as the index, since a row copied without a vector
    // map may hold an index from another map.
    if (!v || index >= rowCount || rows[index].vectorRow >= v->size) {
        values[0] = values[1] = values[2] = 0.0f;
        return;
    }
    v->getTime(time, rows[index].vectorRow, values);
}

namespace {

void put(double* out, vec const& v) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

// Whichever of the normal's axes dominates: 2 when z^2 exceeds both others, else 1 when
// x^2 < y^2, else 0.
int32_t dominantAxis(vec const& n) {
    const float x = n.x * n.x, y = n.y * n.y, z = n.z * n.z;
    if (z > x && z > y) return 2;
    // Ties go past z: (0, 1, 1) gives 1, while (1, 1, 0) and (1, 0, 1) give 0. Squares make the
    // sign irrelevant.
    return x < y ? 1 : 0;
}

// The placement a hit is shaded in: the instance's for a shape inside one, else the object's.
OsetRenderInfo const& placementOf(RayCore const& ray, OsetRenderInfo const& own) {
    Shape const* shape = ray.obj ? ray.obj->shape : nullptr;
    return shape && shape->getNode() ? ray.instance : own;
}

} // namespace

// Shared by the three record types. The flag word is read as well as extended: the double-sided
// bit must be in it before the call, or a back hit is also marked one-sided. The ray must be
// non-null, but its object, shape and root may be missing.
void VertexLwSpecialMap::fillHit(RayCore const& ray, LwEvalData const* eval, LwHitRecord& hit) const {
    OsetRenderInfo const& p = placementOf(ray, placement);
    put(hit.source, ray.origin);
    put(hit.wPos, ray.hitPoint);
    axis inverse;
    p.axes.reverse(&inverse);
    // Undoes the placement in reverse order: position, then axes, then scale. With unrotated axes,
    // position x = 1 and scale 2, a world x of 5 becomes (5 - 1) / 2 = 2.
    vec o = (ray.hitPoint - p.position) * inverse;
    put(hit.oPos, vec(o.x / p.scale.x, o.y / p.scale.y, o.z / p.scale.z));

    // The host ids of the hit triangle's corners; the fourth corner repeats the first.
    const uint64_t t = ray.uvIndex;
    vec corners[3] = {};
    Shape const* shape = ray.obj ? ray.obj->shape : nullptr;
    if (shape) shape->getVertices(ray, corners);
    // Dividing the row count avoids overflow in 3t and leaves out an incomplete last triangle: 7
    // rows allow t = 0 and 1, and t = 1 reads rows 3 to 5.
    if (t < rowCount / 3) {
        Row const* r = rows + 3 * t;
        hit.polygon = r[0].polygon;
        for (int i = 0; i < 3; i++)
            hit.points[i] = r[i].point;
        hit.points[3] = r[0].point;
    } else {
        hit.polygon = nullptr;
        for (void*& id : hit.points)
            id = nullptr;
    }
    for (int i = 0; i < 3; i++)
        put(hit.corners[i], corners[i]);
    put(hit.corners[3], corners[0]);
    hit.weights[0] = ray.u;
    hit.weights[1] = ray.v;
    // The three weights sum to 1: u = 0.25 and v = 0.5 leave 0.25. The fourth corner is a copy of
    // the first, so its weight is 0 to keep that corner from counting twice.
    hit.weights[2] = 1.0 - double(ray.u) - double(ray.v);
    hit.weights[3] = 0.0;
    get_lw_matrix(p, hit.objectMatrix, hit.worldMatrix);

    // Copies, because a back hit turns them below while the ray's own normals must stay as they
    // are.
    vec gn = ray.Ng, sn = ray.Ns;
    hit.objectId = objectId;
    hit.rayLength = ray.dist;
    hit.cosine = std::fabs(dot(ray.direction, ray.N));
    hit.bumpHeight = ray.bump;
    hit.spotSize = 0.0;
    if (ray.flags & RAYF_DIFFERENTIALS) {
        // Half the shorter of the two hit-point differentials, found on squared lengths so that
        // one square root is enough: lengths 4 and 2 give 16 and 4, then 0.5 x 2 = 1. Without
        // differentials the size stays 0.
        const float a = ray.rd.dPdx.length2(), b = ray.rd.dPdy.length2();
        hit.spotSize = 0.5 * std::sqrt(double(a < b ? a : b));
    }
    put(hit.rayDir, ray.direction);

    RayRoot* root = ray.root;
    const int depth = root ? root->recurse : 0;
    // At recursion depth 3 the count is 3 when ray flag 0x1 is set, else 2.
    hit.bounces = (ray.flags & 0x1) ? depth : depth - 1;
    if (depth < 2) {
        hit.flags |= LWHIT_NO_SOURCE;
        hit.sourceId = nullptr;
    } else {
        hit.sourceId = objectId;
    }
    // A positive product means that the ray travels along the normal and meets the surface from
    // behind. The sign comes from N, but both the geometric and the smoothed copy are turned.
    if (dot(ray.direction, ray.N) > 0.0f) {
        hit.flags |= LWHIT_BACK;
        gn = gn * -1.0f;
        sn = sn * -1.0f;
        if (!(hit.flags & LWHIT_DOUBLE_SIDED)) hit.flags |= LWHIT_BACK_ONE_SIDED;
    }
    const uint32_t keep = ray.flags & RAYF_NORMAL_KEEP;
    // The masked bits must equal one of these values exactly; both together do not match. This
    // adds the back bit without turning the normals again.
    if (keep == 0x4 || keep == 0x100) hit.flags |= LWHIT_BACK;
    put(hit.gNorm, gn);
    put(hit.wNorm, sn);
    put(hit.wNorm0, sn);

    hit.threadNumber = root ? root->threadNumber : 0;
    hit.root = root;
    // The record keeps the pointer, so the evaluation data must live as long as the host uses the
    // record.
    hit.sampler = eval;
    hit.pixel[0] = hit.pixel[1] = 0;
    hit.subPixel[0] = hit.subPixel[1] = 0.0;
    if (root && root->cameraSample) {
        const float x = root->cameraSample->x, y = root->cameraSample->y;
        // floor, not a cast, keeps the fraction in 0 to 1 for negative positions too: 12.75 gives
        // pixel 12 and 0.75, while -0.25 gives pixel -1 and 0.75.
        const float fx = std::floor(x), fy = std::floor(y);
        hit.pixel[0] = static_cast<int32_t>(fx);
        hit.pixel[1] = static_cast<int32_t>(fy);
        hit.subPixel[0] = x - fx;
        hit.subPixel[1] = y - fy;
    }
    hit.instanceId = shape && shape->getNode() ? reinterpret_cast<intptr_t>(shape->getNode()) : 0;
    // Written as a negation so that a weight that is not a number counts as weightless too.
    if (!(ray.weight > 0.0f)) hit.flags |= LWHIT_WEIGHTLESS;
    if (ray.flags & 0x2) hit.flags |= LWHIT_RAY_FLAG1;
}

void VertexLwSpecialMap::ray2shader_nocopy(RayDataWritter const& writer, LwShaderEvalData const& eval,
                                           st_LWShaderAccess& access) const {
    fillHit(*writer.ray, &eval, access.hit);
    // Gives the host's callbacks a direct way back to this ray through currentWriter. The record
    // must not be used after the writer is gone.
    access.hit.slot = const_cast<RayDataWritter*>(&writer);
}

void VertexLwSpecialMap::ray2micropol(RayDataWritter const& writer, st_LWMicropol& micropol) const {
    // Runs before the fill so that the hit's values are written over whatever it presets.
    if (port && port->preparer) port->preparer->prepareMicropol(&micropol);
    RayCore const& ray = *writer.ray;
    // The record's own sampler is passed back in, so the fill leaves that pointer unchanged.
    fillHit(ray, micropol.hit.sampler, micropol.hit);
    // The normal's dominant axis in object space and in the world.
    OsetRenderInfo const& p = placementOf(ray, placement);
    vec n = ray.Ng;
    n /= p.axes;
    // A normal is multiplied by the scale where a position is divided by it, which keeps it
    // perpendicular to the scaled surface. The axes can therefore differ: with unrotated axes and
    // scale (2, 1, 1), the normal (0.6, 0.8, 0) becomes (1.2, 0.8, 0), so the object axis is 0 and
    // the world axis 1.
    n = vec(n.x * p.scale.x, n.y * p.scale.y, n.z * p.scale.z);
    micropol.oAxis = dominantAxis(n);
    micropol.wAxis = dominantAxis(ray.Ng);
    micropol.hit.slot = const_cast<RayDataWritter*>(&writer);
}

void VertexLwSpecialMap::ray2nodal(RayDataWritter const& writer, LwNodeEvalData const& eval,
                                   LWNodalAccess_t& nodal) const {
    // The caller's flag word survives the preparation; the fill adds its own bits.
    const int32_t callerFlags = nodal.hit.flags;
    if (port && port->preparer) port->preparer->prepareNodal(&nodal);
    // Merged before the fill, which looks at the double-sided bit a caller may have passed.
    nodal.hit.flags |= callerFlags;
    fillHit(*writer.ray, &eval, nodal.hit);
    // A negative length does not reach the host from a node record; the other two record types
    // pass it on unchanged.
    if (nodal.hit.rayLength < 0.0) nodal.hit.rayLength = 0.0;
    nodal.hit.slot = const_cast<RayDataWritter*>(&writer);
}

// ---------------------------------------------------------------- host answers

namespace {

rgb rgbOf(double const* c) {
    return rgb(float(c[0]), float(c[1]), float(c[2]));
}
rgb times(rgb const& a, rgb const& b) {
    return rgb(a.r * b.r, a.g * b.g, a.b * b.b);
}
rgb scaled(rgb const& a, float k) {
    return rgb(a.r * k, a.g * k, a.b * k);
}
void addTo(rgb& a, rgb const& b) {
    a.r += b.r;
    a.g += b.g;
    a.b += b.b;
}
// texture x f + 1 - f: how much of the surface's colour a filter amount lets through.
rgb filterBy(rgb const& texture, float f) {
    // A blend between white and the texture: a texture of 0.2 at f = 0.5 gives 0.6, f = 0 gives 1
    // and f = 1 gives the texture itself.
    return rgb(texture.r * f + 1.0f - f, texture.g * f + 1.0f - f, texture.b * f + 1.0f - f);
}

// A highlight, reflection or refraction lobe into its channel and the final colour: tinted when
// its tint is on, filtered by the surface colour by the filter amount, times its amount.
void finishLobe(rgb c, int tinted, double const* tint, rgb const& texture, float filter, double amount,
                int channel, RgbMulti& out) {
    if (tinted) c = times(c, rgbOf(tint));
    if (filter > 0.0f) c = times(c, filterBy(texture, filter));
    c = scaled(c, float(amount));
    // The channel is overwritten but the final colour is added to, so the caller must have cleared
    // the final colour first and use a channel for one lobe.
    out.c[channel] = c;
    addTo(out.c[mbc_rgb], c);
}

// Lowers the ray's weight to weight x min(amount, 1) for one sub-step and puts weight and flags
// back afterwards; the ray is the calling thread's own.
class WeightScope {
public:
    WeightScope(Ray const& r, double amount) : ray(const_cast<Ray&>(r)), weight(r.weight), flags(r.flags) {
        // The cap keeps amounts above 1 from raising the weight: 0.5 stays 0.5 for an amount of
        // 1.5 and becomes 0.125 for 0.25. The amount still multiplies the lobe's colour
        // separately, without the cap.
        ray.weight = weight * float(amount < 1.0 ? amount : 1.0);
        ray.setPmAproximateCondional();
    }
    ~WeightScope() {
        // Also runs when a sub-step leaves early, so the next lobe starts from the ray's full
        // weight and its original flags.
        ray.weight = weight;
        ray.flags = flags;
    }
    WeightScope(WeightScope const&) = delete;
    WeightScope& operator=(WeightScope const&) = delete;

private:
    Ray& ray;
    float weight;
    uint32_t flags;
};

} // namespace

// Clears the result, adds the lobes one after another and blends in the replacement last, since
// that step scales what the lobes left. The ray is changed during the sub-steps and put back after
// each, so it must not be shared with another thread or be a truly constant object.
void LwCoreResults::lwres2rgb(Ray const& ray, st_LWShaderAccess const& a, int tintFlags, RgbMulti& out,
                              AdaptiveVarianceInfo const& glossy) {
    out.clearAlpha(1.0f);
    const rgb black(0.0f, 0.0f, 0.0f);
    out.c[mbc_rgb] = out.c[mbc_direct] = out.c[mbc_luminosity] = out.c[mbc_other] = black;
    out.c[mbc_reflection] = out.c[mbc_refraction] = black;
    const double r = a.replacement;
    // With a full replacement no light is gathered and no ray is traced, as the blend would
    // multiply it all by 0.
    if (r < 1.0) {
        const rgb texture = rgbOf(a.color);
        out.c[mbc_texture] = texture;
        if (a.luminous > 0.0) out.c[mbc_luminosity] = scaled(texture, float(a.luminous));
        rgb direct = black;
        if (a.diffuse > 0.0) {
            WeightScope w(ray, a.diffuse);
            ray.probeLightDiffuse(direct);
            if (tintFlags & LWTINT_DIFFUSE) direct = times(direct, rgbOf(a.diffuseTint));
            direct = scaled(direct, float(a.diffuse));
        }
        if (a.translucency > 0.0) {
            // Light from the back: the hit seen from its other side.
            WeightScope w(ray, a.translucency);
            Ray& back = const_cast<Ray&>(ray);
            back.Ng = back.Ng * -1.0f;
            back.N = back.N * -1.0f;
            back.Ns = back.Ns * -1.0f;
            // This flip has no counterpart below: the weight scope restores the flag word when the
            // block ends. The three normals are not covered by it and are turned back by hand.
            back.flags ^= 0x4;
            rgb behind = black;
            back.probeLightDiffuse(behind);
            back.Ng = back.Ng * -1.0f;
            back.N = back.N * -1.0f;
            back.Ns = back.Ns * -1.0f;
            addTo(direct, scaled(behind, float(a.translucency)));
        }
        out.c[mbc_direct] = direct;
        // The direct channel holds the light before the surface colour, so the colour is
        // multiplied in here for the final sum.
        addTo(out.c[mbc_rgb], times(texture, direct));
        if (a.specular > 0.0) {
            // Roughness 0 gives an exponent of 4, 0.5 gives 2^7 = 128 and 1 gives 2^12 = 4096, so
            // larger values make a tighter highlight.
            SurfaceSpecularLw highlight(std::exp2(float(10.0 * a.roughness + 2.0)));
            rgb c = black;
            highlight.getcol(ray, c);
            finishLobe(c, tintFlags & LWTINT_SPECULAR, a.specularTint, texture, float(a.colorHL), a.specular,
                       mbc_other, out);
        }
        const float filter = float(a.colorFL);
        if (a.mirror > 0.0) {
            WeightScope w(ray, a.mirror);
            rgb c = black;
            if (a.reflectionBlur > 0.0) {
                s_astatreflect blurred(0, nullptr, SurfaceBlurringFilter::transform(float(a.reflectionBlur)),
                                       glossy);
                blurred.getcol(ray, c);
            } else {
                SurfaceMirror mirror;
                mirror.getcol(ray, c);
            }
            finishLobe(c, tintFlags & LWTINT_REFLECTION, a.reflectionTint, texture, filter, a.mirror,
                       mbc_reflection, out);
        }
        if (a.transparency > 0.0) {
            WeightScope w(ray, a.transparency);
            rgb c = black;
            // Built before the choice below because the blurring filter holds a pointer to it and
            // needs it alive during its getcol.
            SurfaceGlass glass(0, nullptr, float(a.eta));
            if (a.refractionBlur > 0.0) {
                SurfaceBlurringFilter blurred(&glass, glossy, nullptr,
                                              SurfaceBlurringFilter::transform(float(a.refractionBlur)),
                                              false);
                blurred.getcol(ray, c);
            } else {
                glass.getcol(ray, c);
            }
            finishLobe(c, tintFlags & LWTINT_REFRACTION, a.refractionTint, texture, filter, a.transparency,
                       mbc_refraction, out);
            // Set for transparent surfaces; otherwise alpha keeps the 1 given at the start.
            out.alpha = float(1.0 - a.transparency);
        }
    }
    if (r > 0.0) {
        const rgb c = scaled(rgbOf(a.replacementColor), float(r));
        // For r = 0.25, a final colour of 0.8 is lowered to 0.6 and a replacement of 0.4 adds 0.1,
        // giving 0.7. The channels are scaled before the addition so that the replacement itself
        // is not reduced.
        const float keep = float(1.0 - r);
        for (int ch :
             {mbc_rgb, mbc_texture, mbc_direct, mbc_luminosity, mbc_other, mbc_reflection, mbc_refraction})
            out.c[ch] = scaled(out.c[ch], keep);
        addTo(out.c[mbc_other], c);
        addTo(out.c[mbc_rgb], c);
    }
}

// Needs no ray: the host has already lit the material, so its colours are just sorted into
// channels. Transparency 0.25 turns a diffuse 0.4 into 0.3, while reflection and refraction are
// not scaled.
void LwCoreResults::lwres2rgb(LWNodalMaterial_t const& m, RgbMulti& out) {
    out.clear();
    const double k = 1.0 - m.transparency;
    out.alpha = static_cast<float>(k);
    auto colour = [](double const* c, double f) {
        return rgb(static_cast<float>(c[0] * f), static_cast<float>(c[1] * f), static_cast<float>(c[2] * f));
    };
    out.c[mbc_direct] = colour(m.diffuse, k);
    out.c[mbc_other] = colour(m.specular, k);
    out.c[mbc_reflection] = colour(m.reflection, 1.0);
    out.c[mbc_refraction] = colour(m.refraction, 1.0);
    rgb sum(0.0f, 0.0f, 0.0f);
    // The sum is taken from the stored channels, so the final colour agrees with them after
    // rounding to float.
    for (int ch : {mbc_direct, mbc_other, mbc_reflection, mbc_refraction}) {
        sum.r += out.c[ch].r;
        sum.g += out.c[ch].g;
        sum.b += out.c[ch].b;
    }
    out.c[mbc_rgb] = sum;
}

void LwCoreResults::lwres2rgb(LWNodalMaterial_t const& m, rgb* out) {
    // Same final colour as the channel version, up to rounding, because the sum is made in double
    // here and narrowed once at the end. Keep the two formulas in step.
    const double k = 1.0 - m.transparency;
    double c[3];
    for (int i = 0; i < 3; i++)
        c[i] = (m.diffuse[i] + m.specular[i]) * k + m.reflection[i] + m.refraction[i];
    *out = rgb(static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]));
}

void LwCoreResults::lwres2rgb_shadow(LWNodalMaterial_t const& m, rgb* out) {
    // An opaque material gives black whatever its refraction colour, and full transparency passes
    // the refraction colour unchanged.
    const double t = m.transparency;
    *out = rgb(static_cast<float>(m.refraction[0] * t), static_cast<float>(m.refraction[1] * t),
               static_cast<float>(m.refraction[2] * t));
}

// ---------------------------------------------------------------- channel textures

int LwShaderAccessExt::init(RayCore const& ray, st_LWShaderAccess& access, int options) const {
    (void)options;
    // Replaces the whole record, hit included, so it has to run before the hit is filled in or
    // flag bits are set.
    std::memcpy(static_cast<void*>(&access), &prepared, sizeof access);
    // The scalar channels in slot order, after the colour.
    double* scalars[13] = {&access.luminous,      &access.diffuse,         &access.specular,
                           &access.mirror,        &access.transparency,    &access.eta,
                           &access.bumpHeight,    &access.translucency,    &access.colorHL,
                           &access.colorFL,       &access.addTransparency, &access.reflectionBlur,
                           &access.refractionBlur};
    // Refraction comes before reflection here and in the flag list below; both follow the texture
    // slots 14 to 17 and must change together. Roughness has no slot and keeps its prepared value.
    double* tints[4] = {access.diffuseTint, access.specularTint, access.refractionTint,
                        access.reflectionTint};
    const int tintFlags[4] = {LWTINT_DIFFUSE, LWTINT_SPECULAR, LWTINT_REFRACTION, LWTINT_REFLECTION};
    int flags = 0;
    rgba c;
    // An empty slot leaves the prepared value in place.
    if (Texture const* t = textures.slot[0]) {
        t->getcol(&c, ray);
        access.color[0] = c.r;
        access.color[1] = c.g;
        access.color[2] = c.b;
    }
    // Slots 1 to 13 feed the table in order, so i = 0 is luminous and i = 12 the refraction blur.
    // A scalar takes the red component; the others are ignored.
    for (int i = 0; i < 13; i++)
        if (Texture const* t = textures.slot[1 + i]) {
            t->getcol(&c, ray);
            *scalars[i] = c.r;
        }
    for (int i = 0; i < 4; i++)
        if (Texture const* t = textures.slot[14 + i]) {
            t->getcol(&c, ray);
            tints[i][0] = c.r;
            tints[i][1] = c.g;
            tints[i][2] = c.b;
            // The flag reports that a tint texture is set, whatever colour it gives, even white.
            flags |= tintFlags[i];
        }
    return flags;
}
