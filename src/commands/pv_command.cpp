// The previewer command: it gives the current view a preview mode or takes it away, and starts,
// pauses, stops and waits for the scene's previewer. Every handler reads all of its arguments in
// every mode (the command reference runs them too) and acts only when the statement is still
// good and the parser executes.
#include "commands/pv_command.h"

#include "instance/scene_content_parsers.h"
#include "commands/sett_arguments.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "lightwave/anim_scene_lw.h"
#include "platform/text_stream.h"
#include "render/pv_rasterize.h"
#include "render/pv_raycast.h"
#include "render/pv_raytrace.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "script/keyword_tables.h"
#include "script/script_tokens.h"
#include "script/w2_block_scan.h"
#include "script/command_numbers.h"

using namespace settings_args;

namespace {

// Parses the `pv` statement and the `cmdW2` script block and carries both out.
// parsePreviewerCommand picks the path by command number; for `pv`, parsePreviewer turns the next
// keyword into one of these values and switches on it, so the numbers must agree with the
// s_previewer_cmds table. The handlers share the scene's Previewer, with its flags and delay, and
// the preview mode of the current view, which setMode replaces. Arguments are read first, then
// executing() is tested, then state is changed; some handlers notify the previewers between the
// first two steps. Block scripts go to parseVorn2x, which finds the text range and hands it to an
// interpreter kept in w2_.
enum PreviewerCommand {
    pvStart = 1,
    pvStop = 2,
    pvSetAutoRestart = 3,
    pvPause = 4,
    pvWaitLevel = 5,
    pvSetDelay = 6,
    pvNone = 7,
    pvRaytrace = 8,
    pvRasterize = 9,
    pvSetWeight = 10,
    pvRender = 11,
    pvRestart = 12,
    pvFlayer = 13,
    pvIterativeWaitLevel = 14,
    pvOn = 15,
    pvRaycast = 16,
    pvSetAnimMode = 17,
    pvPauseSignal = 18
};

// The notify modes of the script's notifications.
enum { pause = 0, stop = 1 };

const char* const helpWaitLevel =
    "Waits until previewer reaches given level of preview accuracy or given time limit";

void help(VornScriptParser& p, const char* text) {
    p.storeMeta(ParserInterface::metaDescription, text);
}

// A number recorded with its name and, in the reference, the value read as its default.
double readNumber(VornScriptParser& p, const char* name) {
    double v = p.get_double();
    p.storeMeta(ParserInterface::metaName, name);
    return v;
}

// Outside a reference run this returns before any text is built, so callers can pass the value
// they have just read without a test of their own.
void describeDefault(VornScriptParser& p, double value) {
    if (!p.prototyper()) return;
    t_string text;
    text += value;
    p.storeMeta(ParserInterface::metaDefault, text.c_str());
}

// Optional flags ("int", default 0 unless given).
int readOptionalFlags(VornScriptParser& p, int fallback) {
    // At the end of the statement nothing is read and the caller's fallback stands: 0 for
    // rasterize, 1 for raycast.
    return p.notLineEnd() ? readInt(p, "flags") : fallback;
}

// An on/off argument ("state", "bool") that sets or clears a flag of the previewer.
void readFlagState(VornScriptParser& p, Previewer& pv, uint32_t flag) {
    // The state is read before the executing() test so that the argument is consumed and recorded
    // in the other modes too.
    bool on = readBool(p, "state");
    if (!p.executing()) return;
    // The change is one atomic step on a single flag, so the other bits keep their values: `pv
    // setAutoRestart 0` leaves flagAnimation as it was.
    if (on)
        pv.flags.fetch_or(flag);
    else
        pv.flags.fetch_and(~flag);
}

// This prints a message and raises no script error, so the statement still counts as successful.
void failedToStart(VornScriptParser& p) {
    p.pout() << "**! Failed to create previewer thread" << pgtsEndLine;
}

// The current view gets the mode (null: none); the previewer is stopped first, with bit 4 for
// the view.
void setMode(VornScriptParser& p, PvMode* mode) {
    // The notification goes out before executing() is tested, and before the mode is replaced, so
    // that the threads are not working with the old mode during the change.
    p.currentPreviewerNotify(4, stop);
    // Callers allocate the mode while executing() holds. If it no longer holds after the
    // notification, setPreviewer is not reached and the mode must be freed here; deleting null is
    // harmless.
    if (!p.executing()) {
        delete mode;
        return;
    }
    // The pointer is handed over here and must not be deleted or used by the caller afterwards.
    p.sc().setPreviewer(p.view(), mode);
}

// The level and optional time of the wait commands: a condition on the current view's mode.
struct WaitArguments {
    int level = 0;
    uint32_t milliseconds = 0;
};
// Reads the level and, if the statement goes on, a time in seconds. Without a time the
// milliseconds stay 0.
WaitArguments readWait(VornScriptParser& p) {
    WaitArguments a;
    a.level = readInt(p, "level");
    double seconds = 0.0;
    if (p.notLineEnd()) {
        seconds = readNumber(p, "seconds");
        describeDefault(p, seconds);
    }
    // Fractions of a millisecond are dropped and negative times become 0 before the cast to
    // unsigned: 2.5 seconds gives 2500, 0.0004 gives 0 and -1 gives 0 instead of a huge wait.
    int ms = truncateToInt(seconds * 1000.0);
    a.milliseconds = ms > 0 ? static_cast<uint32_t>(ms) : 0u;
    return a;
}

} // namespace

