// Text-scanning tools shared by every text reader: a cursor moves through a
// NUL-terminated text, skipping blanks and comments and reading numbers,
// names, keywords, quoted strings, bracketed groups and geometry literals.
//
// The tools record the first error in an optional ParseError; without a
// record nothing is recorded. Once the record holds an error, the token
// readers read nothing: they return 0 / false / an empty result and leave the
// cursor where the failing step left it.
//
// Blanks are tab, line feed, form feed, carriage return and space (not
// vertical tab); a line end is a line feed or a carriage return; a name is an
// ASCII letter or "_" followed by letters, digits and "_".
#pragma once

#include <cstddef>

#include "core/t_string.h"
#include "core/vec.h"
#include "core/vorn_geometry.h"
#include "script/parse_error.h"

class Tokenizer;

class BasicParseTools {
public:
    explicit BasicParseTools(ParseError* record = nullptr) : error(record) {}

    // Skips a UTF-8 byte-order mark at the start, blanks, "//" line comments
    // and "/* */" block comments. An unclosed block comment records 5.
    // Inline for the common case of nothing to skip: the scanners call it
    // before and after almost every token.
    inline void skipWsc(const char** cursor);
    // Skips a byte-order mark, then blanks only.
    void skipWs(const char** cursor);
    // skipWsc, then steps over one character of the set.
    void skipSeparator(const char** cursor, const char* separators);

    // A decimal number with an optional "-", then blanks, comments and one ",".
    // Text that is no number gives 0 and only blanks, comments and one "," are consumed.
    double getnum(const char** cursor);
    // Numbers as getnum while the cursor lies before end; returns how many were
    // read, or 0 on an error (17 when more than maxCount numbers stand there,
    // 15 at text that is no number).
    int getnums(const char** cursor, const char* end, double* values, int maxCount);
    int getint(const char** cursor);
    unsigned getuint(const char** cursor);

    // The position must be at a double or single quote: returns the closing
    // quote and the number of doubled quote pairs met. The NUL records 5, a line
    // end records 15; both return their position.
    const char* matchQuote(const char* position, int* doubledPairs);
    // A quoted string: begin/end bound its raw text (doubled quotes still
    // doubled), then blanks, comments and one separator are skipped; returns the
    // quote character, or 0 on failure (15 when no quote stands there).
    char extractString(const char** cursor, const char** begin, const char** end, int* doubledPairs,
                       const char* separators);
    // A name (possibly empty) as [begin, end), then blanks, comments and one separator.
    void extractSymbol(const char** cursor, const char** begin, const char** end, const char* separators);
    // A name into the buffer, then blanks, comments and one ",". No name: empty
    // buffer, false. A name that does not fit records 14 ("String too long")
    // and gives an empty buffer and false.
    bool getSymbolToBuffer(const char** cursor, char* buffer, size_t bufferSize);
    // A keyword of the tokenizer (ASCII capitals lowered when lowercase is set).
    // Not a keyword: the cursor is put back and 0 returned. No name or an error:
    // 0 without restoring the cursor.
    unsigned long getSymbolEnum(const char** cursor, Tokenizer& tokenizer, bool lowercase);
    // 1-based place of the name in a NULL-terminated list, 0 when absent, when
    // there is no name or on an error; the name is consumed either way.
    int getSymbolEnum(const char** cursor, const char* const* list);
    // A keyword by name, or by its number written as "[" n "]"; 0 unless the
    // number is a live entry of the tokenizer's table.
    unsigned long getenum(const char** cursor, Tokenizer& tokenizer, bool lowercase);

    // The end of a statement: ")", ";" or "}" outside quotes and nested
    // brackets, or the NUL (which records 5).
    const char* findLineEnd(const char* position);
    // The position must be at pair[0]: returns the matching pair[1], skipping
    // quoted strings. Not at the opener records 15; the NUL records 5.
    const char* matchBracket(const char* position, const char* pair);
    // First character of the set (and, with stopAtLineEnd, first line end);
    // the NUL when none, which records 5 when reportEnd is set.
    const char* findc(const char* position, const char* set, bool stopAtLineEnd, bool reportEnd);
    // Length 0 records 15; then ParseToolBox::copyToBuffer.
    bool copyToBuffer(const char* text, size_t length, char* buffer, size_t bufferSize);
    // Records the code with a copy of the message at the position (a null
    // position keeps the stored one) when no error is recorded yet.
    void throwError(const char* message, const char* position, ParseError::Code code);
    // True when no record is attached or it holds no error.
    bool ok() const { return !error || error->ok(); }

    // 0-based line index of position within the text from begin; blanks at the
    // position are stepped back over first. lineBounds (may be null) receives
    // the line's start and end (the first NUL or line end at or after it).
    static int countLines(const char* begin, const char* position, const char** lineBounds);

    void setErrorRecord(ParseError* record) { error = record; }

protected:
    // Copies the cursor into the record's token start (only while it holds no error).
    void markToken(const char* position) {
        if (error && error->ok()) error->tokenStart = position;
    }
    void record(ParseError::Code code, const char* position) {
        if (error) error->record(code, position);
    }
    // A number at the cursor, without blank skipping; the cursor stays when no
    // digit stands there. Returns whether a number was read.
    static bool readNumber(const char** cursor, double* value);

