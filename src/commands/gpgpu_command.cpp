// The compute-engine command: lists and edits the instance's table of engines and the octree
// settings of an engine. Every sub-command reads all of its arguments in every mode (the command
// reference runs them too) and acts only when the statement is still good and the parser
// executes.
#include "commands/gpgpu_command.h"

#include "commands/sett_arguments.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "platform/text_stream.h"
#include "render/compute_engines.h"
#include "render/scene.h"
#include "scene/engines_octrees.h"
#include "script/script_tokens.h"
#include "script/command_numbers.h"

using namespace settings_args;

namespace {

// The numbers get_enum hands back for the s_gpgpu_cmds keywords. parseGpGpu switches on them, so a
// value changed here without the keyword table sends a keyword to the wrong branch.
enum GpGpuCommand {
    gpListAvailable = 1,
    gpListUsed = 2,
    gpClear = 3,
    gpUseGpus = 4,
    gpRemove = 5,
    gpAddOpenCl = 6,
    gpAddInternal = 7,
    gpAddDebug = 8,
    gpOct = 9,
    gpUseInternal = 10
};

// The octree sub-commands that look at a built tree.
enum { octStats = 3, octExplorer = 5 };

void help(VornScriptParser& p, const char* text) {
    p.storeMeta(ParserInterface::metaDescription, text);
}

// Returns the string even after a failed read, so a caller that edits the table checks p.ok()
// before it uses the id.
t_string readId(VornScriptParser& p) {
    t_string id;
    p.get_string(id);
    p.storeMeta(ParserInterface::metaName, "engineId");
    return id;
}

void parseOct(VornScriptParser& p, ComputeEngines* engines) {
    t_string id = readId(p);
    const int op = p.get_enum(p.tokens().s_octree_cmds, "octreeCmds");
    OctreeBuildSettings* settings = nullptr;
    Octree* tree = nullptr;
    t_string name;
    // While the command reference runs, settings and tree stay null, and parseOctree still reads
    // the sub-command's arguments.
    if (p.executing() && engines) {
        ComputeEngine* e = engines->find(id.c_str());
        if (!e) {
            p.throwError("Engine id not found");
            return;
        }
        name = e->name();
        // An engine without octree settings leaves both pointers null: limits then reads its two
        // numbers and stores nothing.
        OctEngineSettings* own = e->octreeSettings();
        if (own) settings = &own->build;
        // The range 3 to 5 takes in stats, show and explorer, which need a tree in parseOctree.
        // The limits and build keywords (1 and 2) merely write settings, so they must not cause a
        // tree to be fetched.
        if (own && op >= octStats && op <= octExplorer) {
            Scene& sc = p.sc();
            EngineOctreeBuild how{sc.instance().threadGroup(), sc.threads(), nullptr, nullptr};
            tree = sc.sh().engOctrees().get(*own, how);
        }
    }
    if (!p.ok()) return;
    // The result is dropped, so a sub-command that found no tree or settings ends silently.
    p.parseOctree(op, settings, tree, name.c_str());
}

void parseGpGpu(VornScriptParser& p) {
    const int op = p.get_enum(p.tokens().s_gpgpu_cmds, "gpGpuCmds");
    ComputeEngines* engines = p.executing() ? p.sc().instance().engines() : nullptr;
    if (p.executing() && !engines) return;
    switch (op) {
    case gpListAvailable:
        help(p, "Displays list of available general purpose computing devices\nsee:\nopencl");
        // Past the early return above, a null table means that the parser is not executing.
        if (!engines) break;
        p.pout() << "*** Available compute engines:" << pgtsEndLine;
        engines->listAvailable(p.pout());
        break;
    case gpListUsed:
        help(p, "Lists used devices for GPGPU computing");
        if (!engines) break;
        p.pout() << "*** GPGPU setup:" << pgtsEndLine;
        engines->listUsed(p.pout());
        break;
    case gpClear:
        help(p, "Clears compute devices table");
        if (engines) engines->clear();
        break;
    case gpUseGpus:
        help(p, "Configures compute devices table to use all found GPUs in system");
        if (engines) engines->defaults();
        break;
    case gpRemove: {
        t_string id = readId(p);
        // Without the p.ok() test a failed read would remove an engine under a half-read or empty
        // id.
        if (engines && p.ok()) engines->remove(id.c_str());
        break;
    }
    case gpAddOpenCl: {
        help(p, "Adds OpenCL device to table of devices used by Vorn");
        t_string id = readId(p);
        // The platform index is required, the other two numbers fall back to 0: "addOpenCl 'GPU0',
        // 1000" asks for platform 1000, device 0, flags 0. A failure is printed and does not stop
        // the script.
        int platform = readInt(p, "openClPlatformIndex");
        int device = readOptionalInt(p, "openClDeviceIndex", 0);
        int flags = readOptionalInt(p, "flags", 0);
        if (!engines || !p.ok()) break;
        // The engine of that id goes whether or not the device can be added.
        if (!engines->addOpenCL(id.c_str(), platform, device, flags))
            p.pout() << "**! Failed to add OpenCL engine" << pgtsEndLine;
        break;
    }
    case gpAddInternal: {
        help(p, "Adds internal CPU to compute devices table");
        t_string id = readId(p);
        // An omitted count is passed on as -1: "addInternal 'half', 2" gives 2 and -1.
        int cpu = readOptionalInt(p, "cpuThreads", -1);
        int complementary = readOptionalInt(p, "complementaryThreads", -1);
        if (engines && p.ok()) engines->addInternal(id.c_str(), cpu, complementary);
        break;
    }
    case gpAddDebug:
        // The id is read so that the statement parses; the table is left alone.
        readId(p);
        break;
    case gpOct:
        help(p, "Controls octree for given compute engine");
        parseOct(p, engines);
        break;
    case gpUseInternal:
        help(p, "Configures compute devices table to use internal CPU only");
        if (!engines) break;
        // Clearing first makes the CPU engine the sole entry.
        engines->clear();
        engines->addInternal("CPU", -1, -1);
        break;
    default:
        break;
    }
}

} // namespace

int parseComputeCommand(VornScriptParser& p, int id) {
    // 0 tells the caller that the number belongs to another command.
    if (id != cmdGpGpu) return 0;
    help(p, "General Purpose computing GPU configuration");
    parseGpGpu(p);
    return VornScriptParser::resultDone;
}
