// The debug kernel: the engine octree, the complement octree and the GPU scene of a device.

#include "render/raytrace_kernel.h"

#include "core/rebiner_settings.h"
#include "scene/render_host.h"
#include "render/raytrace_task.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "scene/engines_octrees.h"
#include "scene/octree.h"
#include "scene/scene_holder.h"

namespace {

// Gathers what an octree build takes from the task's scene. Without an active view its pre() entry
// is null, and statistics go to the task's output only when debug bit 0x10 is set.
EngineOctreeBuild buildOf(RaytraceTask& task) {
    Scene& sc = task.sc();
    RenderView* view = sc.getActiveView();
    PGTextStream* stats = (*sc.debug() & 0x10) ? &task.pout() : nullptr;
    return EngineOctreeBuild{sc.instance().threadGroup(), sc.threads(), view ? view->pre() : nullptr, stats};
}

} // namespace

RebinerSettings raytrace_c::deviceRebinerSettings(unsigned char byteOrder) {
    RebinerSettings r;
    r.setDeviceLayout();
    // Set after the layout call, so that call cannot replace the requested order.
    r.byteOrder = byteOrder;
    return r;
}

bool raytrace_c::initGpuOctree(RaytraceTask& t) {
    if (!settings) return false;
    // The settings belong to the engine and are shared, so the flag is cleared on a copy.
    OctEngineSettings s = *settings;
    s.build.flags &= ~uint32_t(OctreeBuildSettings::flagRayCache);
    engineOctree = t.sc().sh().engOctrees().get(s, buildOf(t));
    return engineOctree != nullptr;
}

bool raytrace_c::initComplementOctree(RaytraceTask& t) {
    // Cleared first, so the early return leaves no complement octree and the kernel does not offer
    // to produce complement items.
    complementOctree = nullptr;
    const uint64_t unknown = ~uint64_t(0);
    // The complement is skipped only when the engine octree is there, its tree count is known and
    // it refused nothing. An unknown count builds one to be sure no object is lost.
    if (engineOctree && engineOctree->counts.tree != unknown && engineOctree->counts.refused == 0)
        return true;
    OctEngineSettings s;
    // Starts from the scene's own octree settings, not from the engine's.
    s.build = t.sc().sett().octree;
    s.include = -1;
    s.exclude = 2;
    complementOctree = t.sc().sh().engOctrees().get(s, buildOf(t));
    return complementOctree != nullptr;
}

bool raytrace_c::initGpuScene(RaytraceTask& t, RebinerSettings const& rebiner) {
    gpuScene = nullptr;
    if (!settings) return false;
    OctEngineSettings s = *settings;
    // More flags are cleared here than in initGpuOctree, so the image is requested with build
    // settings that can differ from those of engineOctree.
    s.build.flags &= ~uint32_t(OctreeBuildSettings::flagRayCache | OctreeBuildSettings::flagIncremental |
                               OctreeBuildSettings::flagNoWorkers | OctreeBuildSettings::flagShapeCopies);
    gpuScene = t.sc().sh().engOctrees().get(s, rebiner, nullptr, buildOf(t), t.pout());
    return gpuScene != nullptr;
}

int raytrace_c::init(RaytraceTask& t) {
    task = &t;
    // The engine octree tells whether anything is deferred to a complement octree.
    if (!initGpuOctree(t)) return 0;
    // Must follow initGpuOctree, whose counts decide whether a complement is needed.
    if (!initComplementOctree(t)) return 0;
    // Used only to learn the byte order of this machine, which the device layout then takes over.
    RebinerSettings r;
    r.setNativeEndian();
    return initGpuScene(t, deviceRebinerSettings(r.byteOrder)) ? 1 : 0;
}

const char* raytrace_c::execute(unsigned long bucket) {
    (void)bucket;
    // Any text that is not null counts as a failure of the bucket.
    return "Debug kernel not available";
}

const char* raytrace_c::executeComplement(unsigned long bucket) {
    if (complementOctree) task->doDeferredComplement(ComplementInfo{complementOctree, bucket});
    return nullptr;
}

t_string raytrace_c::status() const {
    t_string s(engineOctree ? "Global" : "");
    if (complementOctree) {
        // The plus sign joins two parts only: without an engine octree the result is plain
        // "Complement".
        if (s.c_str()[0]) s += "+";
        s += "Complement";
    }
    return s;
}
