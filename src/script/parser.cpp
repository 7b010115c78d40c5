// The expression parser: evaluating expressions by splitting text at its weakest operator.
#include "script/parser.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/number_text.h"
#include "core/terminate_request.h"
#include "core/use_counted.h"
#include "script/dt_geometry.h"
#include "script/nesting_budget.h"
#include "script/script_symbol.h"
#include "script/script_tokens.h"
#include "script/symbol_name.h"
#include "script/symbols_stack.h"

const char* const Parser::depthMessage = "Expression nested too deeply";

// Codes 50 to 69.
const int Parser::dualOpPri[20] = {32767, -20, 100, 0,  0,  10, 10, 20, 30, 30,
                                   30,    30,  30,  30, 40, 10, 10, 10, 5,  -10};
const int Parser::dualOpLen[20] = {0, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1};
// Codes 42 to 49.
const int Parser::singleOpLen[8] = {0, 1, 1, 1, 2, 2, 1, 0};

namespace {

// The dtType of a string value.
constexpr int stringType = 1;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The first character of [begin, end) that keeps it from being a decimal number (digits with at
// most one ".", at least one digit, then an optional exponent with at least one digit); null
// when it is one.
const char* malformedNumber(const char* begin, const char* end) {
    const char* p = begin;
    int digits = 0;
    while (p < end && isDigit(*p)) {
        ++p;
        ++digits;
    }
    if (p < end && *p == '.') {
        ++p;
        while (p < end && isDigit(*p)) {
            ++p;
            ++digits;
        }
    }
    if (!digits) return begin;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        const char* exponent = p;
        while (p < end && isDigit(*p))
            ++p;
        if (p == exponent) return p;
    }
    return p < end ? p : nullptr;
}

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isQuote(char c) {
    return c == '"' || c == '\'';
}

bool isHexStart(const char* p) {
    return p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isHexDigit(p[2]);
}

// The integer part of a number as 32 bits (wrapping; 0 when it has none).
int32_t intPart32(double x) {
    if (!(x > -9.2e18 && x < 9.2e18)) return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(x))));
}

} // namespace

Parser::Parser(ParseError* record, SymbolsStack* symbolsStack, ScriptTokens* tokenSet,
               RenderInfoPromptData* context, prand_ctx* generator)
    : BasicParseTools(record), symbols(symbolsStack), tokens(tokenSet), renderContext(context),
      random(generator) {
    stack.alignment = 8;
}

Parser::~Parser() {
    clearStack();
    for (KeptText* k : keptTexts)
        delete k;
}

datatype* Parser::voidValue() {
    static datatype* const value = new dt_void;
    return value;
}

// ---- the stack ----

Parser::element Parser::peekElement(long n) const {
    if (n < 0 || static_cast<size_t>(n) >= stack.count) return element{0, 42};
    return stack.elements[stack.count - 1 - static_cast<size_t>(n)];
}

datatype* Parser::peek(long n) const {
    if (n < 0 || static_cast<size_t>(n) >= stack.count) return voidValue();
    const size_t i = stack.count - 1 - static_cast<size_t>(n);
    if (stack.elements[i].kind != kindValue) return voidValue();
    return valueAt(i);
}

void Parser::get(long n) {
    if (n <= 0) return;
    if (n == 1 && stack.count) {
        // The usual case: one entry off the top.
        const size_t i = stack.count - 1;
        if (stack.elements[i].kind == kindValue) {
            valueAt(i)->destroy();
            stack.used = static_cast<size_t>(stack.elements[i].first);
        }
        stack.count = i;
        return;
    }
    size_t k = static_cast<size_t>(n) < stack.count ? static_cast<size_t>(n) : stack.count;
    bool anyValue = false;
    size_t lowest = 0;
    for (size_t j = 0; j < k; ++j) {
        const size_t i = stack.count - 1 - j;
        if (stack.elements[i].kind != kindValue) continue;
        valueAt(i)->destroy();
        anyValue = true;
        lowest = static_cast<size_t>(stack.elements[i].first);
    }
    stack.count -= k;
    if (anyValue) stack.used = lowest;
}

void Parser::put(double value) {
    putValue(dt_double(value));
}

