// The expression parser: evaluates expressions of the script language
// directly, by splitting the text recursively at its weakest operator and
// evaluating the pieces into a value stack; no syntax tree is built.
//
// Errors go into the owner's ParseError record (which may be null: then
// nothing is recorded). Syntax errors record codes 2, 3, 4 and 15; a failed
// operation sets the parser's message, empties the stack, and the parser
// records code 1 with that message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/prand.h"
#include "core/t_string.h"
#include "script/datatype.h"
#include "script/dynamic_var_stack.h"
#include "script/parse_tools.h"

class SymbolsStack;
class ScriptTokens;
class ScriptSymbolCore;
struct RenderInfoPromptData;

class Parser : public BasicParseTools {
public:
    // One stack entry: for a value its byte offset in the buffer, for a
    // control entry a number (an argument count or a member number).
    struct element {
        int64_t first;
        int64_t kind; // 1 value, 0 control entry
    };
    enum : int64_t { kindControl = 0, kindValue = 1 };

    // The message of an expression that nests deeper than the thread's
    // nesting budget allows (see NestingBudget).
    static const char* const depthMessage;

    // Priorities of the binary operators 50 to 69 (lower binds more weakly),
    // their text lengths, and the lengths of the unary operators 42 to 49.
    static const int dualOpPri[20];
    static const int dualOpLen[20];
    static const int singleOpLen[8];

    // A text evaluated before, and what the scan of it found. The scan reads nothing but the
    // text from the expression's start to the first character after its end that is no blank
    // (one that ends an expression), and records only errors: while the same bytes stand at the
    // same place, an operand or bracket at the same offset has the same end, found while no
    // error was recorded. A loop evaluates the same texts many times over.
    struct KeptText {
        static constexpr size_t maxLength = 250;
        const char* start = nullptr;
        // The bytes read, the ending character included (it may be the NUL).
        size_t length = 0;
        uint32_t users = 0; // evaluations using the record (one text may evaluate itself)
        uint8_t end = 0;    // the offset of the expression's end
        char text[maxLength];
        // One past the offset of the end of the operand (with its prefixes and postfixes) or of
        // the closing bracket that begins at an offset; 0 while not found.
        uint8_t operandEnd[maxLength];
        uint8_t bracketEnd[maxLength];

        size_t offsetOf(const char* position) const {
            return static_cast<size_t>(reinterpret_cast<uintptr_t>(position) -
                                       reinterpret_cast<uintptr_t>(start));
        }
    };

    explicit Parser(ParseError* record = nullptr, SymbolsStack* symbols = nullptr,
                    ScriptTokens* tokens = nullptr, RenderInfoPromptData* renderContext = nullptr,
                    prand_ctx* random = nullptr);
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    // Removes every element (destroying the values) and frees the buffers.
    ~Parser();

    SymbolsStack* symbols;
    ScriptTokens* tokens;
    RenderInfoPromptData* renderContext;
    prand_ctx* random;
    DynamicVarStackControl<element> stack;
    t_string message;

    // Empties the stack, finds the end of the expression at the cursor and
    // moves the cursor there, evaluates it (when no error is recorded) and,
    // with skipComma, skips blanks, comments and one ",". Returns the top
    // value, or the static void value.
    datatype* parseDt(const char** cursor, bool skipComma);
    // Evaluates the text on top of the current stack (not emptied first).
    void parseString(const char* text);

    // The value n places below the top; the static void value when there is
    // none there (or the entry is a control entry).
    datatype* peek(long n) const;
    // The entry n places below the top; (0, 42) below the bottom.
    element peekElement(long n) const;
    // The number of the entry n places below the top (0 below the bottom).
    int64_t peekNumber(long n) const { return peekElement(n).first; }
    // Removes the top n entries (fewer when the stack holds fewer),
    // destroying the values among them.
    void get(long n);
    // Removes every entry.
    void clearStack() { get(static_cast<long>(stack.count)); }
    size_t depth() const { return stack.count; }

    void put(double value);
    // An inline string with a copy of the text (null counts as "").
    void put(char const* text);
    // A reference to the core (one more use of it); null gives an empty reference.
    void putSymbol(ScriptSymbolCore* core);
    void putVoid();
    // Pushes a copy of a value of a plain class (void, number, vector, axes,
    // coordinate system): the copy has class V.
    template <class V> V* putValue(V const& value) { return stack.put(element{0, kindValue}, value, 0); }
    void putControl(int64_t number) { stack.appendElement(element{number, kindControl}); }

    // The top value as a number, then removes it; a value that is no number
    // sets "Type mismatch", empties the stack and gives 0.
    double getdouble();
    // Arguments of a function with a variable count: reads the count from the
    // control entry on top and removes it. One argument: converted to a vector
    // (a number gives length 1). None or two to four: that many numbers, the
    // last argument first. More than four: "Bad number of args".
    void getNArgsOrVector(Vorn::Vector& out);
    // Sets the message unless one is set, and empties the stack.
    void throw_exec_error(const char* text);

    // Performs one operation on the stack; false when it set the message.
    bool execute(parser_func f);

    // The static void value, made on first use and never destroyed.
    static datatype* voidValue();

