// The photon maps of a five-wall box (floor, ceiling, back wall, a red and a green side wall, the
// front open) lit by a square light under the ceiling: 200,000 global photons emitted, the kd
// trees of the global and global-indirect maps built, their search radius sized, and both maps
// precached, each stage timed on 1 and on 8 render threads (the best of five runs). "maps" is
// the emission and the trees as a frame makes them: on several threads the threads that emit
// build the trees in the same start. The load of the machine is printed before and after, since
// other work on it slows every figure.
// Built with the project, run by hand: ./build/perf/photon_box_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench_instance.h"
#include "commands/script_commands.h"
#include "gi/photon_data.h"
#include "gi/photon_map_builder.h"
#include "gi/photon_settings.h"
#include "process_measure.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "scene/scene_holder.h"
#include "scene/shape_picker.h"

namespace {

char const* const boxScene = R"(
texture white color (0.75, 0.75, 0.75);
texture red color (0.75, 0.1, 0.1);
texture green color (0.1, 0.6, 0.1);
surface whiteWall diffuse white, 21001;
surface redWall diffuse red, 21001;
surface greenWall diffuse green, 21001;
blend opaque total;
objectAdd rectangle (-2, 0, -4), (4, 0, 0), (0, 0, 4), 0, whiteWall, opaque;
objectAdd rectangle (-2, 4, -4), (4, 0, 0), (0, 0, 4), 0, whiteWall, opaque;
objectAdd rectangle (-2, 0, -4), (4, 0, 0), (0, 4, 0), 0, whiteWall, opaque;
objectAdd rectangle (-2, 0, -4), (0, 0, 4), (0, 4, 0), 0, redWall, opaque;
objectAdd rectangle (2, 0, -4), (0, 0, 4), (0, 4, 0), 0, greenWall, opaque;
lightAdd rectangle (0, 3.99, -2) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (1, 1), (20, 20, 20);
pm globalBuild 200000;
camera perspective (64, 48), 58, (0, 2, 5.5) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));
)";

// Processor seconds of the whole process: on a loaded machine the wall-clock figures grow with
// the load, these much less.
double cpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Figures {
    double emission = 0, kd = 0, filter = 0, precache = 0, maps = 0;
    double emissionCpu = 0, kdCpu = 0, precacheCpu = 0, mapsCpu = 0;
    unsigned long global = 0, indirect = 0, cells = 0;
};

// The global photons emitted into fresh maps; with trees, the emitting threads build the trees
// as well (when there are several).
bool emit(Scene& scene, bool trees) {
    PhotonData& data = scene.photonData();
    RenderView& view = *scene.getDefaultView();
    data.photonExit();
    PhotonMapBuilder builder(data, view);
    builder.mode = MapBuilder::modeGlobal;
    builder.initLights(scene.sh());
    scene.sh().initGeometryPickers(0);
    ShapePicker const* receivers = scene.sh().shapePicker;
    builder.receivers = receivers && !receivers->empty() ? receivers : nullptr;
    for (int i = 0; i < builder.mapCount; i++)
        builder.maps[i]->startCollecting();
    data.photonBuffer = &builder.buffer;
    builder.treesInStart = trees;
    int ok = builder.buildPhotonMapStage("global");
    data.photonBuffer = nullptr;
    scene.sh().freeGeometryPickers();
    if (!ok || builder.treesFailed) return false;
    return !trees || builder.treesBuilt ||
           (data.buildTree(&data.global, view) && data.buildTree(&data.globalIndirect, view));
}

