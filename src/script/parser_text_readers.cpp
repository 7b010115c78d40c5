// Readers of script text: cutting statements from a stream and reading their arguments.
#include "script/parser_text_readers.h"

#include <cstring>
#include <string>

#include "cext/cext_stream.h"
#include "core/terminate_request.h"
#include "platform/marked_text_stream.h"
#include "platform/text_stream.h"
#include "script/script_symbol.h"
#include "script/symbol_name.h"
#include "script/symbols_stack.h"
#include "script/w2_block_scan.h"

namespace {

// Bytes read between two looks at the request to terminate.
constexpr unsigned long lookEvery = 65536;

} // namespace

// ================================================================ ParserQuickText

ParserQuickText::ParserQuickText() : tools(&error) {}

ParserQuickText::~ParserQuickText() {}

bool ParserQuickText::showCode(PGTextStream& stream, const char* from, const char* to) {
    if (from && to && from < to) {
        std::string shown(from, static_cast<size_t>(to - from));
        for (char& c : shown)
            if (ParseToolBox::isBlank(c)) c = ' ';
        stream << shown.c_str();
    }
    return true;
}

int64_t ParserQuickText::getProgramLengthFromHeader(const char* program) {
    return program ? static_cast<int64_t>(std::strlen(program)) + 1 : 0;
}

int ParserQuickText::readLine(cext_stream* stream, ScriptLineBuffer& line) {
    line.text.clear();
    line.lineCount = 0;
    if (!stream) return 0;

    char prev = 0;
    char quote = 0;
    bool blockComment = false, lineComment = false;
    long round = 0, brace = 0;
    long braceAtParen = 0, roundAtBrace = 0;
    bool ended = false;
    // Inside a 2.x block, whose remarks may hold any quote: the block is taken whole, by its rules.
    bool w2Block = false;
    W2BlockScanner w2;

    // A device or an endless stream never ends a statement by itself: the bytes are counted
    // (comments too, which grow nothing but can last for ever) and the request to terminate is
    // looked at between blocks of them.
    unsigned long sinceLook = 0;
    for (;;) {
        if (++sinceLook == lookEvery) {
            sinceLook = 0;
            if (terminate_request::pending()) return readLineInterrupted;
        }
        const int got = stream->get();
        if (got == 0) return readLineNul;
        if (got < 0) break; // end of the stream
        const char c = static_cast<char>(got);
        const bool inComment = blockComment || lineComment;
        if (!inComment) {
            // Two more bytes at most follow for a comment's end ("*/" after a "/").
            if (line.text.getSize() + 3 > statementLimit) return readLineTooLong;
            line.text.append(c);
        }

        if (w2Block) {
            if (w2.closedBy(c)) w2Block = false;
            prev = 0;
            continue;
        }
        if (quote) {
            if (c == quote) {
                quote = 0;
                prev = 0;
                continue;
            }
        } else if (blockComment) {
            // The opener's own "*" counts, so "/*/" is a whole comment.
            if (c == '/' && prev == '*') {
                line.text.append("*/", 2);
                blockComment = false;
                prev = 0;
                continue;
            }
        } else if (lineComment) {
            if (ParseToolBox::isLineEnd(c)) {
                line.text.append('\n');
                lineComment = false;
                prev = 0;
                continue;
            }
        } else {
            bool stop = false;
            switch (c) {
            case ';':
                stop = round == 0 && brace == 0;
                break;
            case '/':
                if (prev == '/') {
                    lineComment = true;
                    prev = 0;
                    continue;
                }
                break;
            case '*':
                if (prev == '/') {
                    blockComment = true;
                    prev = '*';
                    continue;
                }
                break;
            case '"':
            case '\'':
                quote = c;
                break;
            case '(':
                braceAtParen = brace;
                round++;
                break;
            case '{':
                if (endsWithW2(line.text.getData(), line.text.getData() + line.text.getSize() - 1)) {
                    w2Block = true;
                    w2 = W2BlockScanner();
                    prev = 0;
                    continue;
                }
                roundAtBrace = round;
                brace++;
                break;
            case ')':
                if (round > 0 && brace == braceAtParen)
                    round--;
                else
                    stop = true;
                break;
            case '}':
                if (brace > 0 && round == roundAtBrace)
                    brace--;
                else
                    stop = true;
                break;
            default:
                break;
            }
            if (stop) {
                ended = true;
                break;
            }
        }
        prev = c;
    }

    const unsigned long size = line.text.getSize();
    if (size == 0) return 0;
    // Counted over a terminated copy of the text; the terminator is not part of it.
    line.text.append('\0');
    line.lineCount = BasicParseTools::countLines(line.text.getData(), line.text.getData() + size, nullptr);
    line.text.truncate(size);
    return ended ? 1 : 0;
}