    // Evaluation steps.
    // A prefix operator at the position (after blanks and comments), with the
    // position of its text; pf_noPrefix when none stands there.
    parser_func prefixOp(const char* position, const char** opAt);
    // End of the operand that begins exactly at the position (the position
    // itself when none begins there).
    const char* findOperandRaw(const char* position);
    // End of the operand with its prefix and postfix operators. Inline for the kept ends: the
    // splitting parser asks again for most operands.
    const char* findOperand(const char* position) {
        if (const KeptText* k = current) {
            const size_t at = k->offsetOf(position);
            if (at < k->length && k->operandEnd[at] && ok()) return k->start + (k->operandEnd[at] - 1);
        } else {
            const OperandEnd& slot = operandEnds[slotOf(position, operandSlots)];
            if (slot.at == position && slot.generation == operandGeneration && ok()) return slot.end;
        }
        return findOperandScanned(position);
    }
    // Forgets the operand ends found so far (a text that is parsed later may lie where an earlier
    // one lay).
    void forgetOperands() { ++operandGeneration; }
    // End of the expression at the position.
    const char* findEnd(const char* position);
    void parseCore(const char* start, const char* end);
    // Evaluates [start, end) whose weakest operators, all of this priority, number two or more.
    void parseChain(const char* start, const char* end, int priority);
    // The same with the positions of those operators known (left to right).
    void parseChain(const char* start, const char* end, const char* const* ops, size_t opCount);
    void parseSingle(const char* start, const char* end);
    // Evaluates the arguments after "(" onto the stack; returns their count, or
    // -1 after an error. The cursor ends one past the ")".
    int parseFunctionArguments(const char** cursor);

private:
    // The splitting parser looks for the same operands again at every level of an expression: the
    // ends found while the current text is parsed are kept by position (while the text is parsed,
    // it does not change). Entries of an older generation are void.
    struct OperandEnd {
        const char* at;
        const char* end;
        uint64_t generation;
    };
    static constexpr size_t operandSlots = 128;
    OperandEnd operandEnds[operandSlots] = {};
    uint64_t operandGeneration = 1;
    // The closing brackets found the same way (by the position of the opening one): the scan of an
    // operand finds them, and its evaluation needs them again.
    static constexpr size_t bracketSlots = 64;
    OperandEnd bracketEnds[bracketSlots] = {};

    // matchBracket for "()" or "<>" at a position holding the opening bracket, with the kept
    // closing brackets.
    const char* closingBracket(const char* position) {
        if (const KeptText* k = current) {
            const size_t at = k->offsetOf(position);
            if (at < k->length && k->bracketEnd[at] && ok()) return k->start + (k->bracketEnd[at] - 1);
        } else {
            const OperandEnd& slot = bracketEnds[slotOf(position, bracketSlots)];
            if (slot.at == position && slot.generation == operandGeneration && ok()) return slot.end;
        }
        return matchBracketKept(position);
    }

    // The texts kept (made on first need), by a slot of their start; the one being evaluated.
    static constexpr size_t keptSlots = 128;
    KeptText* keptTexts[keptSlots] = {};
    // The start last evaluated in each slot that holds no record yet.
    const char* seenStarts[keptSlots] = {};
    KeptText* current = nullptr;
    // The record of the text at start when it holds the same bytes; null otherwise.
    KeptText* keptAt(const char* start) const;
    // Keeps [start, end) with the ending character after it, when there is room; null otherwise.
    KeptText* keep(const char* start, const char* end);
    // Stores an end found at a position: in the record being evaluated, or by generation.
    void keepEnd(const char* position, const char* end, bool bracket);
    const char* matchBracketKept(const char* position);
    // The slot of a position: its low bits, so that the operands of one expression (most are
    // shorter than the table) never share one.
    static size_t slotOf(const char* position, size_t slots) {
        return reinterpret_cast<uintptr_t>(position) & (slots - 1);
    }
    // findOperand past the kept ends: scans, and keeps what it found.
    const char* findOperandScanned(const char* position);

    // findOperand without the kept ends.
    const char* scanOperand(const char* position);
    // The binary operator at the position (no skipping); 0 when none. With
    // strict set, the texts that look like an operator but are none record 2.
    int readOperator(const char* p, bool strict);
    // Records code 1 with the message at the position when a message is set.
    void recordMessage(const char* position);
    // True, with "Interrupted by user" recorded at the position, once the program is asked to end
    // (polled at every step of a long expression).
    bool terminateHeard(const char* position);
    // Applies the operators ops[i], ops[i + 1] ... while they add to the string on top: the terms
    // join in one growing text. Returns the index of the last operator applied.
    size_t joinStrings(const char* const* ops, size_t i, size_t count);
    // Built-in functions 0 to 40 (not 19 and 20).
    bool executeFunction(parser_func f);
    // Copies a name into buffer; records 15 for an empty name and 14 for one
    // that does not fit.
    bool takeName(const char* begin, const char* end, char* buffer, size_t size);

    datatype* valueAt(size_t index) const {
        return static_cast<datatype*>(stack.at(static_cast<size_t>(stack.elements[index].first)));
    }
};