// One build of the box's photon maps, stage by stage, then once more as a frame makes them.
bool buildOnce(Scene& scene, Figures& f) {
    PhotonData& data = scene.photonData();
    RenderView& view = *scene.getDefaultView();
    PhotonSettings const& s = *data.settings;
    auto t = std::chrono::steady_clock::now();
    double c = cpuSeconds();
    if (!emit(scene, false)) return false;
    f.emission = seconds(t);
    f.emissionCpu = cpuSeconds() - c;
    f.global = static_cast<unsigned long>(data.global.photonCount);
    f.indirect = static_cast<unsigned long>(data.globalIndirect.photonCount);
    t = std::chrono::steady_clock::now();
    c = cpuSeconds();
    if (!data.buildTree(&data.global, view) || !data.buildTree(&data.globalIndirect, view)) return false;
    f.kd = seconds(t);
    f.kdCpu = cpuSeconds() - c;
    t = std::chrono::steady_clock::now();
    if (!data.filters.autoGlobalPhotons(view)) return false;
    f.filter = seconds(t);
    t = std::chrono::steady_clock::now();
    c = cpuSeconds();
    if (!data.global.precache(view, s.precacheEvery, data.filters.global, data.precomputed,
                              s.precacheMinDistToFilterSizeRatio * data.filters.precached.radius,
                              s.precachedCorner, s.precacheLimitdr, nullptr))
        return false;
    if (!data.globalIndirect.precache(
            view, s.precacheEvery, data.filters.globalIndirect, data.precomputedIndirect,
            s.precacheMinDistToFilterSizeRatio * data.filters.precachedIndirect.radius, s.precachedCorner,
            s.precacheLimitdr, nullptr))
        return false;
    f.precache = seconds(t);
    f.precacheCpu = cpuSeconds() - c;
    f.cells = static_cast<unsigned long>(data.precomputed.photonCount + data.precomputedIndirect.photonCount);
    t = std::chrono::steady_clock::now();
    c = cpuSeconds();
    if (!emit(scene, true)) return false;
    f.maps = seconds(t);
    f.mapsCpu = cpuSeconds() - c;
    return true;
}

// The best of the runs for every stage on the thread count.
bool measure(int threads, int runs, Figures& best) {
    BenchInstance bench(threads);
    winstance& w = *bench.w;
    if (w.parseScene(boxScene, "box") != 0) {
        std::fprintf(stderr, "the box scene failed to load\n");
        return false;
    }
    Scene& scene = *w.scene();
    if (!scene.initRaytraceEarly(0x300)) {
        std::fprintf(stderr, "the scene could not be prepared\n");
        return false;
    }
    bool ok = true;
    for (int r = 0; r < runs && ok; r++) {
        Figures f;
        ok = buildOnce(scene, f);
        if (r == 0) {
            best = f;
            continue;
        }
        best.emission = std::min(best.emission, f.emission);
        best.kd = std::min(best.kd, f.kd);
        best.filter = std::min(best.filter, f.filter);
        best.precache = std::min(best.precache, f.precache);
        best.emissionCpu = std::min(best.emissionCpu, f.emissionCpu);
        best.kdCpu = std::min(best.kdCpu, f.kdCpu);
        best.precacheCpu = std::min(best.precacheCpu, f.precacheCpu);
        best.maps = std::min(best.maps, f.maps);
        best.mapsCpu = std::min(best.mapsCpu, f.mapsCpu);
    }
    scene.photonData().photonExit();
    scene.exitRaytrace();
    if (!ok) std::fprintf(stderr, "a build on %d threads failed\n", threads);
    return ok;
}

std::string load() {
    char text[128] = "";
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(text, sizeof text, f)) text[0] = 0;
        std::fclose(f);
    }
    std::string s(text);
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

} // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    if (runs < 1) runs = 1;
    registerScriptCommands();
    std::printf("load before: %s\n", load().c_str());
    std::printf("wall-clock seconds (best of %d runs), then processor seconds of the process\n", runs);
    std::printf("%-8s %9s %9s %9s %10s %9s %9s %9s %9s\n", "threads", "emit", "kd", "filter", "precache",
                "maps", "global", "indirect", "cells");
    Figures one;
    bool haveOne = false;
    for (int threads : {1, 8}) {
        Figures f;
        if (!measure(threads, runs, f)) return 1;
        std::printf("%-8d %9.4f %9.4f %9.4f %10.4f %9.4f %9lu %9lu %9lu\n", threads, f.emission, f.kd,
                    f.filter, f.precache, f.maps, f.global, f.indirect, f.cells);
        std::printf("%-8s %9.4f %9.4f %9s %10.4f %9.4f\n", "  cpu", f.emissionCpu, f.kdCpu, "", f.precacheCpu,
                    f.mapsCpu);
        if (!haveOne) {
            one = f;
            haveOne = true;
        } else {
            std::printf("speed-up %9.2f %9.2f %9.2f %10.2f %9.2f\n", one.emission / f.emission, one.kd / f.kd,
                        one.filter / f.filter, one.precache / f.precache, one.maps / f.maps);
        }
    }
    std::printf("load after: %s\n", load().c_str());
    return 0;
}