bool ParserQuickText::reportErrorAs(PGTextStream& stream, const char* program, const char* scriptName,
                                    int64_t lineOffset) {
    const char* text = error.reportText();
    if (!text) return false; // no error, or the silent one

    stream << pgtsEndLine << "!!! Error";
    if (program && error.checkBounds(program, std::strlen(program))) {
        const char* bounds[2];
        const int lines = BasicParseTools::countLines(program, error.errorPos, bounds);
        if (scriptName && *scriptName) stream << " in '" << scriptName << "'";
        stream << " line " << static_cast<long>(lineOffset + lines + 1) << pgtsEndLine;

        // A long line (generated scripts put megabytes on one) is quoted around the error
        // position only, with "..." where it was cut.
        const char* from = bounds[0];
        const char* to = bounds[1];
        const char* at = error.errorPos < to ? error.errorPos : to;
        if (at - from > quoteBefore) from = at - quoteBefore;
        if (to - from > quoteLength) to = from + quoteLength;
        // Cut on whole UTF-8 characters.
        while (from > bounds[0] && (static_cast<unsigned char>(*from) & 0xC0) == 0x80)
            --from;
        while (to < bounds[1] && (static_cast<unsigned char>(*to) & 0xC0) == 0x80)
            ++to;
        const bool cutBefore = from > bounds[0];
        const bool cutAfter = to < bounds[1];

        // The line is quoted as text for a terminal: a binary file read as a script must not
        // send its bytes (escape sequences among them) to the screen.
        std::string line(from, static_cast<size_t>(to - from));
        for (char& c : line)
            if (ParseToolBox::isBlank(c)) c = ' ';
        std::string source;
        appendShownText(source, line.data(), line.size());
        stream << "!!! " << (cutBefore ? "..." : "") << source.c_str() << (cutAfter ? "..." : "")
               << pgtsEndLine;

        // One marker per character up to the error position: blanks before the
        // token, "^" at it, "_" after it. An error placed after the line (on a
        // following blank) marks up to the line end.
        std::string marker(cutBefore ? "   " : "");
        const char* stop = error.errorPos <= to ? error.errorPos + 1 : to;
        for (const char* p = from; p < stop;) {
            marker += p < error.tokenStart ? ' ' : (p == error.tokenStart ? '^' : '_');
            int step = stream.wCharLengthAt(p);
            p += step > 0 ? step : 1;
        }
        stream << "!!! " << marker.c_str();
    }
    stream << pgtsEndLine << "!!! " << text << pgtsEndLine;
    if (error.hint.length() > 0) stream << "!!! " << error.hint.c_str() << pgtsEndLine;
    return true;
}

bool ParserQuickText::reportError(PGTextStream& stream, const char* program, const char* scriptName,
                                  int64_t lineOffset) {
    return reportErrorAs(stream, program, scriptName, lineOffset);
}

bool ParserQuickText::getSymbolName(SymbolName& name) {
    if (!tools.getSymbolToBuffer(pc, name.name, SymbolName::kSize)) return false;
    // After a declared name the cursor stands at its value.
    tools.skipSeparator(pc, "=");
    tools.skipWsc(pc);
    return true;
}

unsigned long ParserQuickText::getEnum(Tokenizer& tokenizer) {
    return tools.getenum(pc, tokenizer, true);
}

const char* ParserQuickText::getSection(int kind) {
    tools.skipWsc(pc);
    const char* pair = kind == sectionArguments ? "()" : "{}";
    const char* at = *pc;
    if (*at == pair[0]) {
        const char* close = tools.matchBracket(at, pair);
        if (error.ok()) {
            *pc = close + 1;
            if (kind == sectionCode)
                tools.skipSeparator(pc, ";");
            else if (kind == sectionVectors)
                tools.skipSeparator(pc, ",");
        }
        return at + 1;
    }
    if (kind != sectionCode) return nullptr;
    // A code section without braces is the rest of the statement.
    *pc = tools.findLineEnd(at);
    tools.skipSeparator(pc, ";");
    return at;
}

int ParserQuickText::isSection(int kind) {
    tools.skipWsc(pc);
    const char* pair = kind == sectionArguments ? "()" : "{}";
    const char c = **pc;
    if (c == pair[0]) return sectionOpens;
    if (c == pair[1] || c == 0) return sectionCloses;
    return 0;
}

bool ParserQuickText::getLineEnd(bool consume) {
    tools.skipWsc(pc);
    if (**pc != ';') return false;
    if (consume) {
        while (**pc == ';') {
            ++*pc;
            tools.skipWsc(pc);
        }
    }
    return true;
}