void Parser::put(char const* text) {
    if (!text) text = "";
    // The text may lie on the stack itself (a string pushing its own copy):
    // take it out before the buffer can move or be overwritten.
    t_string saved;
    if (text >= stack.buffer && text < stack.buffer + stack.capacity) {
        saved = text;
        text = saved.c_str();
    }
    const size_t length = strlen(text);
    const size_t extra = (length + 8) & ~static_cast<size_t>(7);
    void* room = stack.allocate(element{0, kindValue}, sizeof(DtString) + extra);
    DtString* s = new (room) DtString(DtString::InlineTag{});
    memcpy(reinterpret_cast<char*>(s + 1), text, length + 1);
}

void Parser::putSymbol(ScriptSymbolCore* core) {
    void* room = stack.allocate(element{0, kindValue}, sizeof(dt_symbol));
    new (room) dt_symbol(core);
}

void Parser::putVoid() {
    putValue(dt_void());
}

double Parser::getdouble() {
    double d = 0;
    if (!peek(0)->get(d)) {
        throw_exec_error("Type mismatch");
        d = 0;
    }
    get(1);
    return d;
}

void Parser::throw_exec_error(const char* text) {
    if (message.isEmpty()) message = text;
    clearStack();
}

// ---- operations ----

bool Parser::execute(parser_func f) {
    message.free();
    const int code = static_cast<int>(f);
    if (code >= 0 && code <= 40 && f != pf_length && f != pf_size) return executeFunction(f);
    bool done = true;
    switch (code) {
    case pf_length:
    case pf_size:
    case pf_negate:
    case pf_atPrefix:
    case pf_increment:
    case pf_decrement:
    case pf_atPostfix:
    case pf_angleBrackets:
    case pf_comma:
    case pf_add:
    case pf_subtract:
    case pf_multiply:
    case pf_divide:
    case pf_equal:
    case pf_greater:
    case pf_less:
    case pf_notEqual:
    case pf_greaterEqual:
    case pf_lessEqual:
    case pf_at:
    case pf_assign: {
        datatype* v = peek(0);
        UseHold<ScriptSymbolCore> hold(v->symbolcore());
        get(1);
        // The value's bytes stay where they were until the result is pushed.
        done = v->execute(*this, f);
        break;
    }
    case pf_call: {
        const int64_t n = peekNumber(0);
        datatype* fn = peek(static_cast<long>(n + 1));
        UseHold<ScriptSymbolCore> hold(fn->symbolcore());
        if (!fn->execute(*this, f)) {
            get(static_cast<long>(n + 2));
            if (message.isEmpty()) message = "Function call failed";
            done = false;
        }
        break;
    }
    case pf_not: {
        const double d = getdouble();
        if (!message.isEmpty()) return false;
        put(d == 0 ? 1.0 : 0.0);
        return true;
    }
    case pf_member: {
        const int64_t n = peekNumber(0);
        datatype* object = peek(static_cast<long>(n + 2));
        UseHold<ScriptSymbolCore> hold(object->symbolcore());
        t_string typeName(object->getTypeName());
        if (!object->execute(*this, f)) {
            get(static_cast<long>(n + 3));
            if (message.isEmpty()) {
                t_string m("Cannot execute member of ");
                m += typeName;
                m += " with ";
                m += static_cast<int>(n);
                m += " argument(s)";
                message = m;
            }
            done = false;
        }
        break;
    }
    case pf_power:
    case pf_exponent:
    case pf_or:
    case pf_and:
    case pf_remainder: {
        const double left = getdouble();
        const double right = getdouble();
        if (!message.isEmpty()) return false;
        double result = 0;
        switch (code) {
        case pf_power:
            result = pow(left, right);
            break;
        case pf_exponent:
            result = left * pow(10.0, right);
            break;
        case pf_or:
            result = static_cast<double>(intPart32(left) | intPart32(right));
            break;
        case pf_and:
            result = static_cast<double>(intPart32(left) & intPart32(right));
            break;
        default:
            result = left - std::trunc(left / right) * right;
            break;
        }
        put(result);
        return true;
    }
    default: // 42, 50 and codes beyond the table
        done = false;
        break;
    }
    if (!done) {
        if (message.isEmpty()) message = "Type mismatch";
        clearStack();
        return false;
    }
    return message.isEmpty();
}

void Parser::recordMessage(const char* position) {
    if (!message.isEmpty()) throwError(message.c_str(), position, ParseError::Message);
}

