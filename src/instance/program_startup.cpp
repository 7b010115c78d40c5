// The program's start-up and tear-down around the built-in start-up script.
#include "instance/program_startup.h"

#include <cstdio>
#include <cstdlib>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cext/cext_fsm.h"
#include "core/mem_stats.h"
#include "core/spectral_curve.h"
#include "instance/embedded_resources.h"
#include "instance/modules.h"
#include "instance/startup_script.h"
#include "instance/winstance.h"
#include "lights/phy_sky.h"
#include "platform/mult_base.h"
#include "platform/pg_module.h"
#include "platform/pg_thread.h"
#include "platform/pt_base.h"
#include "platform/px_base.h"
#include "platform/text_stream.h"
#include "script/parser_services.h"

namespace {

void tearDown() {
    embeddedResourcesExit(winstance::mods);
    winstance::mods.exit();
    g_memStats.displayAllocated("Vorn standalone", 0, -1);
}

void reportRegistryFailure() {
    // Only the windowing module still knows where text goes.
    auto* windowing = static_cast<PGModule*>(winstance::mods.get(ModulesList::slotWindowing));
    MultBase* root = windowing ? windowing->getNativeBase() : nullptr;
    PTBase* textBase = root ? root->getPTBase() : nullptr;
    PGTextStream* stream = textBase ? textBase->getMainStream() : nullptr;
    if (stream) *stream << "!!! Failed to initialize Vorn global resources" << pgtsEndLine;
}

} // namespace

int MultMain(MultBase& root, int argc, const char** argv) {
    return vornStandaloneStartup(root, argc, argv);
}

int vornStandaloneStartup(MultBase& root, int argc, const char** argv) {
    return standaloneStartup(root, argc, argv);
}

int standaloneStartup(MultBase& root, int argc, const char** argv) {
    // Platform options first, whatever their place, so that the usage goes where they say. A
    // request for the usage is all the run does: the benchmark it would otherwise start takes
    // minutes. Any other argument is left alone, but named, and so is a platform option that the
    // root does not take (a misspelt "-pstdio" would otherwise leave the console silently on).
    bool usage = false;
    std::string ignored;
    for (int i = 1; i < argc && argv; i++) {
        if (!argv[i]) continue;
        const bool platformOption = std::strncmp(argv[i], "-p", 2) == 0;
        if (platformOption && root.platformOptions(argv[i] + 2)) {
            continue;
        } else if (!platformOption &&
                   (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)) {
            usage = true;
        } else {
            ignored += ignored.empty() ? "'" : ", '";
            ignored += argv[i];
            ignored += "'";
        }
    }
    if (usage) {
        if (PTBase* textBase = root.getPTBase())
            if (PGTextStream* stream = textBase->getMainStream()) *stream << vornUsage << pgtsEndLine;
        return 0;
    }

    // The banner's last line stays open until the next line of the start-up ends it.
    bool bannerOpen = false;
    if (PTBase* textBase = root.getPTBase())
        if (PGTextStream* stream = textBase->getMainStream()) {
            *stream << vornBanner << pgtsFlush;
            bannerOpen = true;
            if (!ignored.empty()) {
                *stream << pgtsEndLine << "**! Arguments not taken, ignored: " << ignored.c_str()
                        << " (vornbench --help lists the ones it takes; a script is run with "
                           "VORNBENCH_SCRIPT=<file>)"
                        << pgtsEndLine;
                bannerOpen = false;
            }
        }

    int result = 0;
    if (!winstance::mods.init(nullptr)) {
        reportRegistryFailure();
        tearDown();
        return -2;
    }
    embeddedResourcesInit(winstance::mods, nullptr);
    spectrum_init();
    // The script's phySkySunDir reaches the sky model through the parser's service table.
    parserServices().sunDirection = &PhySky::getSunDir;

    if (!root.getPTBase()) {
        result = -10;
    } else {
        // Frames are windows only when a display answers; without one the instance gets no pixel
        // base, its views no frames, and rendering goes on without preview.
        PGBase* windowing = root.getPGBase();
        PXBase* pixelBase = windowing && windowing->showsWindows() ? root.getPXBase() : nullptr;
        PTBase* textBase = root.getPTBase();
        PGTextStream* stream = textBase ? textBase->getMainStream() : nullptr;
        if (!textBase) {
            result = -11;
        } else if (!stream) {
            result = -12;
        } else {
            if (!pixelBase) {
                if (bannerOpen) *stream << pgtsEndLine;
                *stream << noWindowsMessage << pgtsEndLine;
            }
            PXFrame* frame = pixelBase ? pixelBase->getMainFrame() : nullptr;
            winstance instance(root, textBase, stream, pixelBase, frame, nullptr);
            instance.defaults(0);
            char const* userScript = std::getenv("VORNBENCH_SCRIPT");
            instance.builtInScene = !userScript || !*userScript;
            // A script that failed (a scene that cannot be opened included) fails the program.
            uint64_t const writtenBefore = cext_hostFilesOpenedForWriting();
            uint64_t const printedBefore = stream->plainLines();
            result = runBuiltinStartupScript(instance, true);
            // A script that ran to its end without a frame, a file written, a preview or text it
            // printed would otherwise end without a word: it most likely lacks its render
            // statement. Every line the instance prints reaches the main stream (asked last: a
            // preview that still runs may be printing).
            bool const didSomething = instance.allFrames.frames != 0 ||
                                      instance.previewsStarted.load(std::memory_order_relaxed) != 0 ||
                                      cext_hostFilesOpenedForWriting() != writtenBefore ||
                                      stream->plainLines() != printedBefore;
            if (result == 0 && !didSomething && instance.stream())
                *instance.stream() << noPictureMessage << pgtsEndLine;
            // The closing figures belong to a run that went through; after a failed script they
            // would pass for a benchmark result.
            if (result == 0) printBenchmarkSummary(instance);
            // A frame rendered but not saved fails the run, though the script went on.
            if (result == 0 && instance.failedSaves > 0) result = 2;
        }
    }
    tearDown();
    return result;
}