// The three numbers are optional from the right: the speed is looked for after the flags, and the
// sensitivity after the speed. A plain `pv flayer` passes three zeros on to the view.
void VornScriptParser::parseFlayer(int mode) {
    (void)mode;
    int flags = 0;
    double speed = 0.0, sensitivity = 0.0;
    if (notLineEnd()) {
        flags = readInt(*this, "flags");
        describeDefault(*this, flags);
        if (notLineEnd()) {
            speed = readNumber(*this, "flySpeed");
            describeDefault(*this, speed);
            if (notLineEnd()) {
                sensitivity = readNumber(*this, "mouseSensitivity");
                describeDefault(*this, sensitivity);
            }
        }
    }
    // A number that could not be read has already spoiled the statement here, so `pv flayer 0, x`
    // ends without a flight.
    if (!executing()) return;
    if (!view()->flayer(flags, static_cast<float>(speed), static_cast<float>(sensitivity)))
        pout() << "**! Flayer failed to start" << pgtsEndLine;
}

void VornScriptParser::parsePreviewer() {
    int id = get_enum(tokens().s_previewer_cmds);
    // The reference is taken in non-executing runs as well, so a handler must test executing()
    // before it changes the previewer through it.
    Previewer& pv = sc().previewer();
    switch (id) {
    case pvStart:
        help(*this,
             "(Re)starts previewer that was stopped or paused (what happends automatically when scene is "
             "modified).\nBefore previewer can start, its type must be determined.");
        if (executing() && !pv.start(nullptr)) failedToStart(*this);
        break;
    case pvStop:
        help(*this, "Stops (turns off) previewer thread(s)");
        // This stop also holds: a later `pv restart` leaves the previewer stopped, and `pv start`
        // is needed to run it again. After `pv pause`, by contrast, `pv restart` is enough.
        if (executing()) pv.sceneNotify(0, Previewer::notifyStopAndHold, nullptr);
        break;
    case pvSetAutoRestart:
        help(*this, "Controls autorestart flag (if previewer should be restarted when main thread is idle)");
        readFlagState(*this, pv, Previewer::flagAutoRestart);
        break;
    case pvPause:
        help(*this,
             "Sends pause signal and waits until all previewer threads are paused.\nsee:\npv pauseSignal");
        if (executing()) pv.sceneNotify(0, Previewer::notifyPause, nullptr);
        break;
    case pvWaitLevel:
    case pvIterativeWaitLevel: {
        if (id == pvIterativeWaitLevel)
            help(*this,
                 "Starts previewer on main thread and waits until it reaches given accuracy or time limit");
        help(*this, helpWaitLevel);
        WaitArguments a = readWait(*this);
        if (!executing()) break;
        // The condition lives on the stack of this case, so whichever call below receives its
        // address must be done with it when it returns.
        Previewer::InterruptLevelTimeCondition until(view()->previewMode(), a.level, a.milliseconds, sc());
        // waitLevel leaves the preview threads paused once the condition is met, while
        // iterativeWaitLevel does the work in the calling thread and needs no running previewer.
        if (id == pvWaitLevel)
            pv.sceneNotify(0, Previewer::notifyPause, &until);
        else
            pv.iterative(&until, 1);
        break;
    }
    case pvSetDelay: {
        help(*this, "Sets preview refresh delay in seconds.");
        double delay = readNumber(*this, "delay");
        previewersNotify(16, pause);
        // The delay is kept in whole milliseconds, with the fraction cut off: 0.25 gives 250 and
        // 0.0015 gives 1.
        if (executing())
            pv.refreshDelay = truncateToInt(static_cast<double>(static_cast<float>(delay) * 1000.0f));
        break;
    }
    case pvNone:
        help(*this, "Turns off previewer for current view");
        setMode(*this, nullptr);
        break;
    case pvRaytrace: {
        help(*this, "Sets previewer type for current view to 'raytrace'; it shows once the previewer starts "
                    "('pv start', or the automatic restart after a scene change)");
        int flags = 0, maxPixelSize = 0;
        // Both numbers or none.
        if (notLineEnd()) {
            // A lone first number makes the second read fail, which spoils the statement.
            flags = readInt(*this, "flags");
            maxPixelSize = readInt(*this, "maxPixelSize");
        }
        // Leaving before setMode keeps a failed statement from stopping the previewer, and the
        // view keeps its present mode.
        if (!ok()) break;
        // The mode is allocated just for a real run. In the other modes null goes through setMode,
        // which returns before it could clear the view's mode.
        setMode(*this, executing() ? new PvRaytrace(static_cast<uint32_t>(flags), maxPixelSize) : nullptr);
        break;
    }
    case pvRasterize: {
        help(*this, "Sets previewer type for current view to 'rasterize'; it shows once the previewer starts "
                    "('pv start', or the automatic restart after a scene change)");
        int flags = readOptionalFlags(*this, 0);
        if (!ok()) break;
        setMode(*this, executing() ? new PvRasterize(static_cast<uint32_t>(flags)) : nullptr);
        break;
    }
    case pvRaycast: {
        help(*this, "Sets previewer type for current view to 'raycast'; it shows once the previewer starts "
                    "('pv start', or the automatic restart after a scene change)");
        // The fallback differs from rasterize: a plain `pv raycast` sets flags to 1, and `pv
        // raycast 0` is needed to clear them.
        int flags = readOptionalFlags(*this, 1);
        if (!ok()) break;
        setMode(*this, executing() ? new PvRayCast(static_cast<uint32_t>(flags)) : nullptr);
        break;
    }
    case pvSetWeight: {
        help(*this,
             "Sets current view previewer weight. Heavy views takes more CPU power and renders faster then "
             "low weight view.\nDefault weight is 1");
        double weight = readNumber(*this, "weight");
        if (!executing()) break;
        // The weight is a field of the mode, so on a view without a mode the command does nothing
        // and reports no error.
        if (PvMode* mode = view()->previewMode()) mode->weight = static_cast<float>(weight);
        break;
    }
    case pvRender:
        help(*this, "Starts rendering on previewer thread.");
        // Both stops come before the render is set up, since it will run on the previewer's own
        // thread.
        previewersNotify(17, stop);
        currentPreviewerNotify(4, stop);
        if (!executing()) break;
        closeHolder();
        if (AnimSceneLW* lightWave = ki().ascene()) lightWave->sayLeftOutOfRender(pout());
        // The call does not wait for the picture: the script goes on while the render runs, and a
        // following render command interrupts it.
        view()->renderAsynchronous(nullptr);
        break;
    case pvRestart:
        help(*this,
             "(Re)starts previewer if auto restart flag is set. This action is taken by default after each "
             "command call in interactive mode.");
        if (executing()) pv.autoRestartNow();
        break;
    case pvFlayer:
        help(*this, "Starts scene fly mode in current view.");
        parseFlayer(0);
        break;
    case pvOn:
        help(*this, "Sets default preview mode for current view, starts previewer and turns on autorestart");
        currentPreviewerNotify(4, stop);
        if (!executing()) break;
        pv.flags.fetch_or(Previewer::flagAutoRestart);
        // A mode must exist before start() is called. One already chosen is kept; otherwise the
        // view gets the same mode as a plain `pv raytrace`. If the start fails, the mode and the
        // autorestart flag stay set.
        if (!view()->previewMode()) sc().setPreviewer(view(), new PvRaytrace(0, 0));
        if (!pv.start(nullptr)) failedToStart(*this);
        break;
    case pvSetAnimMode:
        help(*this, "Sets anim mode on/off. In anim mode, previewer updates anim scene on each restart");
        readFlagState(*this, pv, Previewer::flagAnimation);
        break;
    case pvPauseSignal:
        help(*this,
             "Sends 'pause' signal to previewing threads, but does not wait until they are paused. If your "
             "code has something sensible to do between signaling previewer pause and modifing scene, use "
             "this command to improve previewing responsiveness and saving computing power.");
        if (executing()) pv.pauseSignalSendButDontWait();
        break;
    default:
        break;
    }
}