bool Parser::terminateHeard(const char* position) {
    // One expression may hold millions of terms (a scene file may be 256 MB), each of which may
    // take long (a function of a long text): a request to end the program is heard inside it, not
    // only between statements. The request is one relaxed load to look at.
    if (!terminate_request::pending()) return false;
    clearStack();
    record(ParseError::InterruptedByUser, position);
    return true;
}

size_t Parser::joinStrings(const char* const* ops, size_t i, size_t count) {
    // Each term added to a copy of the text so far would cost the square of the sum's length.
    message.free();
    t_string term;
    std::string joined;
    if (!peek(0)->get(*this, term)) {
        message = "Type mismatch";
        clearStack();
        recordMessage(ops[i]);
        return i;
    }
    joined = term.c_str();
    get(1);
    for (; i < count; ++i) {
        const char* at = ops[i];
        if (readOperator(at, true) != pf_add) break;
        if (terminateHeard(at)) return i;
        // The next term, converted as a string's "+" converts it.
        if (!peek(0)->get(*this, term)) {
            if (message.isEmpty()) message = "Type mismatch";
        } else if (joined.size() + term.length() > DtString::maxLength) {
            // Refused as the script's out-of-memory error, as a single join past the bound is.
            message = ParseError::codeText(ParseError::NoMemory);
        }
        if (!message.isEmpty()) {
            clearStack();
            recordMessage(at);
            return i;
        }
        joined += term.c_str();
        get(1);
    }
    put(joined.c_str());
    return i - 1;
}

// ---- scanning ----

int Parser::readOperator(const char* p, bool strict) {
    switch (p[0]) {
    case '!':
        if (p[1] == '=') return pf_notEqual;
        break;
    case '%':
        return pf_remainder;
    case '&':
        return pf_and;
    case '*':
        return pf_multiply;
    case '+':
        return pf_add;
    case '-':
        return pf_subtract;
    case '.':
        return pf_member;
    case '/':
        return pf_divide;
    case '<':
        return p[1] == '=' ? pf_lessEqual : pf_less;
    case '=':
        return p[1] == '=' ? pf_equal : pf_assign;
    case '>':
        return p[1] == '=' ? pf_greaterEqual : pf_greater;
    case 'e':
    case 'E':
        if (!isLetter(p[1])) return pf_exponent;
        break;
    case '^':
        return pf_power;
    case '|':
        return pf_or;
    case '@':
        return pf_at;
    case ',':
        if (strict) return pf_comma;
        break;
    default:
        break;
    }
    if (strict) record(ParseError::UnknownOperator, p);
    return 0;
}

parser_func Parser::prefixOp(const char* position, const char** opAt) {
    const char* p = position;
    skipWsc(&p);
    if (opAt) *opAt = p;
    parser_func f;
    switch (*p) {
    case '-':
        f = pf_negate;
        break;
    case '!':
        f = pf_not;
        break;
    case '@':
        f = pf_atPrefix;
        break;
    default:
        return pf_noPrefix;
    }
    const char* q = p + singleOpLen[f - pf_noPrefix];
    skipWsc(&q);
    return findOperandRaw(q) != q ? f : pf_noPrefix;
}

const char* Parser::findOperandRaw(const char* position) {
    const char* p = position;
    const char c = *p;
    if (isQuote(c)) {
        const char* q = matchQuote(p, nullptr);
        return *q == c ? q + 1 : q;
    }
    if (c == '@') return p + 1;
    if (c == '(' || c == '<') {
        const char* q = closingBracket(p);
        return *q ? q + 1 : q;
    }
    if (c == '0' && isHexStart(p)) {
        p += 2;
        while (isHexDigit(*p))
            p++;
        return p;
    }
    if (isDigit(c) || c == '.') {
        p++;
        bool exponent = false;
        for (;;) {
            if (isDigit(*p) || *p == '.') {
                p++;
            } else if (!exponent && (*p == 'e' || *p == 'E')) {
                exponent = true;
                p++;
                if (*p == '+' || *p == '-') p++;
            } else {
                break;
            }
        }
        return p;
    }
    if (ParseToolBox::isNameStart(c)) {
        ParseToolBox::extractName(&p, "");
        skipWsc(&p);
        if (*p == '(') {
            const char* q = closingBracket(p);
            return *q ? q + 1 : q;
        }
        return p;
    }
    return position;
}

