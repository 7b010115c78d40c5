// Light transport paths as linked lists of vertices: plain and mutable paths, the per-kind tables
// of start-up paths, the vertex index and the arenas the records live in.
#include "gi/mlt_path.h"

#include <cfloat>
#include <cmath>
#include <new>

#include "gi/mlt_engine.h"
#include "lights/light_group.h"
#include "scene/object_holder.h"
#include "scene/shape_instance.h"
#include "shapes/shape_filter.h"
#include "lights/light.h"
#include "surfaces/surface.h"
#include "platform/text_stream.h"

namespace {

// The clear panes one trace passes at most (panes stacked deeper than that, or a pane met again
// and again at one point, end the trace on the last of them).
constexpr int panesPassedMost = 32;

class p_ver_frame : public MAFrameType_variable<p_ver> {
public:
    explicit p_ver_frame(unsigned long n) : MAFrameType_variable<p_ver>(n) {
        p_ver* v = elements();
        for (unsigned long i = 0; v && i < capacity; i++) {
            v[i].ray.flags = p_ver::freshRayFlags;
            v[i].ray.leaf = nullptr;
            v[i].picked = nullptr;
            v[i].pickWeight = 1.0f;
            v[i].lightPick = 1.0f;
            v[i].cutAway = false;
        }
    }
};

class path_frame : public MAFrameType_variable<path> {
public:
    explicit path_frame(unsigned long n) : MAFrameType_variable<path>(n) {}
    ~path_frame() override {
        path* p = elements();
        for (unsigned long i = 0; p && i < capacity; i++)
            p[i].freepvc();
    }
};

template <class Frame> MAFrameBase* makeFrame(unsigned long n) {
    Frame* f = new (std::nothrow) Frame(n);
    if (f && !f->base) {
        delete f;
        return nullptr;
    }
    return f;
}

// A vertex on an emitting object met through instances whose lights are sampled: those lights
// start paths on the object's shape light too, the object and its light being one emitter. The
// vertex keeps the instances' placement (its ray's instance record), the product of the choices
// by which the outermost instance's lights reach that shape light (its pick weight: through the
// nested instances, then the light itself or a group or wrapper holding it in the innermost
// node), and the scene's choice of the outermost instance among its lights (its light pick).
// Anything else met through an instance keeps neither. A clipped instance is met through the
// clip map around it.
void placeInInstance(p_ver* v, sh_node const& instance, mlt_engine const* engine) {
    RayCore& r = v->ray;
    auto const* x = static_cast<ShapeObjectExtras const*>(r.obj->extras);
    LightShapeGroupEntryInfo const* member = x ? x->lightEntry : nullptr;
    InstanceNode const* node = instance.node;
    if (!member || !member->light || !node || !node->light || !node->light->light) return;
    float outer = node->light->power;
    float inner = 0.0f;
    LightInfo const* entry = node->light->light->instancedEntryOf(member->light, 0, &inner);
    OsetRenderInfo placement;
    float weight = 0.0f;
    if (!entry || !(outer > 0.0f) || !instance.hitPlacement(r, placement, weight)) return;
    r.instance = placement;
    r.flags |= RAYF_INSTANCE;
    v->pickWeight = weight / outer * inner;
    v->lightPick = engine ? engine->pathStartShare(node->light->light) : 1.0f;
}

// The light that starts paths on the emitter a vertex met from the camera lies on, for a light
// pick: the scene's background light at infinity, else the shape light emitting through the
// object met (null when none does).
Light const* emittingLight(p_ver const* v) {
    RayCore const& r = v->ray;
    if (v->atInfinity) return r.root ? r.root->backgroundLight : nullptr;
    auto const* x = r.obj ? static_cast<ShapeObjectExtras const*>(r.obj->extras) : nullptr;
    return x && x->lightEntry ? x->lightEntry->light : nullptr;
}

} // namespace

MAFrameBase* p_ver_arena::allocFrameOfType(unsigned long n) {
    return makeFrame<p_ver_frame>(n);
}

MAFrameBase* path_arena::allocFrameOfType(unsigned long n) {
    return makeFrame<path_frame>(n);
}