    ParseError* error;

private:
    // skipWsc where something (a blank, a "/" or a byte-order mark) may be skipped.
    void skipWscFrom(const char** cursor);
};

// Literal forms of the double-precision geometry values.
class VornParseTools : public BasicParseTools {
public:
    explicit VornParseTools(ParseError* record = nullptr) : BasicParseTools(record) {}

    // "(" up to four numbers ")"; then blanks, comments and one ",".
    bool get(const char** cursor, Vorn::Vector& v);
    // "<>" (identity), "<" h, p, b ">" in degrees with an optional "*" and
    // "(" three scales ")" or one scale, or "axes" "(" three 3-vectors ")".
    bool get(const char** cursor, Vorn::Axes& a);
    // Three items: "@", a position "(" x, y, z ")" and an axes form, each at most once.
    bool get(const char** cursor, Vorn::CoordSys& cs);

private:
    // Numbers separated by blanks or "," up to the closer; returns the count, or
    // -1 at other text (no error recorded), the NUL, or more than maxCount numbers.
    int readList(const char** cursor, char closer, double* values, int maxCount);
};

// Readers of LightWave text.
class SymbolParseTools : public BasicParseTools {
public:
    explicit SymbolParseTools(ParseError* record = nullptr) : BasicParseTools(record) {}

    // A hexadecimal integer (optional "-"), then blanks, comments and one ",".
    unsigned gethexuint(const char** cursor);
    // Three numbers.
    vec getlwvec(const char** cursor);
    // A string in double quotes (ending at the next quote or line end), or
    // else the text up to the next space or line end; the cursor is left one
    // past the terminator. The NUL first records 5 and leaves the cursor on it.
    t_string getlwstring(const char** cursor);
    // As getlwstring, but an unquoted string runs to the line end.
    t_string getlwstring2(const char** cursor);

private:
    t_string lwString(const char** cursor, bool toLineEnd);
};

// The class of each byte value for names: 0 for no name character, nameStart for an ASCII letter
// or "_", nameDigit for an ASCII digit.
namespace name_chars {
enum : unsigned char { nameStart = 1, nameDigit = 2 };
struct Table {
    unsigned char of[256];
};
constexpr Table make() {
    Table t{};
    for (int c = 'a'; c <= 'z'; ++c)
        t.of[c] = nameStart;
    for (int c = 'A'; c <= 'Z'; ++c)
        t.of[c] = nameStart;
    t.of[static_cast<unsigned char>('_')] = nameStart;
    for (int c = '0'; c <= '9'; ++c)
        t.of[c] = nameDigit;
    return t;
}
inline constexpr Table table = make();
} // namespace name_chars

// Stateless helpers: no blank skipping, no error record.
class ParseToolBox {
public:
    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
    static bool isLineEnd(char c) { return c == '\n' || c == '\r'; }
    // One look in a table of the 256 byte values: every name and keyword is read through these.
    static bool isNameStart(char c) {
        return name_chars::table.of[static_cast<unsigned char>(c)] == name_chars::nameStart;
    }
    static bool isNameChar(char c) { return name_chars::table.of[static_cast<unsigned char>(c)] != 0; }
    // True when c is a character of the set (the NUL never is).
    static bool inSet(char c, const char* set) {
        if (!c || !set) return false;
        for (; *set; set++)
            if (*set == c) return true;
        return false;
    }

    // Steps over a name; a cursor not at a name start stays.
    static void extractName(const char** cursor, const char* /*separators*/) {
        const char* c = *cursor;
        if (!isNameStart(*c)) return;
        while (isNameChar(*c))
            c++;
        *cursor = c;
    }
    // Decimal integer with optional "-".
    static int getInt(const char** cursor);
    // Integer in the radix with optional "-".
    static size_t getSizeT(const char** cursor, int radix);
    // 1-based place of name in the NULL-terminated list (n = 0: whole texts;
    // n > 0: first n characters), 0 when absent.
    static int compareList(const char* name, const char* const* list, int n);
    // False (buffer untouched) when length is 0 or not below the buffer size;
    // otherwise copies and terminates.
    static bool copyToBuffer(const char* text, size_t length, char* buffer, size_t bufferSize);
    // Steps over one character of the set.
    static void skipSeparator(const char** cursor, const char* separators) {
        if (inSet(**cursor, separators)) ++*cursor;
    }
    // Steps over blanks.
    static void skipWs(const char** cursor) {
        while (isBlank(**cursor))
            ++*cursor;
    }
};

inline void BasicParseTools::skipWsc(const char** cursor) {
    const char* c = *cursor;
    // Most calls stand at a token already: no blank (all lie at or below the space), no "/" and no
    // byte-order mark.
    const unsigned char first = static_cast<unsigned char>(*c);
    if (first > ' ' && first != '/' && first != 0xEF) return;
    if (first == 0xEF) {
        skipWscFrom(cursor);
        return;
    }
    // Blanks between tokens are stepped over here; only a "/" (perhaps a comment) needs the rest.
    while (ParseToolBox::isBlank(*c))
        c++;
    *cursor = c;
    if (*c == '/') skipWscFrom(cursor);
}