// Finds the block, moves the source past it, and then goes back to run it. Both ways of finding it
// leave `block` at the start of the text and `end` where reading resumes.
void VornScriptParser::parseVorn2x() {
    // The block's end by the 2.x rules (its remarks may hold any quote). Any other form (a block
    // without braces, one left open) is the current language's section.
    const char* block = nullptr;
    const char* end = nullptr;
    if (getPifcMode() != modeBinary && !prototyper() &&
        source->isSection(ParserInterface::sectionCode) == ParserInterface::sectionOpens) {
        const char* open = source->cursor();
        if (const char* close = w2BlockClose(open)) {
            // For a text `{ab}` with the opening brace at offset 0, the close is at 3, so the
            // block starts at 1 and the cursor moves to 4, where getLineEnd looks for the
            // statement's end.
            block = open + 1;
            source->setCursor(close + 1);
            source->getLineEnd(true);
            end = source->cursor();
        }
    }
    if (!block) {
        block = source->getSection(ParserInterface::sectionCode);
        end = source->cursor();
    }
    if (!block) {
        if (execute) throwError("Code section expected");
        return;
    }
    // The cursor is already past the block, so a run that does not execute simply skips it.
    if (!executing()) return;
    // The 2.x words are read from the text itself: a compiled script has none.
    if (getPifcMode() == modeBinary) {
        throwError("Vorn 2.x blocks need a script text");
        return;
    }
    // The interpreter is created at the first executed block and reused by later ones. If creation
    // fails, w2_ stays null and the next block tries again.
    if (!w2_) {
        SceneContentParsers* cp = sceneContentParsers();
        w2_ = cp ? cp->newW2Interpreter(*this) : nullptr;
        if (!w2_) {
            commandNotAvailable(cmdW2);
            return;
        }
    }
    source->setCursor(block);
    w2_->parsescene(end);
    // Wherever the interpreter stopped reading, the outer parser must resume after the block, or
    // it would read leftover 2.x text as its own statements.
    source->setCursor(end);
}

// A result of 0 means the number belongs to another command, and nothing has been read or recorded
// then.
int parsePreviewerCommand(VornScriptParser& p, int id) {
    if (id == cmdW2) {
        help(p, "Executes Vorn 2.x script block");
        if (p.executing()) {
            p.previewersNotify(17, 0);
            ObjectHolder* group = p.currentHolder();
            // An attached group is refused before the block is read, so none of its statements
            // run.
            if (group && group->attached()) {
                p.throwError("Group is attached to object set");
                return VornScriptParser::resultDone;
            }
        }
        p.parseVorn2x();
        return VornScriptParser::resultBlock;
    }
    if (id != cmdPv) return 0;
    help(p, "Controls previewer behaviour");
    p.parsePreviewer();
    return VornScriptParser::resultDone;
}