const char* Parser::matchBracketKept(const char* position) {
    const char* pair = *position == '(' ? "()" : "<>";
    // As with the operand ends: the same position has the same match while no error is recorded.
    if (!ok()) return matchBracket(position, pair);
    const char* close = matchBracket(position, pair);
    if (ok()) keepEnd(position, close, true);
    return close;
}

void Parser::keepEnd(const char* position, const char* end, bool bracket) {
    if (KeptText* k = current) {
        const size_t at = k->offsetOf(position);
        const size_t to = k->offsetOf(end);
        // Every end lies before the ending character; anything else is not kept.
        if (at < k->length && to < k->length)
            (bracket ? k->bracketEnd : k->operandEnd)[at] = static_cast<uint8_t>(to + 1);
        return;
    }
    (bracket ? bracketEnds[slotOf(position, bracketSlots)] : operandEnds[slotOf(position, operandSlots)]) =
        OperandEnd{position, end, operandGeneration};
}

namespace {

size_t keptSlotOf(const char* start, size_t slots) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(start);
    return static_cast<size_t>((a ^ (a >> 7) ^ (a >> 14)) % slots);
}

} // namespace

Parser::KeptText* Parser::keptAt(const char* start) const {
    KeptText* k = keptTexts[keptSlotOf(start, keptSlots)];
    if (!k || k->start != start) return nullptr;
    // The copy holds no NUL before its last byte: the comparison stops at the first byte that
    // differs, before any end of the text there.
    const size_t n = k->length - 1;
    if (std::strncmp(start, k->text, n) != 0 || start[n] != k->text[n]) return nullptr;
    return k;
}

namespace {

// The characters that end an expression after its last operand (blanks skipped). An expression's
// text is kept only when it ends so: the kept bytes then run to the last byte its scan read.
inline bool endsExpression(char c) {
    switch (c) {
    case 0:
    case ')':
    case ',':
    case ';':
    case '{':
    case '}':
        return true;
    default:
        return false;
    }
}

} // namespace

Parser::KeptText* Parser::keep(const char* start, const char* end) {
    // The scan of the expression looked at the blanks after its end and at the character after
    // them, which ends it: that is the last byte kept.
    const char* after = end;
    ParseToolBox::skipWs(&after);
    if (!endsExpression(*after)) return nullptr; // an end found otherwise read further: not kept
    const size_t length = static_cast<size_t>(after - start) + 1;
    if (length > KeptText::maxLength) return nullptr;
    KeptText*& k = keptTexts[keptSlotOf(start, keptSlots)];
    if (k && k->users) return nullptr; // another text of that slot is being evaluated
    if (!k) {
        // A record is made for a text that comes again: the parser of one function call, which
        // reads its texts once, makes none.
        const char*& seen = seenStarts[keptSlotOf(start, keptSlots)];
        if (seen != start) {
            seen = start;
            return nullptr;
        }
        k = new KeptText;
    }
    k->start = start;
    k->length = length;
    k->end = static_cast<uint8_t>(end - start);
    std::memcpy(k->text, start, length);
    std::memset(k->operandEnd, 0, length);
    std::memset(k->bracketEnd, 0, length);
    return k;
}

const char* Parser::findOperandScanned(const char* position) {
    // The scan reads nothing but the text, and records only errors: as long as none is recorded,
    // the same position has the same end. With an error recorded the scan stops early in places,
    // so it runs as it is.
    if (!ok()) return scanOperand(position);
    const char* end = scanOperand(position);
    if (ok()) keepEnd(position, end, false);
    return end;
}

const char* Parser::scanOperand(const char* position) {
    const char* p = position;
    for (;;) {
        const char* at;
        parser_func f = prefixOp(p, &at);
        if (f == pf_noPrefix) {
            p = at;
            break;
        }
        p = at + singleOpLen[f - pf_noPrefix];
    }
    if (!*p) {
        record(ParseError::UnexpectedEndOfExpression, p);
        return p;
    }
    const char* end = findOperandRaw(p);
    for (;;) {
        const char* q = end;
        ParseToolBox::skipWs(&q);
        int length = 0;
        if ((q[0] == '+' && q[1] == '+') || (q[0] == '-' && q[1] == '-'))
            length = 2;
        else if (q[0] == '@')
            length = 1;
        if (!length) break;
        const char* r = q + length;
        ParseToolBox::skipWs(&r);
        if (findOperandRaw(r) != r) break; // a binary operator
        end = q + length;
    }
    return end;
}