void ParserQuickText::gotoLineEnd() {
    const char* p = *pc;
    while (*p && !ParseToolBox::isLineEnd(*p))
        p++;
    *pc = p;
}

bool ParserQuickText::skipStatement(const char* start) {
    // A scan of its own: the error of the statement stays as it was recorded.
    BasicParseTools scan;
    const char* p = start ? start : *pc;
    for (;;) {
        scan.skipWsc(&p);
        const char c = *p;
        if (!c || c == ';' || c == ')' || c == '}') break;
        const char* close = p;
        if (c == '"' || c == '\'')
            close = scan.matchQuote(p, nullptr);
        else if (c == '(' || c == '{')
            close = scan.matchBracket(p, c == '(' ? "()" : "{}");
        if (!*close) {
            p = close;
            break;
        }
        p = close + 1;
        if (c != '{') continue;
        // A braced body ends its statement, unless an "else" part follows.
        const char* next = p;
        scan.skipWsc(&next);
        if (std::strncmp(next, "else", 4) != 0 || ParseToolBox::isNameChar(next[4])) break;
        p = next + 4;
    }
    *pc = p;
    return true;
}

bool ParserQuickText::get(double& out) const {
    // Blanks and comments before the literal do not count as reading it.
    scanner().skipWsc(cursorRef());
    const char* start = *pc;
    out = scanner().getnum(cursorRef());
    if (*pc == start || !error.ok()) {
        out = 0;
        return false;
    }
    return true;
}

bool ParserQuickText::get(Vorn::Vector& out) const {
    return scanner().get(cursorRef(), out);
}

bool ParserQuickText::get(Vorn::Axes& out) const {
    return scanner().get(cursorRef(), out);
}

bool ParserQuickText::get(Vorn::CoordSys& out) const {
    return scanner().get(cursorRef(), out);
}

bool ParserQuickText::get(Parser&, t_string& out) const {
    const char *begin = nullptr, *end = nullptr;
    int pairs = 0;
    const char quote = scanner().extractString(cursorRef(), &begin, &end, &pairs, ",");
    if (!quote || !error.ok() || !begin || !end) {
        out.free();
        return false;
    }
    out.cloneLimitedQuotes(begin, static_cast<int>(end - begin) - pairs, quote);
    return true;
}

// ================================================================ ParserDtQuickTextExt

void ParserDtQuickTextExt::updateGlobalSymbols(SymbolsStack* stack, SymbolBaseHolder*) {
    symbols = stack;
}

ScriptSymbol* ParserQuickText::findSymbolAtCursor(SymbolsStack* symbols) {
    SymbolName name;
    if (!getSymbolName(name) || !symbols) return nullptr;
    return symbols->find(name.get());
}

ScriptSymbol* ParserDtQuickTextExt::getSymbol() {
    return findSymbolAtCursor(symbols);
}

datatype* ParserDtQuickTextExt::getDt() {
    const char* start = *pc;
    const ParseError saved = error;
    if (ScriptSymbol* symbol = getSymbol()) return symbol->core;
    // Not a visible symbol: the literal at the cursor, as if nothing was read.
    *pc = start;
    error = saved;
    return this;
}

// ================================================================ ParserDtExprText

ParserDtExprText::ParserDtExprText(ScriptTokens* tokens, RenderInfoPromptData* renderContext,
                                   prand_ctx* random)
    : parser(&error, nullptr, tokens, renderContext, random) {}

void ParserDtExprText::updateGlobalSymbols(SymbolsStack* stack, SymbolBaseHolder*) {
    symbols = stack;
    parser.symbols = stack;
    parser.setErrorRecord(&error);
}

ScriptSymbol* ParserDtExprText::getSymbol() {
    return findSymbolAtCursor(symbols);
}

datatype* ParserDtExprText::getDt() {
    return parser.parseDt(pc, true);
}

void ParserDtExprText::freeDt() {
    parser.clearStack();
}

bool ParserDtExprText::getTo(t_string& out) {
    datatype* value = getDt();
    const bool ok = value && value->get(parser, out);
    if (!value) out.free();
    freeDt();
    return ok;
}

void ParserDtExprText::setSelf(sl_class_object* object, const char* className) {
    self = object;
    if (object && className)
        selfClassName = className;
    else
        selfClassName.free();
}

bool ParserDtExprText::reportError(PGTextStream& stream, const char* program, const char* scriptName,
                                   int64_t lineOffset) {
    if (!self) return reportErrorAs(stream, program, scriptName, lineOffset);
    t_string shown(selfClassName.c_str());
    shown += "/";
    shown += scriptName ? scriptName : "";
    return reportErrorAs(stream, program, shown.c_str(), lineOffset);
}
