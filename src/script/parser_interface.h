// Script readers: the interpreter never touches script text directly. It cuts
// statements and reads command arguments through a reader (plain text with
// full expressions, plain text with literals and symbol names, or a binary
// program in memory), and it switches between readers at run time.
//
// Every failure goes into the reader's own ParseError; the first error wins
// and nothing stops the program. Command handlers test the record afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/resizable_buffer.h"
#include "core/vorn_geometry.h"
#include "script/parse_error.h"

class PGTextStream;
class Parser;
class ParsePrototyper;
class ScriptSymbol;
class SymbolsStack;
class SymbolBaseHolder;
class SymbolName;
class Tokenizer;
class datatype;
class cext_stream;
class t_string;

// One statement as readLine cut it from a stream.
struct ScriptLineBuffer {
    // Line breaks inside the statement text (the interpreter adds them to its
    // running line offset).
    int64_t lineCount = 0;
    // The statement text, not NUL-terminated.
    ResizableBuffer text;
};

class ParserInterface {
public:
    // Kinds of bracketed sections.
    enum section { sectionCode = 0, sectionArguments = 1, sectionVectors = 2 };
    // What a handler describes with storeMeta while the command reference is made.
    enum meta_id {
        metaName = 0,
        metaTypeHint = 1,
        metaDefault = 2,
        metaExtra = 3,
        metaDescription = 5,
        metaVisibility = 6
    };
    // isSection answers.
    enum { sectionOpens = -2, sectionCloses = -3 };

    ParserInterface() : ownCursor(nullptr), pc(&ownCursor) {}
    ParserInterface(const ParserInterface&) = delete;
    ParserInterface& operator=(const ParserInterface&) = delete;
    virtual ~ParserInterface();

    // Writes the program text between the two positions; false when the
    // reader cannot show code.
    virtual bool showCode(PGTextStream& stream, const char* from, const char* to);
    // The expression parser of the reader, null when it has none.
    virtual Parser* getParser() { return nullptr; }
    // Steps over the program's header.
    virtual void readHeader() {}
    // Length in bytes of the program starting at the pointer.
    virtual int64_t getProgramLengthFromHeader(const char* program) = 0;
    // The scopes in which symbol names are looked up.
    virtual void updateGlobalSymbols(SymbolsStack* stack, SymbolBaseHolder* table) {
        (void)stack;
        (void)table;
    }
    // What readLine answers besides 1 (the statement ended) and 0 (the end of the stream).
    enum {
        readLineUnsupported = -1, // the reader cannot cut statements
        readLineNul = -2,         // the stream holds a NUL byte (no script text does)
        readLineTooLong = -3,     // the statement grew past the bound of one statement
        readLineInterrupted = -4  // a terminate request came while the statement was read
    };
    // The most bytes one statement read from a stream may hold: well above any script a person
    // or a generator writes, far below what an endless stream (a device, a pipe) would fill.
    static constexpr unsigned long maxStatementBytes = 256ul << 20;
    // Reads one statement from the stream: 1 when the statement ended, 0 at the
    // end of the stream, else one of the answers above.
    virtual int readLine(cext_stream* stream, ScriptLineBuffer& line) {
        (void)stream;
        (void)line;
        return readLineUnsupported;
    }
    // Prints the recorded error with its place in the program; false when
    // nothing was printed.
    virtual bool reportError(PGTextStream& stream, const char* program, const char* scriptName,
                             int64_t lineOffset);
    // The name of a symbol being declared.
    virtual bool getSymbolName(SymbolName& name) = 0;
    // The symbol named at the cursor, null when none.
    virtual ScriptSymbol* getSymbol() { return nullptr; }
    // A keyword of the tokenizer (0 when none stands there).
    virtual unsigned long getEnum(Tokenizer& tokenizer) = 0;
    // The content of a section of the kind, null when none stands there.
    virtual const char* getSection(int kind) {
        (void)kind;
        return nullptr;
    }
    // sectionOpens, sectionCloses or 0.
    virtual int isSection(int kind) {
        (void)kind;
        return 0;
    }
    // True at the end of the statement; with consume the end is stepped over.
    virtual bool getLineEnd(bool consume) {
        (void)consume;
        return false;
    }
    virtual void gotoLineEnd() {}
    // Moves the cursor to the end of the statement that begins at start, whatever was read of it:
    // to its ";" (or the ")", "}" or end of text that ends it), or past the braced body that ends
    // a block statement (and past its "else" parts). False, with the cursor left, for a reader
    // that cannot tell statement ends (a binary program).
    virtual bool skipStatement(const char* start) {
        (void)start;
        return false;
    }
    // Non-null only for the prototype reader.
    virtual ParsePrototyper* prototyper() { return nullptr; }
    virtual datatype* getExpression() { return nullptr; }
    // The next argument as a script value (owned by the reader).
    virtual datatype* getDt() = 0;
    // Releases what the last getDt left behind.
    virtual void freeDt() {}
    virtual bool getTo(Vorn::Axes& out);
    // The length is the caller's wish; the value decides the length it gives.
    virtual bool getTo(Vorn::Vector& out, int length);
    virtual bool getTo(Vorn::CoordSys& out);
    virtual bool getTo(t_string& out);
    // Why the last text conversion failed, when a conversion inside it said so (calls nested too
    // deeply); null otherwise.
    const char* conversionFailure();
    // The text stays in the argument value: the caller calls freeDt once it has
    // copied it.
    virtual bool getTo(const char*& out);
    virtual bool getTo(double& out);
    // Records the error unless one is recorded; a null position means the cursor.
    virtual void throwError(const char* message, ParseError::Code code, const char* position);

    const char* cursor() const { return *pc; }
    void setCursor(const char* position) { *pc = position; }

    // The reader's own position in the program.
    const char* ownCursor;
    // The position actually used (the own cursor unless the interpreter points
    // it elsewhere).
    const char** pc;
    // The error record of everything read through this reader.
    ParseError error;

protected:
    // The parser handed to the text conversion of values; a reader without an
    // expression parser gets a private one made on first use.
    Parser& conversionParser();

private:
    Parser* fallbackParser = nullptr;
};
