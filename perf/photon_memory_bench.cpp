// Memory of the photon maps of the closed box of examples/gi_box.vs (six walls, a ball, the square
// light under the ceiling), where photons bounce until they are absorbed: the global photons
// (2,000,000 by default, some 6.5 M stored) emitted and their trees built as a frame makes them,
// then both maps precached. Printed per stage: the resident memory after it and the peak while it
// ran (the process's high-water mark, reset before each stage), both above the memory the process
// held before the first build, and its wall-clock time; then the peak per stored photon.
// Built with the project, run by hand: ./build/perf/photon_memory_bench [photons] [threads]
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <string>

#include "bench_instance.h"
#include "commands/script_commands.h"
#include "gi/photon_data.h"
#include "gi/photon_map_builder.h"
#include "gi/photon_settings.h"
#include "process_measure.h"
#include "render/render_view.h"
#include "render/scene.h"

namespace {

std::string boxScene(unsigned long photons) {
    return R"(
texture white color (0.75, 0.75, 0.75);
texture red color (0.75, 0.1, 0.1);
texture green color (0.1, 0.6, 0.1);
surface whiteWall diffuse white, 21001;
surface redWall diffuse red, 21001;
surface greenWall diffuse green, 21001;
blend opaque total;
objectAdd wall (0, 0, 0), (0, 1, 0), whiteWall, opaque;
objectAdd wall (0, 4, 0), (0, -1, 0), whiteWall, opaque;
objectAdd wall (0, 0, -4), (0, 0, 1), whiteWall, opaque;
objectAdd wall (0, 0, 6), (0, 0, -1), whiteWall, opaque;
objectAdd wall (-2, 0, 0), (1, 0, 0), redWall, opaque;
objectAdd wall (2, 0, 0), (-1, 0, 0), greenWall, opaque;
objectAdd sphere (0.7, 0.7, -2.2), 0.7, whiteWall, opaque;
lightAdd rectangle (0, 3.99, -2) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (1, 1), (20, 20, 20);
pm globalBuild )" +
           std::to_string(photons) + R"(;
camera perspective (64, 48), 58, (0, 2, 5.5) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));
)";
}

// The process's peak resident memory in bytes (VmHWM), 0 when /proc cannot tell.
double peakBytes() {
    double kb = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atof(line + 6);
        std::fclose(f);
    }
    return kb * 1024.0;
}

// Starts a new high-water mark at the present resident memory.
void resetPeak() {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

double mb(double bytes) {
    return bytes / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char** argv) {
    unsigned long photons = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000000ul;
    int threads = argc > 2 ? std::atoi(argv[2]) : 8;
    if (threads < 1) threads = 1;
    registerScriptCommands();
    BenchInstance bench(threads);
    winstance& w = *bench.w;
    std::string const text = boxScene(photons);
    if (w.parseScene(text.c_str(), "box") != 0) {
        std::fprintf(stderr, "the box scene failed to load\n");
        return 1;
    }
    Scene& scene = *w.scene();
    if (!scene.initRaytraceEarly(0x300)) {
        std::fprintf(stderr, "the scene could not be prepared\n");
        return 1;
    }
    PhotonData& data = scene.photonData();
    RenderView& view = *scene.getDefaultView();
    PhotonSettings const& s = *data.settings;
    double const base = residentBytes();
    double overall = 0;
    std::printf("%lu photons emitted on %d threads; MB above the %.1f MB held before\n", photons, threads,
                mb(base));
    std::printf("%-22s %10s %10s %10s\n", "stage", "after", "peak", "seconds");
    auto stage = [&](char const* name, auto&& work) {
        resetPeak();
        auto const start = std::chrono::steady_clock::now();
        if (!work()) {
            std::fprintf(stderr, "%s failed\n", name);
            std::exit(1);
        }
        double const peak = peakBytes() - base;
        overall = peak > overall ? peak : overall;
        std::printf("%-22s %10.1f %10.1f %10.3f\n", name, mb(residentBytes() - base), mb(peak),
                    seconds(start));
    };
    // The global maps as a frame builds them: emission, trees on the emitting threads, the
    // filters' radii and the accumulating second stage.
    stage("maps", [&] { return data.buildPhotonMap(view, MapBuilder::modeGlobal, "global") != 0; });
    stage("precache", [&] {
        return data.global.precache(view, s.precacheEvery, data.filters.global, data.precomputed,
                                    s.precacheMinDistToFilterSizeRatio * data.filters.precached.radius,
                                    s.precachedCorner, s.precacheLimitdr, nullptr) &&
               data.globalIndirect.precache(
                   view, s.precacheEvery, data.filters.globalIndirect, data.precomputedIndirect,
                   s.precacheMinDistToFilterSizeRatio * data.filters.precachedIndirect.radius,
                   s.precachedCorner, s.precacheLimitdr, nullptr);
    });
    unsigned long const stored =
        static_cast<unsigned long>(data.global.photonCount + data.globalIndirect.photonCount);
    unsigned long const cells =
        static_cast<unsigned long>(data.precomputed.photonCount + data.precomputedIndirect.photonCount);
    std::printf("stored %lu (global %lu, indirect %lu), precomputed cells %lu\n", stored,
                static_cast<unsigned long>(data.global.photonCount),
                static_cast<unsigned long>(data.globalIndirect.photonCount), cells);
    double const whole = overall + base;
    std::printf(
        "peak %.1f MB (%.1f MB above the start): %.1f bytes per stored photon (%.1f above the start)\n",
        mb(whole), mb(overall), stored ? whole / double(stored) : 0.0,
        stored ? overall / double(stored) : 0.0);
    data.photonExit();
    scene.exitRaytrace();
    return 0;
}
