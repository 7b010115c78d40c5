// Reader of binary scripts: a program in memory made of 8-byte aligned items
// (header word with the total length, statement and section markers, numbers,
// strings, keywords, vectors, axes, coordinate systems and symbol names).
//
// A binary program may hold pointers to live symbols, so it is no file format;
// still nothing read from it is trusted: every length and count is checked
// against the end of the program (the header's length, bounded by the buffer
// size when the owner gives it), and a symbol address is used only when it is
// a symbol of the reader's own symbol table. A malformed item records an error
// and reads nothing.
#pragma once

#include "script/datatype.h"
#include "script/parser_interface.h"

class SymbolBase;

class ParserBinary : public ParserInterface, public datatype {
public:
    // Item markers.
    enum : int64_t { wordStatementEnd = -1, wordSectionStart = -2, wordSectionEnd = -3 };
    static constexpr size_t wordSize = 8;
    static const char* const malformedMessage;

    // The program the cursor will run through; size bounds what the header may
    // claim (0: only the header's length is known). readHeader uses it.
    void setProgram(const char* program, size_t size);

    // ParserInterface
    // Steps over the header word (the program is the cursor's position).
    void readHeader() override;
    int64_t getProgramLengthFromHeader(const char* program) override;
    bool reportError(PGTextStream& stream, const char* program, const char* scriptName,
                     int64_t lineOffset) override;
    bool getSymbolName(SymbolName& name) override;
    unsigned long getEnum(Tokenizer& tokenizer) override;
    const char* getSection(int kind) override;
    int isSection(int kind) override;
    bool getLineEnd(bool consume) override;
    datatype* getDt() override { return this; }

    // datatype: the item at the cursor (reading moves the cursor).
    using datatype::get;
    bool get(double& out) const override;
    bool get(Vorn::Vector& out) const override;
    bool get(Vorn::Axes& out) const override;
    bool get(Vorn::CoordSys& out) const override;
    bool get(Parser& parser, t_string& out) const override;
    // Points into the program (no copy).
    bool get(char const*& out) const override;
    datatype* allocCopy(DtAllocator*) const override { return nullptr; }
    int dtType() const override { return 1; }

protected:
    // The next word (cursor aligned first); false (with an error) when none is left.
    bool peekWord(int64_t& word) const;
    bool readWord(int64_t& word) const;
    bool readDouble(double& value) const;
    // n bytes at the cursor (cursor aligned first); false when they pass the end.
    bool readBytes(const char*& at, uint64_t n) const;
    // A name item: the text (L > 0) or a symbol address that must be a symbol
    // of the reader's table (L = 0).
    bool readNameItem(const char*& text, size_t& length, SymbolBase*& symbol) const;
    // The address as a symbol of the reader's table, null when it is none.
    virtual SymbolBase* trustedSymbol(uintptr_t address) const;
    void malformed() const;
    const char* aligned(const char* p) const;

    const char* start = nullptr; // the header word
    const char* end = nullptr;   // one past the program
    size_t knownSize = 0;
    const char* knownProgram = nullptr;
};

// The binary reader that resolves symbol names in a symbol table.
class ParserDtBinary : public ParserBinary {
public:
    void updateGlobalSymbols(SymbolsStack* stack, SymbolBaseHolder* table) override;
    ScriptSymbol* getSymbol() override;

    SymbolBaseHolder* table = nullptr;

protected:
    SymbolBase* trustedSymbol(uintptr_t address) const override;
};
