// The instance and its threads: the about text, the reset, the thread count and pauses.
#include <chrono>
#include <climits>
#include <cmath>

#include "core/t_string.h"
#include "instance/command_line_split.h"
#include "instance/respawn.h"
#include "commands/general_commands.h"
#include "instance/vorn_script_parser.h"
#include "instance/embedded_scripts.h"
#include "instance/winstance.h"
#include "platform/text_stream.h"
#include "render/scene.h"
#include "scene/scene_holder.h"
#include "script/command_numbers.h"

namespace {

const char* const helpAbout =
    "Displays information about Vorn version and modules. If optional 'modules' argument is provided, "
    "detailed information about given module is displayed.";
const char* const helpReset = "Resets scene, symbols and settings";
const char* const helpThreads =
    "Sets number of threads used for rendering.\nIf threads_count==0, Vorn will set number of threads equal "
    "to system CPUs count\nWARNING !!! This command clears current scene";

// Sets the thread count, follows the rebuilt thread-dependent parts and reports the count in use.
void parseThreads(VornScriptParser& p, int count) {
    if (!p.executing()) return;
    // The thread-dependent parts of the scene are rebuilt from nothing: what was added before is
    // gone, which the user learns here rather than from an empty picture.
    SceneStats before{};
    if (Scene* scene = p.ki().scene()) scene->sh().stats(&before);
    p.ki().setThreadsCount(count);
    p.updateCurrentObjectHolderSymbols();
    p.pout() << "*** Threads : " << p.ki().threadsCount() << pgtsEndLine;
    if (before.objects != 0 || before.lights != 0)
        p.pout() << "**! threads empties the scene: its " << static_cast<unsigned long>(before.objects)
                 << " objects and " << static_cast<unsigned long>(before.lights)
                 << " lights are gone (set threads before adding them)" << pgtsEndLine;
}

// Waits the given time unless the user interrupts first; false when cut short. There is no
// preview window to wait for, so a wait of no time returns at once.
bool interruptibleWait(VornScriptParser& p, int milliseconds) {
    if (milliseconds <= 0) return true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (p.pout().interrupted()) return false;
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) return true;
        p.ki().sleep(left < 20 ? static_cast<int>(left) : 20);
    }
}

const char* const helpVorn = "Executes another instance of Vorn with given command line parameters.\n"
                             " Mode | 0     | restart current instance\n"
                             " Mode | 1     | create new instance on the same thread (default)\n"
                             " Mode | 2     | create new instance and thread\n"
                             " Mode | 3     | parse command line inside current instance\n"
                             " Flag |+0x100 | restart platform abstraction layer\n";

// `vorn`: restarts the instance once the running script has ended (mode 0), starts a child
// instance (1, 2), or runs the start-up script in this instance (3). The low byte is the mode;
// the whole value goes on, with its flag.
int cmdVornHandler(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, helpVorn);
    t_string parameters;
    double mode = 1;
    if (p.notLineEnd()) {
        p.get_string(parameters);
        p.storeMeta(ParserInterface::metaName, "parameters");
        if (p.notLineEnd()) mode = p.get_double();
        p.storeMeta(ParserInterface::metaName, "mode");
        p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
        if (p.prototyper()) p.storeMeta(ParserInterface::metaDefault, "1");
    }
    if (!p.executing()) return VornScriptParser::resultDone;
    const int value = truncateToInt(mode);
    const char* text = parameters.c_str() ? parameters.c_str() : "";
    if (!p.ki().respawnAllowed(value)) {
        p.throwError("Vorn instances nested too deeply");
        return VornScriptParser::resultDone;
    }
    const int kind = value & 0xff;
    const bool inPlace = kind == winstance::respawnStartupInPlace || kind == winstance::respawnRestart;
    if (inPlace && p.ki().embeddedScriptDepth > 0) {
        p.throwError(EmbeddedScriptGuard::resetRefusal);
        return VornScriptParser::resultDone;
    }
    if ((value & 0xff) == winstance::respawnStartupInPlace) {
        CommandLineArgsSplit pieces;
        pieces.parse(text, "vorn");
        NestedInstanceRun nested;
        p.ki().parseLateOptions(pieces.argc(), pieces.argv());
        return VornScriptParser::resultDone;
    }
    if ((value & 0xff) == winstance::respawnRestart) {
        p.setPendingRespawn(text, value);
        return VornScriptParser::resultEnd;
    }
    p.ki().lastChildResult = 0;
    if (!p.ki().respawn(text, value))
        p.throwError("Failed to respawn Vorn instance");
    else if ((value & 0xff) == winstance::respawnSameThread && p.ki().lastChildResult != 0)
        // The child's own messages said what went wrong; its failure is the statement's.
        p.throwError("Vorn child instance failed");
    return VornScriptParser::resultDone;
}

int cmdPauseHandler(VornScriptParser& p) {
    double seconds = 0;
    if (p.notLineEnd()) seconds = p.get_double();
    p.storeMeta(ParserInterface::metaName, "seconds");
    if (p.prototyper()) p.storeMeta(ParserInterface::metaDefault, "0");
    if (p.executing()) {
        double ms = seconds * 1000.0;
        if (!interruptibleWait(p, truncateToInt(ms)) && seconds != 0) p.throwError("Pause interrupted");
    }
    return VornScriptParser::resultDone;
}

} // namespace

int parseInstanceCommand(VornScriptParser& p, int id) {
    switch (id) {
    case cmdAbout: {
        p.storeMeta(ParserInterface::metaDescription, helpAbout);
        t_string name;
        bool named = false;
        if (p.notLineEnd()) {
            p.get_string(name);
            p.storeMeta(ParserInterface::metaName, "moduleName");
            named = true;
        }
        if (p.executing()) {
            if (named)
                p.ki().aboutModule(name.c_str() ? name.c_str() : "");
            else
                p.ki().aboutNote();
        }
        return VornScriptParser::resultDone;
    }
    case cmdReset:
        p.storeMeta(ParserInterface::metaDescription, helpReset);
        if (p.executing()) p.resetInstance();
        return VornScriptParser::resultDone;
    case cmdThreads: {
        p.storeMeta(ParserInterface::metaDescription, helpThreads);
        double count = p.get_double();
        p.storeMeta(ParserInterface::metaName, "threadsCount");
        p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
        setScriptThreads(p, count);
        return VornScriptParser::resultDone;
    }
    case cmdPause:
        return cmdPauseHandler(p);
    case cmdVorn:
        return cmdVornHandler(p);
    case cmdRender:
        p.storeMeta(ParserInterface::metaDescription, "Renders current scene");
        p.parseRender(nullptr, 0, -1);
        return VornScriptParser::resultDone;
    default:
        return 0;
    }
}

void setScriptThreads(VornScriptParser& p, double count) {
    // 0 asks for one thread per processor and counts above the most are clamped, but a negative
    // count (or no number) has no meaning.
    if (p.executing() && !(count > -1.0)) {
        p.throwError("Thread count must not be negative");
        return;
    }
    parseThreads(p, truncateToInt(count));
}

int parseGeneralCommand(VornScriptParser& p, int id) {
    if (int r = parseControlFlowCommand(p, id)) return r;
    if (int r = parseDeclarationCommand(p, id)) return r;
    if (int r = parseScriptFileCommand(p, id)) return r;
    if (int r = parseServiceCommand(p, id)) return r;
    if (int r = parseGroupCommand(p, id)) return r;
    return parseInstanceCommand(p, id);
}