void path::copy(path* src) {
    owner = src->owner;
    p_ver* last = nullptr;
    for (p_ver const* s = src->head; s; s = s->next) {
        p_ver* v = owner->vertexArena()->alloc();
        if (!v) break;
        v->copyFrom(*s);
        v->ray.root = s->ray.root;
        v->ray.flags = p_ver::freshRayFlags | (s->ray.flags & RAYF_INSTANCE);
        v->prev = last;
        v->next = nullptr;
        if (last)
            last->next = v;
        else
            head = v;
        tail = v;
        last = v;
    }
}

void path::freepvc() {
    if (!index) return;
    delete[] index->items;
    delete index;
    index = nullptr;
}

int path::vertexCount() const {
    int n = 0;
    for (p_ver const* v = head; v; v = v->next)
        n++;
    return n;
}

bool path::isClosed() const {
    return head && (head->el->pathFlags() & PATHF_EMITTER) && (tail->el->pathFlags() & PATHF_CAMERA);
}

void path::createpvc() {
    freepvc();
    index = new pvc{nullptr, 0, 0, false};
    int n = vertexCount();
    index->count = n;
    if (n == 0) return;
    index->items = new p_ver*[n];
    int i = 0;
    for (p_ver* v = head; v; v = v->next)
        index->items[i++] = v;
    index->closed = isClosed();
    index->usable = index->closed ? n - 1 : n;
}

p_ver* path_ext::path_remnode(p_ver* v) {
    p_ver* follower = v->next;
    if (v->prev)
        v->prev->next = v->next;
    else
        head = v->next;
    if (v->next)
        v->next->prev = v->prev;
    else
        tail = v->prev;
    count--;
    p_ver* last = &block[count];
    if (last == v) return follower;

    // The last record in use takes v's record and its place in the list.
    v->copyFullFrom(*last);
    v->prev = last->prev;
    v->next = last->next;
    if (v->prev)
        v->prev->next = v;
    else
        head = v;
    if (v->next)
        v->next->prev = v;
    else
        tail = v;
    return follower == last ? v : follower;
}

void path_leninfo::count_brdf_G() {
    for (int i = 0; i < count; i++) {
        for (p_ver* v = paths[i].head; v; v = v->next)
            v->count_brdf_safe();
        for (p_ver* v = paths[i].head; v; v = v->next)
            if (v->next) v->count_geom();
    }
}

void path_leninfo::displaystats(char const* label, PGTextStream& out) const {
    out << "*** " << label;
    if (count <= 0) {
        out << " No paths" << pgtsEndLine;
        return;
    }
    long vertices = 0;
    int closed = 0;
    for (int i = 0; i < count; i++) {
        vertices += paths[i].vertexCount();
        if (paths[i].isClosed()) closed++;
    }
    out << " Paths:" << count << " AvgLen:" << static_cast<float>(vertices) / static_cast<float>(count)
        << " Closed:" << closed * 100 / count << "% " << pgtsEndLine;
}

void path::start_light(LightPicker const& picker, p_ver* v) {
    float u = rand(v->ray.root ? v->ray.root : root);
    uint64_t i = picker.pick(u);
    if (i >= picker.count) i = picker.count - 1;
    v->ray.root = root;
    head = tail = v;
    v->prev = v->next = nullptr;
    v->el = nullptr;
    v->elChance = 1.0f;
    v->elWeight = 1.0f;
    v->atInfinity = false;
    // The record may have held another vertex: a light group's pick starts from no choice and
    // outside every instance's placement.
    v->picked = nullptr;
    v->pickWeight = 1.0f;
    v->groupEntry = 0;
    v->lightPick = picker.chance(i);
    v->cutAway = false;
    v->ray.flags = p_ver::freshRayFlags;
    // A light that moves during the exposure starts the path where it stands at the path's own
    // time, which the vertex keeps: the light's later answers for it (the direction it leaves in,
    // its response, its densities when a mutation weighs the path again) are the light's at that
    // same time. The rest of the path sees the scene at the root's time.
    RayRoot* r = v->ray.root;
    float const rootTime = r ? r->time : 0.5f;
    v->ownTime = -1.0f;
    if (r && owner && owner->exposureSpread()) v->ownTime = r->time = rand(r);
    v->chance = picker.table[i].info->pathPick(v);
    if (r) r->time = rootTime;
    if (!v->el) v->chance = 0.0f;
}

