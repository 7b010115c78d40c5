// The third command group's general commands: the instance reset, the thread count, deleting all
// symbols, the loops, including script files and pausing.
#include <chrono>
#include <climits>
#include <cmath>

#include "core/t_string.h"
#include "instance/commands_general.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "platform/text_stream.h"
#include "script/parse_tools.h"
#include "script/symbol_table.h"
#include "script/symbols_stack.h"

namespace {

enum Command {
    cmdReset = 64,
    cmdThreads = 65,
    cmdSymbolsDelete = 71,
    cmdFor = 91,
    cmdInclude = 92,
    cmdPause = 94,
    cmdWhile = 95
};

const char* const helpReset = "Resets scene, symbols and settings";
const char* const helpThreads =
    "Sets number of threads used for rendering.\nIf threads_count==0, Vorn will set number of threads equal "
    "to system CPUs count\nWARNING !!! This command clears current scene";
const char* const helpSymbolsDelete = "Deletes all script symbols";
const char* const helpFor = "For loop. Classic syntax\nexample:\nfor (var a=0; a<10 ; a++) echo 'a='+a;";
const char* const helpInclude = "Executes Vorn script file given by 'filename'";
const char* const helpWhile = "Executes 'code' as long as 'condition' is true";

int truncateToInt(double d) {
    if (std::isnan(d)) return 0;
    if (d <= static_cast<double>(INT_MIN)) return INT_MIN;
    if (d >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(d);
}

// A user interrupt between loop runs (a loop whose body runs no statement would otherwise never
// look at it).
bool loopInterrupted(VornScriptParser& p) {
    return p.executing() && p.pout().interrupted();
}

// Sets the thread count, follows the rebuilt thread-dependent parts and reports the count in use.
void parseThreads(VornScriptParser& p, int count) {
    if (!p.executing()) return;
    p.ki().setThreadsCount(count);
    p.updateCurrentObjectHolderSymbols();
    p.pout() << "*** Threads : " << p.ki().threadsCount() << pgtsEndLine;
}

int cmdForHandler(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, helpFor);
    const char* start = p.source->cursor();
    const char* head = p.source->getSection(ParserInterface::sectionArguments);
    const char* bodyStart = p.source->cursor();
    const char* body = p.source->getSection(ParserInterface::sectionCode);
    const char* loopEnd = p.source->cursor();
    if ((!head || !body) && p.execute) p.throwError(head ? "Code section expected" : "Loop head expected");
    if (!p.executing()) return VornScriptParser::resultBlock;

    // The head holds exactly three parts: the first two end with ";", the step with the closing
    // parenthesis. A head with fewer or more parts is an error, not a loop with a part missing.
    {
        BasicParseTools tools;
        const char* close = tools.matchBracket(head - 1, "()");
        const char* firstEnd = tools.findLineEnd(head);
        const char* secondEnd = *firstEnd == ';' ? tools.findLineEnd(firstEnd + 1) : firstEnd;
        const char* thirdEnd = *secondEnd == ';' ? tools.findLineEnd(secondEnd + 1) : secondEnd;
        if (*firstEnd != ';' || *secondEnd != ';' || thirdEnd != close) {
            p.source->setCursor(loopEnd);
            p.source->throwError(nullptr, ParseError::UnexpectedCharacter, thirdEnd);
            return VornScriptParser::resultBlock;
        }
    }

    // The three parts of the head, each ended by its ";" (the step by the closing parenthesis).
    p.source->setCursor(head);
    const char* init = p.source->getSection(ParserInterface::sectionCode);
    const char* initEnd = p.source->cursor();
    const char* condition = p.source->getSection(ParserInterface::sectionCode);
    const char* step = p.source->getSection(ParserInterface::sectionCode);
    const char* stepEnd = p.source->cursor();
    int status = 1;
    if (p.ok() && init && condition && step) {
        // The loop's own scope: variables of the head live as long as the loop.
        symbol_stack_nested scope(p.symbh(), new SymbolHolder(SymbolBaseHolder::kindLocal), true);
        p.source->setCursor(init);
        status = p.parseScene(initEnd);
        // A return (in the head or the body) leaves the loop before any further condition.
        while (status == 0 && !p.returning()) {
            p.source->setCursor(condition);
            double value = p.get_double();
            p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_bool);
            if (!p.ok()) {
                status = 1;
                break;
            }
            if (value == 0) break;
            p.source->setCursor(bodyStart);
            status = p.parseScene(loopEnd);
            if (status != 0 || p.returning()) break;
            if (loopInterrupted(p)) {
                status = 3;
                break;
            }
            p.source->setCursor(step);
            status = p.parseScene(stepEnd);
        }
        p.postReParse(start, "<for> block", status);
    }
    p.source->setCursor(loopEnd);
    // Interrupted by the user: the enclosing script stops as after an interrupted section.
    return status == 3 ? VornScriptParser::resultNested : VornScriptParser::resultBlock;
}