const char* Parser::findEnd(const char* position) {
    const char* end = findOperand(position);
    for (;;) {
        if (!ok()) return position;
        const char* p = end;
        ParseToolBox::skipWs(&p);
        if (endsExpression(*p)) return end;
        skipWsc(&p);
        const int op = readOperator(p, false);
        if (!op) return end;
        end = findOperand(p + dualOpLen[op - pf_noBinary]);
    }
}

// ---- evaluation ----

bool Parser::takeName(const char* begin, const char* end, char* buffer, size_t size) {
    const size_t length = static_cast<size_t>(end - begin);
    if (!copyToBuffer(begin, length, buffer, size)) {
        if (length) throwError(nullptr, begin, ParseError::StringTooLong);
        return false;
    }
    return true;
}

void Parser::parseCore(const char* start, const char* end) {
    NestingBudget level;
    if (level.exceeded()) {
        throwError(depthMessage, start, ParseError::Message);
        return;
    }
    const char* q = findOperand(start);
    if (!ok()) return;
    skipWsc(&q);
    if (!(q < end)) {
        parseSingle(start, q);
        return;
    }
    int best = pf_noBinary;
    const char* split = nullptr;
    size_t splits = 0;
    // The operators met, for a chain of the weakest ones: a chain need not look for them again.
    constexpr size_t kept = 16;
    const char* opAt[kept];
    int opPriority[kept];
    size_t ops = 0;
    while (q < end) {
        const int op = readOperator(q, true);
        if (!op || terminateHeard(q)) return;
        const int priority = dualOpPri[op - pf_noBinary];
        if (priority < dualOpPri[best - pf_noBinary]) splits = 0;
        if (priority <= dualOpPri[best - pf_noBinary]) {
            best = op;
            split = q;
            ++splits;
        }
        if (ops < kept) {
            opAt[ops] = q;
            opPriority[ops] = priority;
        }
        ++ops;
        q = findOperand(q + dualOpLen[op - pf_noBinary]);
        if (!ok()) return;
        skipWsc(&q);
    }
    if (best != pf_member && splits > 1) {
        const int priority = dualOpPri[best - pf_noBinary];
        if (ops > kept) {
            parseChain(start, end, priority);
            return;
        }
        // A failed step above returned already: what is left is the chain's evaluation.
        if (!ok()) return;
        const char* chain[kept];
        size_t links = 0;
        for (size_t i = 0; i < ops; ++i)
            if (opPriority[i] == priority) chain[links++] = opAt[i];
        parseChain(start, end, chain, links);
        return;
    }
    if (best == pf_member) {
        parseCore(start, split);
        if (!ok()) return;
        const char* p = split + 1;
        const char *nameBegin, *nameEnd;
        extractSymbol(&p, &nameBegin, &nameEnd, "");
        SymbolName name;
        if (!ok() || !takeName(nameBegin, nameEnd, name.name, SymbolName::kSize)) return;
        const long number = peek(0)->member(*this, name.get());
        if (number == -1) {
            t_string m("Object ");
            m += peek(0)->getTypeName();
            m += " has no member '";
            m += name.get();
            m += "'";
            throwError(m.c_str(), nameBegin, ParseError::Message);
            return;
        }
        int count = 0;
        if (*p == '(') {
            p++;
            count = parseFunctionArguments(&p);
            if (count < 0 || !ok()) return;
        }
        putControl(number);
        putControl(count);
    } else {
        parseCore(split + dualOpLen[best - pf_noBinary], end);
        parseCore(start, split);
    }
    if (!ok()) return;
    execute(static_cast<parser_func>(best));
    recordMessage(split);
}

void Parser::parseChain(const char* start, const char* end, int priority) {
    // Every operator of the chain binds equally and to the left: a op b op c is (a op b) op c.
    // The operands are evaluated from the right, as the recursive split does, so that the
    // leftmost ends on top; then the operators apply from the left, each to the running result
    // on top and the next operand below it. A long chain costs no recursion per term.
    // The operator positions: a short chain (the usual case) needs no allocation.
    constexpr size_t kept = 16;
    const char* keptOps[kept];
    std::vector<const char*> moreOps;
    size_t opCount = 0;
    const char* q = findOperand(start);
    skipWsc(&q);
    while (ok() && q < end) {
        const int op = readOperator(q, true);
        if (!op || terminateHeard(q)) return;
        if (dualOpPri[op - pf_noBinary] == priority) {
            if (opCount < kept) {
                keptOps[opCount] = q;
            } else {
                if (opCount == kept) moreOps.assign(keptOps, keptOps + kept);
                moreOps.push_back(q);
            }
            ++opCount;
        }
        q = findOperand(q + dualOpLen[op - pf_noBinary]);
        skipWsc(&q);
    }
    if (!ok()) return;
    parseChain(start, end, opCount <= kept ? keptOps : moreOps.data(), opCount);
}

