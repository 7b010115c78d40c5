// The error record of the text readers: recording the first error, bounds checks and texts.
#include "script/parse_error.h"

// The order must follow ParseError::Code, since the code is the index. Codes 0 and 1 have empty
// entries because reportText answers them without the table.
const char* const _parseErrorName[ParseError::CodeCount] = {
    "",
    "",
    "Unknown operator",
    "Unexpected end of expression",
    "Unknown symbol",
    "Unexpected end of statement",
    "Unknown command",
    "Type mismatch",
    "No memory",
    "Symbol declared twice",
    "I/O error",
    "Nested error",
    "Network error",
    "<silent error>",
    "String too long",
    "Unexpected character",
    "Interrupted by user",
    "Bad argument",
    "Wrong attribute order",
};

void ParseError::record(Code c, const char* pos, const char* msg) {
    if (code != NoError || c == NoError) return;
    code = c;
    if (msg)
        message.clone(msg);
    else
        message.free();
    // Drops an older hint, so a hint for this error has to be set after record returns.
    hint.free();
    if (pos) errorPos = pos;
}

void ParseError::clear() {
    code = NoError;
    tokenStart = nullptr;
    errorPos = nullptr;
    message.free();
    hint.free();
}

bool ParseError::checkBounds(const char* text, size_t length) {
    // Compared as addresses: the positions may point into another text.
    uintptr_t lo = reinterpret_cast<uintptr_t>(text);
    uintptr_t hi = lo + length;
    uintptr_t e = reinterpret_cast<uintptr_t>(errorPos);
    // The end itself is allowed for an error: with length 5, offset 5 passes and 6 fails.
    if (!errorPos || e < lo || e > hi) {
        errorPos = nullptr;
        tokenStart = nullptr;
        return false;
    }
    uintptr_t t = reinterpret_cast<uintptr_t>(tokenStart);
    // A token needs a character inside the text, hence >= here: with length 5, an error at 3 and a
    // token at 5 leave both at 3.
    if (!tokenStart || t < lo || t >= hi) tokenStart = errorPos;
    return true;
}

const char* ParseError::reportText() const {
    if (code == NoError || code == SilentError) return nullptr;
    if (code == Message) return message.c_str();
    return codeText(code);
}

const char* ParseError::codeText(int c) {
    return c >= 0 && c < CodeCount ? _parseErrorName[c] : "";
}
