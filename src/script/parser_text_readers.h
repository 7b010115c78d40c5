// Readers of script text: statements are cut from a stream by readLine and
// their arguments read at the cursor. The quick reader reads literals only,
// the extended quick reader also takes the value of a named symbol, and the
// expression reader evaluates every argument as a full expression.
#pragma once

#include "script/datatype.h"
#include "script/parse_tools.h"
#include "script/parser.h"
#include "script/parser_interface.h"

class sl_class_object;
class ScriptTokens;
struct RenderInfoPromptData;
struct prand_ctx;

// Literals at the cursor: numbers, quoted strings, vectors, axes and
// coordinate systems. As a value, the reader is the literal at its cursor.
class ParserQuickText : public ParserInterface, public datatype {
public:
    ParserQuickText();
    ~ParserQuickText() override;

    // ParserInterface
    bool showCode(PGTextStream& stream, const char* from, const char* to) override;
    int64_t getProgramLengthFromHeader(const char* program) override;
    // Also ends, with readLineTooLong, a statement that would pass statementLimit bytes, and,
    // with readLineInterrupted, at a terminate request (looked at every 64 KB read).
    int readLine(cext_stream* stream, ScriptLineBuffer& line) override;
    // The bound of one statement that readLine applies.
    unsigned long statementLimit = maxStatementBytes;
    bool reportError(PGTextStream& stream, const char* program, const char* scriptName,
                     int64_t lineOffset) override;
    bool getSymbolName(SymbolName& name) override;
    unsigned long getEnum(Tokenizer& tokenizer) override;
    const char* getSection(int kind) override;
    int isSection(int kind) override;
    bool getLineEnd(bool consume) override;
    void gotoLineEnd() override;
    bool skipStatement(const char* start) override;
    datatype* getDt() override { return this; }

    // datatype: the literal at the cursor (reading moves the cursor).
    using datatype::get;
    bool get(double& out) const override;
    bool get(Vorn::Vector& out) const override;
    bool get(Vorn::Axes& out) const override;
    bool get(Vorn::CoordSys& out) const override;
    bool get(Parser& parser, t_string& out) const override;
    datatype* allocCopy(DtAllocator*) const override { return nullptr; }
    int dtType() const override { return 1; }

    // The error report shared by the text readers, under the given name. Of a long source line
    // at most quoteLength bytes are quoted, up to quoteBefore of them before the error.
    static constexpr long quoteLength = 160;
    static constexpr long quoteBefore = 100;
    bool reportErrorAs(PGTextStream& stream, const char* program, const char* scriptName, int64_t lineOffset);

protected:
    // The symbol named at the cursor among the visible symbols; null when there is none.
    ScriptSymbol* findSymbolAtCursor(SymbolsStack* symbols);
    // The scanning tools work on the reader's own error record.
    VornParseTools& scanner() const { return const_cast<VornParseTools&>(tools); }
    const char** cursorRef() const { return const_cast<const char**>(pc); }

    VornParseTools tools;
};

// Quick text in which an argument may also be the name of a visible symbol.
class ParserDtQuickTextExt : public ParserQuickText {
public:
    void updateGlobalSymbols(SymbolsStack* stack, SymbolBaseHolder* table) override;
    ScriptSymbol* getSymbol() override;
    // A visible symbol's value, else the literal at the cursor (the cursor is
    // put back when the name is no symbol). A symbol without a value gives null.
    datatype* getDt() override;

    SymbolsStack* symbols = nullptr;
};

// Every argument is a full expression.
class ParserDtExprText : public ParserQuickText {
public:
    explicit ParserDtExprText(ScriptTokens* tokens = nullptr, RenderInfoPromptData* renderContext = nullptr,
                              prand_ctx* random = nullptr);

    Parser* getParser() override { return &parser; }
    // The stack becomes the lookup scope of the reader and of its parser, and
    // expression errors land in the reader's record.
    void updateGlobalSymbols(SymbolsStack* stack, SymbolBaseHolder* table) override;
    ScriptSymbol* getSymbol() override;
    datatype* getDt() override;
    datatype* getExpression() override { return getDt(); }
    void freeDt() override;
    bool getTo(t_string& out) override;
    using ParserInterface::getTo;
    // While a class method runs, the report names the object's class first.
    bool reportError(PGTextStream& stream, const char* program, const char* scriptName,
                     int64_t lineOffset) override;

    // The object that is self while a class method runs, and the name of the
    // function record that defines its class (set together by the interpreter).
    void setSelf(sl_class_object* object, const char* className);

    SymbolsStack* symbols = nullptr;
    Parser parser;

private:
    sl_class_object* self = nullptr;
    t_string selfClassName;
};