void Parser::parseChain(const char* start, const char* end, const char* const* ops, size_t opCount) {
    const char* segmentEnd = end;
    for (size_t i = opCount; i-- > 0;) {
        const int op = readOperator(ops[i], true);
        if (terminateHeard(ops[i])) return;
        parseCore(ops[i] + dualOpLen[op - pf_noBinary], segmentEnd);
        if (!ok()) return;
        segmentEnd = ops[i];
    }
    parseCore(start, segmentEnd);
    for (size_t i = 0; i < opCount; ++i) {
        const char* at = ops[i];
        if (!ok() || terminateHeard(at)) return;
        const int op = readOperator(at, true);
        // Strings summed term by term grow in one text.
        if (op == pf_add && peek(0)->dtType() == stringType) {
            i = joinStrings(ops, i, opCount);
            continue;
        }
        execute(static_cast<parser_func>(op));
        recordMessage(at);
    }
}

void Parser::parseSingle(const char* start, const char* end) {
    NestingBudget level;
    if (level.exceeded()) {
        throwError(depthMessage, start, ParseError::Message);
        return;
    }
    const char* p = start;
    skipWsc(&p);
    {
        const char* at;
        const parser_func pre = prefixOp(p, &at);
        if (pre != pf_noPrefix) {
            const char* after = at + singleOpLen[pre - pf_noPrefix];
            parseSingle(after, end);
            if (!ok()) return;
            execute(pre);
            recordMessage(after);
            return;
        }
    }
    if (!(p < end) || !*p) {
        record(ParseError::UnexpectedEndOfExpression, p);
        return;
    }
    const char c = *p;
    if (isQuote(c)) {
        int pairs = 0;
        const char* q = matchQuote(p, &pairs);
        if (!ok() || *q != c) return;
        t_string text;
        text.cloneLimitedQuotes(p + 1, static_cast<int>(q - p - 1) - pairs, c);
        put(text.c_str());
        p = q + 1;
    } else if (c == '(') {
        const char* q = closingBracket(p);
        if (!ok() || !*q) return;
        parseCore(p + 1, q);
        if (!ok()) return;
        p = q + 1;
    } else if (c == '0' && isHexStart(p)) {
        p += 2;
        put(static_cast<double>(modulo_2_size_t(p, 16)));
    } else if (isDigit(c) || c == '.') {
        // The whole operand must be one number: "1.2.3", "1e+" or a lone "." are no numbers,
        // and cutting them short would give a value the script never wrote.
        const char* bad = malformedNumber(p, findOperandRaw(p));
        if (bad) {
            record(ParseError::UnexpectedCharacter, bad);
            return;
        }
        put(udecimal_2_double(p));
    } else if (c == '<') {
        const char* q = closingBracket(p);
        if (!ok() || !*q) return;
        const char* inside = p + 1;
        skipWsc(&inside);
        if (!ok()) return;
        if (inside == q) {
            putValue(DtAxes());
        } else {
            parseCore(p + 1, q);
            if (!ok()) return;
            execute(pf_angleBrackets);
            recordMessage(p);
        }
        p = q + 1;
    } else if (c == '@') {
        putValue(DtCoordSys());
        p++;
    } else {
        const char *nameBegin, *nameEnd;
        extractSymbol(&p, &nameBegin, &nameEnd, "");
        SymbolName name;
        if (!ok() || !takeName(nameBegin, nameEnd, name.name, SymbolName::kSize)) return;
        ScriptSymbol* symbol = symbols ? symbols->find(name.get()) : nullptr;
        if (symbol) {
            putSymbol(symbol->core);
        } else {
            for (char* s = name.name; *s; ++s)
                if (*s >= 'A' && *s <= 'Z') *s = static_cast<char>(*s - 'A' + 'a');
            const unsigned long place = tokens ? tokens->parser_functions.tokenize(name.get(), 0) : 0;
            if (!place) {
                record(ParseError::UnknownSymbol, nameEnd);
                return;
            }
            if (!(p < end)) return; // a bare function name pushes nothing
            if (*p != '(') {
                record(ParseError::UnexpectedCharacter, nameEnd);
                return;
            }
            const char* close = closingBracket(p);
            if (!ok()) return;
            if (!(close < end)) {
                record(ParseError::UnexpectedCharacter, end - 1);
                return;
            }
            const char* args = p + 1;
            const char* cursor = args;
            const int count = parseFunctionArguments(&cursor);
            if (count < 0 || !ok()) return;
            const int code = static_cast<int>(place) - 1;
            if (code >= 30) {
                putControl(count);
            } else {
                const int fixed = code <= 2 ? 0 : code <= 24 ? 1 : code <= 27 ? 2 : code == 28 ? 3 : 5;
                if (count != fixed) {
                    throwError("Wrong number of arguments", args, ParseError::Message);
                    return;
                }
            }
            execute(static_cast<parser_func>(code));
            recordMessage(args);
            p = cursor;
        }
    }
    // Postfix operators.
    while (ok()) {
        const char* q = p;
        ParseToolBox::skipWs(&q);
        if (!(q < end)) break;
        parser_func f = pf_noPrefix;
        if (q[0] == '+' && q[1] == '+')
            f = pf_increment;
        else if (q[0] == '-' && q[1] == '-')
            f = pf_decrement;
        else if (q[0] == '@')
            f = pf_atPostfix;
        if (f == pf_noPrefix) break;
        const char* r = q + singleOpLen[f - pf_noPrefix];
        ParseToolBox::skipWs(&r);
        if (findOperandRaw(r) != r) break;
        p = q + singleOpLen[f - pf_noPrefix];
        execute(f);
        recordMessage(q);
    }
    if (!ok()) return;
    // A call of the value.
    if (!(p < end)) return;
    skipWsc(&p);
    if (*p != '(') return;
    const char* close = closingBracket(p);
    if (!ok()) return;
    if (!(close < end)) {
        record(ParseError::UnexpectedCharacter, end - 1);
        return;
    }
    const char* cursor = p + 1;
    const int count = parseFunctionArguments(&cursor);
    if (count < 0 || !ok()) return;
    putControl(count);
    execute(pf_call);
    recordMessage(p);
}