void printBenchmarkSummary(winstance& instance) {
    winstance::FrameFigures const& f = instance.lastFrame;
    winstance::RunFigures const& all = instance.allFrames;
    PGTextStream* out = instance.stream();
    if (!f.rendered || !out) return;
    // The figures are the whole run's: every frame rendered, not only the last. They are the
    // benchmark's when the built-in scene ran; a scene of the user's (VORNBENCH_SCRIPT) gets
    // them under plain names.
    char const* script = std::getenv("VORNBENCH_SCRIPT");
    bool const benchmark = !script || !*script;
    double seconds = all.renderTimeMs / 1000.0;
    char line[160];
    if (all.frames > 1)
        std::snprintf(line, sizeof line, "*** %s of %u frames : %.2f s",
                      benchmark ? "Benchmark render time" : "Total render time", all.frames, seconds);
    else
        std::snprintf(line, sizeof line, "*** %s : %.2f s",
                      benchmark ? "Benchmark render time" : "Total render time", seconds);
    *out << line << pgtsEndLine;
    // The render time by stage: what global illumination prepared before the pixels, and the
    // final render of the pixels.
    uint64_t const before = all.photonsMs + all.precacheMs + all.irradianceMs;
    const struct {
        const char* stage;
        uint64_t ms;
    } stages[] = {{"Photon maps", all.photonsMs},
                  {"Precaching", all.precacheMs},
                  {"Irradiance pass", all.irradianceMs},
                  {"Final render", all.renderTimeMs > before ? all.renderTimeMs - before : 0}};
    // To the millisecond: the stages before the pixels take tenths of a second on many threads.
    for (auto const& st : stages) {
        std::snprintf(line, sizeof line, "***   %-15s : %.3f s", st.stage, st.ms / 1000.0);
        *out << line << pgtsEndLine;
    }
    double perSecond = seconds > 0.0 ? static_cast<double>(all.rays) / seconds : 0.0;
    std::snprintf(line, sizeof line, "*** Rays traced : %llu (%.3f Mrays/s)",
                  static_cast<unsigned long long>(all.rays), perSecond / 1e6);
    *out << line << pgtsEndLine;
    std::snprintf(line, sizeof line, "*** Threads : %d", f.threads);
    *out << line << pgtsEndLine;
}

int runBuiltinStartupScript(winstance& instance, bool debugLine) {
    std::vector<char> text;
    int parsed = 0;
    if (decipherStartupScript(embeddedStartupScript(), text)) parsed = instance.parseScene(text.data(), "");
    if (debugLine && (instance.debugFlags & winstance::debugMainQuits) && instance.stream())
        *instance.stream() << "DBG w_main() quits" << pgtsEndLine;
    // Reported errors and user interrupts fail; a "stop" ends the script as planned.
    return parsed == 1 || parsed == 3 ? 1 : 0;
}
