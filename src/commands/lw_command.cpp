// The LightWave bridge command `lw`: loads and reloads LightWave scenes and sets how the instance's
// LightWave scene converts lights, objects and items. Without a LightWave host the host-only
// sub-commands do nothing, or say that there is no host.
#include "commands/lw_command.h"
#include "commands/lw_command_internal.h"

#include <cstdint>
#include <cstdio>

#include "cext/file_path_holder.h"
#include "commands/sett_arguments.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "lightwave/anim_scene_lw.h"
#include "lightwave/object/os_lwo2.h"
#include "platform/text_stream.h"
#include "shapes/adaptive_variance.h"
#include "script/keyword_tables.h"
#include "script/script_tokens.h"

namespace {

// Handles one `lw` statement from keyword to effect. The keyword is read as a number that selects
// a case, and a case reads its arguments before it tests whether to act, so a pass that only
// parses still consumes the same tokens and records the same descriptions. Effects land mostly on
// the instance's LightWave scene, as options, loads or invalidations, while the path mode changes
// the instance's path holder instead. A number without a case here is offered to three parsers
// defined elsewhere, and ends in an error when they all decline it.
constexpr int commandLw = 70;

// The values are one-based positions in the `lw` keyword table, so they must stay in step with its
// order. Numbers missing here, such as 3 or 12, go to the default branch of parseLw. opLast is the
// upper bound of the range check there and has to grow when a higher number is added, or that
// sub-command would be dropped silently.
enum LwOp {
    opAreaLights = 1,
    opSceneLoad = 2,
    opConeToArea = 5,
    opEnvironmentFlags = 6,
    opRaySamples = 9,
    opDirectLoader = 11,
    opIgnoreItemId = 13,
    opIgnoreItemName = 14,
    opPathMode = 15,
    opSelfInstance = 18,
    opOutputTo = 21,
    opSceneReLoad = 28,
    opCommRingEvent = 29,
    opInvalidateScene = 30,
    opItemReload = 34,
    opNonPhyLightsCastsPhotons = 35,
    opSetGlobalHandlers = 36,
    opSceneParse = 37,
    opLast = 37
};

using settings_args::describeArgument;
using settings_args::describeCommand;
using namespace lw_cmd;

// Needs an op from 1 to opLast, since the name is taken from the table at op - 1: op 3 reads entry
// 2. It stays silent while the script is only parsed.
void notAvailable(VornScriptParser& p, int op) {
    if (!p.executing()) return;
    t_string message("Command 'lw ");
    message += __s_lw_cmds[op - 1];
    message += "' is not available in this build";
    p.throwError(message.c_str());
}

void parseLw(VornScriptParser& p) {
    describeCommand(p, "LightWave importer module commands");
    const int op = p.get_enum(p.tokens().s_lw_cmds, "lightWave");
    // A failed keyword or a number outside the range, such as 0 or 38, ends the statement before
    // any argument is read. This also keeps the op - 1 table index in notAvailable from going
    // below zero.
    if (!p.ok() || op < 1 || op > opLast) return;
    winstance& w = p.ki();
    AnimSceneLW* scene = w.ascene();
    // Evaluated at each call, not here, so it sees the parser's state after the arguments have
    // been read. Without a scene the cases that use it do nothing and raise no error.
    auto run = [&]() { return p.executing() && scene; };
    switch (op) {
    case opAreaLights: {
        // Read as a number because it has three meanings: 0 turns area lights off, 1 shows them,
        // and 2 turns on both the show and the unseen option. Any other non-zero value, such as 3,
        // acts like 1.
        const int show = settings_args::readInt(p, "showAreaLights");
        const bool doubleSided = settings_args::readBool(p, "doubleSided");
        const bool lumi = settings_args::readBool(p, "computeWithLumi");
        if (!run()) return;
        setOption(*scene, AnimSceneLW::optionShowAreaLights, show != 0);
        setOption(*scene, AnimSceneLW::optionAreaLightsUnseen, show == 2);
        setOption(*scene, AnimSceneLW::optionDoubleSidedAreaLights, doubleSided);
        setOption(*scene, AnimSceneLW::optionAreaLightsWithLumi, lumi);
        invalidateType(*scene, 1, false);
        return;
    }
    case opSceneLoad: {
        describeCommand(
            p, "Imports LightWave scene. When flags==1, Vorn will load scene and Vorn embeded script in LWSC "
               "file. When flags==0, only LWSC anim item are loaded and embeded script is ignored");
        t_string file;
        readText(p, file, "filename");
        const int flags = settings_args::readOptionalInt(p, "flags", 1);
        if (!run()) return;
        const int result = scene->loadLwsc(file.c_str(), flags);
        // Results of 1 and above count as success; 0 and negative values are failures, of which -3
        // alone means an old file version.
        if (result >= 1) return;
        // A chunk that failed was named above with how it ended, and its failure is no I/O error:
        // the statement says only that the load failed.
        if (scene->loadEndedInChunk) {
            p.throwError("Scene load error");
            return;
        }
        // The file itself could not be loaded (missing, unreadable, no scene, an old version).
        w.out() << (result == -3 ? "!!! This is an old version of LWSC file. Cannot load."
                                 : "!!! Scene load error")
                << pgtsEndLine;
        if (result == -3) scene->sayRefusedVersion();
        p.throwError(ParseError::IOError);
        return;
    }
    case opConeToArea: {
        const bool on = settings_args::readBool(p, "state");
        if (!run()) return;
        setOption(*scene, AnimSceneLW::optionConeToArea, on);
        invalidateType(*scene, 1, true);
        return;
    }
    case opEnvironmentFlags:
    case opRaySamples: {
        const bool samples = op == opRaySamples;
        const int value = settings_args::readInt(p, samples ? "samples" : "flags");
        if (!samples) {
            // The reference shows the flags given as their default.
            char shown[16];
            // The longest int, -2147483648, takes 11 characters and a terminator, so 16 bytes
            // always hold it.
            std::snprintf(shown, sizeof shown, "%d", value);
            p.storeMeta(ParserInterface::metaDefault, shown);
        }
        // Blurred reflections of no rays are black.
        if (samples && !p.checkCountIn(value, "raySamples", 1, AdaptiveVarianceInfo::countLimit)) return;
        if (!run()) return;
        oslwo_config* config = scene->osLwoConfig();
        (samples ? config->raySamples : config->environmentFlags) = value;
        // Set for either field, even when the new value equals the old one.
        config->changed = 1;
        return;
    }
    case opDirectLoader: {
        const bool on = settings_args::readBool(p, nullptr);
        if (run()) setOption(*scene, AnimSceneLW::optionDirectLoader, on);
        return;
    }
    case opIgnoreItemId: {
        const uint32_t id = readItemId(p, "id");
        if (!run()) return;
        // An id that matches no item is passed over without an error.
        if (AnimLwItem* item = scene->find_object(id)) item->setActiveItem(false);
        return;
    }
    case opIgnoreItemName: {
        // The item of exactly that name is left out; an unknown name is no error.
        t_string name;
        readText(p, name, "name");
        if (!run()) return;
        if (AnimObject* item = scene->findObject(name.c_str())) item->setActiveItem(false);
        return;
    }
    case opPathMode: {
        const bool on = settings_args::readBool(p, "state");
        // Tests only for execution, not for a scene, because the path holder belongs to the
        // instance and can be set without one.
        if (!p.executing()) return;
        // Only the LightWave bit is set or cleared; the other path flags keep their state.
        if (FilePathHolder* paths = w.paths())
            paths->flags = on ? (paths->flags | FilePathHolder::flagLightWave)
                              : (paths->flags & ~FilePathHolder::flagLightWave);
        return;
    }
    case opSelfInstance: {
        const int mode = settings_args::readInt(p, nullptr);
        if (run()) scene->selfInstanceMask = mode;
        return;
    }
    case opOutputTo:
        describeCommand(p, "Controls passing rendered image to LW");
        // Only a scene linked with a LightWave host passes its picture on.
        settings_args::readBool(p, "lwOutput");
        return;
    case opSceneReLoad: {
        describeCommand(p, "Imports LW scene from Layout");
        const bool force = readOptionalBool(p, "force");
        // The reload is attempted only when run() holds, and its failure prints a warning without
        // raising a script error.
        if (run() && !scene->reload(force)) w.out() << "**! Scene reload failed" << pgtsEndLine;
        return;
    }
    case opCommRingEvent: {
        describeCommand(p, "Puts a message to LW commring event (Vorn plugin only)");
        settings_args::readInt(p, "dest");
        settings_args::readInt(p, "value");
        settings_args::readFloat(p, "param");
        // The text is optional, so it is read only if something is left on the line.
        if (p.notLineEnd()) {
            t_string text;
            readText(p, text, "stringParam");
        }
        if (run()) w.out() << "**! Not connected with LW" << pgtsEndLine;
        return;
    }
    case opInvalidateScene:
        describeCommand(
            p, "Invalidates anim scene object list and forces scene reload on next anim scene update");
        if (run()) scene->invalidateScene();
        return;
    case opItemReload:
        // Only a LightWave host reloads items.
        readItemId(p, "itemId");
        // Both arguments are read and discarded, so that the statement is still consumed in full.
        readOptionalBool(p, "reset");
        return;
    case opNonPhyLightsCastsPhotons: {
        const bool on = settings_args::readBool(p, "state");
        if (run()) setOption(*scene, AnimSceneLW::optionNonPhysicalPhotons, on);
        return;
    }
    case opSetGlobalHandlers: {
        const int mask = settings_args::readInt(p, "mask");
        if (run()) scene->setLwGlobalObjectHandlers(mask);
        return;
    }
    case opSceneParse: {
        describeCommand(p, "Executes LightWave Layout command");
        t_string command;
        readText(p, command, "cmd");
        if (run()) scene->parseLwscCommand(command.c_str());
        return;
    }
    default:
        // The camera, tone-mapping and item sub-commands have their own files.
        if (parseLwCameraOp(p, op) || parseLwToneOp(p, op) || parseLwItemOp(p, op)) return;
        // Reached only after all three parsers have declined; the first one that accepts the op
        // stops the chain.
        notAvailable(p, op);
        return;
    }
}

} // namespace

int parseLwCommand(VornScriptParser& p, int id) {
    // Zero tells the caller that the id belongs to another command, and the parser has not been
    // touched by then.
    if (id != commandLw) return 0;
    parseLw(p);
    return VornScriptParser::resultDone;
}
