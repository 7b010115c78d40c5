// Control flow: comments, echo, the ends of a script, conditional blocks, loops and stop.
#include "core/t_string.h"
#include "commands/general_commands.h"
#include "instance/vorn_script_parser.h"
#include "platform/text_stream.h"
#include "script/parse_tools.h"
#include "script/script_tokens.h"
#include "script/symbol_table.h"
#include "script/symbols_stack.h"
#include "script/command_numbers.h"

namespace {

const char* const helpRem = "Adds a comment to script. You can also use C++ style (// sometext) and C style "
                            "(/* sometext */) comments "
                            "inside scripts";
const char* const helpEnd = "Ends parsing current script file (also exits interactive mode)\nsee:\nstop";
const char* const helpEcho = "Evaluates expression and displays its value";
const char* const helpIf =
    "Executes 'code' if 'condition' is true. Optional 'else' and 'else if' blocks can follow 'if' block.";
const char* const helpStop =
    "Interrupts parsing of script, with every block and loop around it. Used in an included file it ends "
    "that file only, as 'exit' does: the caller goes on with its next statement\nsee:\nexit\ninclude";
const char* const helpFor = "For loop. Classic syntax\nexample:\nfor (var a=0; a<10 ; a++) echo 'a='+a;";
const char* const helpWhile = "Executes 'code' as long as 'condition' is true";

// True when the keyword of the table (id 1) stands at the cursor, which then moves past it;
// otherwise the cursor stays where it was.
bool takeKeyword(VornScriptParser& p, Tokenizer& table) {
    if (!p.ok()) return false;
    const char* at = p.source->cursor();
    if (p.source->getEnum(table) == 1 && p.ok()) return true;
    p.source->setCursor(at);
    return false;
}

// The code block that follows (braced, or the rest of the statement); null with an error when
// none follows.
const char* codeBlock(VornScriptParser& p) {
    const char* block = p.source->getSection(ParserInterface::sectionCode);
    if (!block && p.execute) p.throwError("Code section expected");
    return block;
}

// A user interrupt between loop runs (a loop whose body runs no statement would otherwise never
// look at it).
bool loopInterrupted(VornScriptParser& p) {
    return p.executing() && p.pout().interrupted();
}

int cmdIfHandler(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, helpIf);
    double condition = p.get_double();
    p.storeMeta(ParserInterface::metaName, "condition");
    p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_bool);
    const char* block = codeBlock(p);
    const char* blockEnd = p.source->cursor();
    if (p.ok() && condition != 0 && p.execute && p.reParseScene(block, "<if> block", blockEnd) == 3)
        return VornScriptParser::resultInterrupted;
    // A return in the branch leaves the body at once: no further else-if condition is evaluated.
    if (!p.execute || p.returning()) return VornScriptParser::resultBlock;

    if (!takeKeyword(p, p.tokens().s_if_postfix)) return VornScriptParser::resultBlock;
    // A branch is pending as long as no condition so far was true.
    bool pending = condition == 0;
    while (p.ok()) {
        bool elseIf = takeKeyword(p, p.tokens().s_else_postfix);
        bool mayRun = true;
        if (elseIf) {
            // Every else-if condition is evaluated, also after an earlier branch ran.
            double elseCondition = p.get_double();
            p.storeMeta(ParserInterface::metaName, "elseCondition");
            p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_bool);
            mayRun = p.executing() && elseCondition != 0;
        }
        block = codeBlock(p);
        blockEnd = p.source->cursor();
        if (p.ok() && pending && mayRun && p.execute) {
            pending = false;
            if (p.reParseScene(block, elseIf ? "<else if> block" : "<else> block", blockEnd) == 3)
                return VornScriptParser::resultInterrupted;
            if (p.returning()) break;
        }
        if (!elseIf) break;
        if (!takeKeyword(p, p.tokens().s_if_postfix)) break;
    }
    return VornScriptParser::resultBlock;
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
        // Every run parses the braced body as a section from its "{": its closing brace, found
        // above, is remembered for the loop instead of searched for again (the previous loop's
        // is given back when this one ends).
        const bool braced = body && body > bodyStart && body[-1] == '{';
        const VornScriptParser::KnownSection outer =
            p.rememberSection(braced ? body - 1 : nullptr, body, loopEnd);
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
        // A statement of the loop that stopped at a user interrupt makes the loop's status one.
        status = p.postReParse(start, "<for> block", status);
        p.restoreSection(outer);
    }
    p.source->setCursor(loopEnd);
    // Interrupted by the user: the enclosing script stops as after an interrupted section.
    return status == 3 ? VornScriptParser::resultInterrupted : VornScriptParser::resultBlock;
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
    return status == 3 ? VornScriptParser::resultInterrupted : VornScriptParser::resultBlock;
}

} // namespace

int parseControlFlowCommand(VornScriptParser& p, int id) {
    switch (id) {
    case cmdRem:
        p.storeMeta(ParserInterface::metaDescription, helpRem);
        return VornScriptParser::resultSkipLine;
    case cmdEnd:
    case cmdExit:
        p.storeMeta(ParserInterface::metaDescription, helpEnd);
        return VornScriptParser::resultEnd;
    case cmdEcho: {
        p.storeMeta(ParserInterface::metaDescription, helpEcho);
        t_string text;
        if (p.notLineEnd()) p.get_stringable(text);
        if (p.executing()) p.pout() << text.c_str() << pgtsEndLine;
        return VornScriptParser::resultDone;
    }
    case cmdIf:
        return cmdIfHandler(p);
    case cmdStop:
        p.storeMeta(ParserInterface::metaDescription, helpStop);
        // Never printed: it ends this script with every enclosing section of the parser.
        if (p.executing()) p.throwError(ParseError::SilentError);
        return VornScriptParser::resultDone;
    case cmdFor:
        return cmdForHandler(p);
    case cmdWhile:
        return cmdWhileHandler(p);
    default:
        return 0;
    }
}