int Parser::parseFunctionArguments(const char** cursor) {
    int count = 0;
    for (;;) {
        skipWsc(cursor);
        if (!ok()) return -1;
        if (**cursor == ')') {
            ++*cursor;
            return count;
        }
        const char* start = *cursor;
        const char* end = findEnd(start);
        if (!ok()) return -1;
        parseCore(start, end);
        if (!ok()) return -1;
        count++;
        *cursor = end;
        skipWsc(cursor);
        const char c = **cursor;
        if (c == ',') {
            ++*cursor;
            continue;
        }
        if (c == ')') {
            ++*cursor;
            return count;
        }
        record(ParseError::UnexpectedCharacter, *cursor);
        return -1;
    }
}

// ---- entry points ----

datatype* Parser::parseDt(const char** cursor, bool skipComma) {
    clearStack();
    // Operand ends are kept for this text only: also a text parsed inside this one (a string's
    // own evaluation) starts afresh and leaves nothing behind.
    forgetOperands();
    const char* start = *cursor;
    KeptText* const outer = current;
    // A text kept from an earlier evaluation (the same bytes at the same place) has its end and
    // the ends inside it found already.
    KeptText* kept = ok() ? keptAt(start) : nullptr;
    const char* end;
    if (kept) {
        end = start + kept->end;
    } else {
        current = nullptr;
        end = findEnd(start);
        if (ok()) kept = keep(start, end);
    }
    *cursor = end;
    if (kept) ++kept->users;
    current = kept;
    if (ok()) parseCore(start, end);
    if (kept) --kept->users;
    current = outer;
    forgetOperands();
    if (skipComma) skipSeparator(cursor, ",");
    return peek(0);
}

void Parser::parseString(const char* text) {
    if (!text) text = "";
    // A string's own text is never kept: it lies where other strings lay.
    KeptText* const outer = current;
    current = nullptr;
    forgetOperands();
    const char* end = findEnd(text);
    if (ok()) parseCore(text, end);
    forgetOperands();
    current = outer;
}
