// The error record of every text reader: the first error recorded wins, later
// ones are dropped until the owner clears the record, so a chain of reading
// steps can run to its end and be tested once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/t_string.h"

class ParseError {
public:
    enum Code : int32_t {
        NoError = 0,
        Message = 1, // the record's own message is the text
        UnknownOperator = 2,
        UnexpectedEndOfExpression = 3,
        UnknownSymbol = 4,
        UnexpectedEndOfStatement = 5,
        UnknownCommand = 6,
        TypeMismatch = 7,
        NoMemory = 8,
        SymbolDeclaredTwice = 9,
        IOError = 10,
        NestedError = 11,
        NetworkError = 12,
        SilentError = 13, // stops parsing, never reported
        StringTooLong = 14,
        UnexpectedCharacter = 15,
        InterruptedByUser = 16,
        BadArgument = 17,
        WrongAttributeOrder = 18,
        CodeCount = 19
    };

    Code code = NoError;
    // Where the token being read began (set by the scanning tools).
    const char* tokenStart = nullptr;
    // Where the error was found.
    const char* errorPos = nullptr;
    // The text of code 1, or empty.
    t_string message;
    // A line that helps mend the error (the words a keyword could have been), shown after the
    // report's text; empty for none.
    t_string hint;

    bool ok() const { return code == NoError; }

    // Records an error when none is recorded yet: the code, the message (or
    // empty) and, when pos is not null, the position. Code 0 records nothing.
    void record(Code c, const char* pos, const char* msg = nullptr);
    // Back to no error: code 0, no positions, empty message.
    void clear();
    // Keeps the positions inside [text, text + length]: an error position
    // outside clears both positions and gives false; a token start outside
    // (or at text + length) becomes the error position.
    bool checkBounds(const char* text, size_t length);

    // The text a report shows: the message for code 1, the table text for
    // the other codes; null for no error and for the silent error.
    const char* reportText() const;
    // The table text of a code ("" for codes outside the table).
    static const char* codeText(int c);
};

// Texts of the codes, indexed by code.
extern const char* const _parseErrorName[ParseError::CodeCount];