int cmdWhileHandler(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, helpWhile);
    const char* conditionAt = p.source->cursor();
    p.get_double();
    p.storeMeta(ParserInterface::metaName, "condition");
    p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_bool);
    const char* body = p.source->getSection(ParserInterface::sectionCode);
    const char* end = p.source->cursor();
    if (!body && p.execute) p.throwError("Code section expected");
    int status = 0;
    if (p.executing()) {
        // The condition is read again before every run, the first included.
        for (;;) {
            p.source->setCursor(conditionAt);
            double value = p.get_double();
            if (!p.ok() || value == 0) break;
            status = p.reParseScene(body, "<while> block", end);
            if (status != 0 || p.returning()) break;
            if (loopInterrupted(p)) {
                status = p.postReParse(body, "<while> block", 3);
                break;
            }
        }
    }
    p.source->setCursor(end);
    // Interrupted by the user: the enclosing script stops as after an interrupted section.
    return status == 3 ? VornScriptParser::resultNested : VornScriptParser::resultBlock;
}

int cmdIncludeHandler(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, helpInclude);
    t_string name;
    p.get_string(name);
    p.storeMeta(ParserInterface::metaName, "filename");
    if (!p.executing()) return VornScriptParser::resultDone;
    int& depth = scriptNestingDepth();
    if (depth >= maxIncludeDepth) {
        // A file that includes itself, directly or through others.
        t_string message("Included files nested deeper than ");
        t_string limit;
        limit.uint_init(static_cast<uint64_t>(maxIncludeDepth));
        message += limit.c_str();
        message += " levels";
        p.throwError(message.c_str());
        return VornScriptParser::resultDone;
    }
    ++depth;
    int result = p.ki().parseScene(name.c_str() ? name.c_str() : "");
    --depth;
    // "stop" in the file stops the including script as well, silently (unlike "exit").
    if (result == 2) {
        p.throwError(ParseError::SilentError);
        return VornScriptParser::resultDone;
    }
    // The file could not be opened, reported its error or was interrupted: the including script
    // stops too.
    return result != 0 ? VornScriptParser::resultNested : VornScriptParser::resultDone;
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

int& scriptNestingDepth() {
    thread_local int depth = 0;
    return depth;
}

int parseGeneralCommand3(VornScriptParser& p, int id) {
    switch (id) {
    case cmdReset:
        p.storeMeta(ParserInterface::metaDescription, helpReset);
        if (p.executing()) p.resetInstance();
        return VornScriptParser::resultDone;
    case cmdThreads: {
        p.storeMeta(ParserInterface::metaDescription, helpThreads);
        double count = p.get_double();
        p.storeMeta(ParserInterface::metaName, "threadsCount");
        p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
        parseThreads(p, truncateToInt(count));
        return VornScriptParser::resultDone;
    }
    case cmdSymbolsDelete:
        p.storeMeta(ParserInterface::metaDescription, helpSymbolsDelete);
        if (p.executing()) p.clear_symbols();
        return VornScriptParser::resultDone;
    case cmdFor:
        return cmdForHandler(p);
    case cmdInclude:
        return cmdIncludeHandler(p);
    case cmdPause:
        return cmdPauseHandler(p);
    case cmdWhile:
        return cmdWhileHandler(p);
    default:
        return 0;
    }
}