bool path::trace(vec const& from, vec const& dir, float chance, p_ver* nv, p_ver const* leaving,
                 bool fromLight) {
    RayCore& r = nv->ray;
    r.root = root;
    vec n = leaving ? leaving->ray.N : vec(0.0f, 0.0f, 0.0f);
    float off = surfaceOffset(from);
    r.origin = dot(n, dir) < 0.0f ? from - n * off : from + n * off;
    r.direction = dir;
    r.hitShape = nullptr;
    r.minDist = 0.0f;
    r.flags = p_ver::freshRayFlags | (fromLight ? uint32_t(RAYF_FROM_LIGHT) : 0u);
    r.weight = 1.0f;
    // The record may have held a vertex elsewhere: its leaf would start the walk in the wrong
    // cell. The walk's last leaf is not kept either, since copies of vertices never carry one.
    r.leaf = nullptr;
    float t = r.tracez(FLT_MAX);
    r.leaf = nullptr;
    int passed = 0;
    sh_node const* instance = nullptr;
    for (;;) {
        nv->elChance = 1.0f;
        nv->elWeight = 1.0f;
        nv->picked = nullptr;
        nv->pickWeight = 1.0f;
        nv->groupEntry = 0;
        nv->lightPick = 1.0f;
        nv->cutAway = false;
        nv->ownTime = -1.0f;
        if (!(t < FLT_MAX) || !r.obj || r.obj == root->noHit || !r.obj->surface) break;
        // A clear pane makes no vertex: the trace goes on behind it, along the same direction,
        // as connections pass it (p_ver::isVisible). A vertex on it could take no connection,
        // and a light behind it would reach the room's points only by the light's own subpaths
        // happening to pass it.
        Shape* met = underClipMaps(r.hitShape);
        instance = met ? met->is_sh_node() : nullptr;
        if (instance) placeInInstance(nv, *instance, owner);
        r.obj->surface->pathSurface(nv);
        if (passed == panesPassedMost || !nv->passesOn()) break;
        passed++;
        float off = surfaceOffset(r.hitPoint);
        r.origin = r.hitPoint + (dot(r.Ng, dir) < 0.0f ? -r.Ng : r.Ng) * off;
        r.hitShape = nullptr;
        r.minDist = 0.0f;
        r.flags = p_ver::freshRayFlags | (fromLight ? uint32_t(RAYF_FROM_LIGHT) : 0u);
        t = r.tracez(FLT_MAX);
        r.leaf = nullptr;
    }
    if (!(t < FLT_MAX) || !r.obj || r.obj == root->noHit) {
        // The background: its position field holds the direction toward it.
        Surface const* bg = root->background.surface;
        if (!bg) return false;
        r.origin = dir;
        r.Ng = r.N = r.Ns = -dir;
        nv->el = const_cast<Surface*>(bg);
        nv->chance = chance;
        nv->atInfinity = true;
        if (!fromLight && owner) nv->lightPick = owner->pathStartShare(emittingLight(nv));
        return true;
    }
    nv->atInfinity = false;
    if (!r.obj->surface) return false;
    // An emitter met from the camera outside instances: picked by the light emitting through it.
    if (!instance && !fromLight && owner && nv->el && (nv->el->pathFlags() & PATHF_EMITTER))
        nv->lightPick = owner->pathStartShare(emittingLight(nv));
    r.origin = r.hitPoint;
    vec d = from - r.hitPoint;
    // Behind a pane the hit lies farther from where the trace started than the last stretch.
    float far = passed ? std::sqrt(d.length2()) : t;
    nv->chance = std::fabs(dot(d, r.Ng)) * chance / (far * far * far) * nv->elChance;
    return nv->el != nullptr;
}
