// Text-scanning tools of the text readers: blanks, comments, numbers, names, strings and lists.
#include "script/parse_tools.h"

#include <cstdint>
#include <cstring>

#include "core/number_text.h"
#include "script/symbol_name.h"
#include "script/tokenizer.h"
#include "script/w2_block_scan.h"

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The tests run in order and stop at the first mismatch, so a text shorter than three bytes is not
// read past its NUL. The casts are needed because plain char may be signed, and 0xEF would then
// never compare equal.
bool atBom(const char* c) {
    return static_cast<unsigned char>(c[0]) == 0xEF && static_cast<unsigned char>(c[1]) == 0xBB &&
           static_cast<unsigned char>(c[2]) == 0xBF;
}

// "axes" standing as a whole word.
bool atAxesWord(const char* c) {
    // c[4] is read after four characters have matched, so it still lies within the text, at worst
    // on its NUL.
    return std::strncmp(c, "axes", 4) == 0 && !ParseToolBox::isNameChar(c[4]);
}

// The characters matchBracket stops at for the pairs "()", "{}", "<>" and "[]": the NUL, the
// quotes and the bracket characters.
struct BracketStops {
    bool stop[256] = {};
    constexpr BracketStops() {
        // The loop below ends at its string's NUL without entering it, so the NUL gets its own
        // line. Without this entry the quick scan in matchBracket would run past the end of an
        // unclosed text.
        stop[0] = true;
        for (const char* c = "\"'(){}<>[]"; *c; ++c)
            stop[static_cast<unsigned char>(*c)] = true;
    }
    bool has(char c) const { return stop[static_cast<unsigned char>(c)]; }
};
constexpr BracketStops bracketStops;

// Results of VornParseTools::readList besides a count.
enum { kListOtherText = -1, kListTooMany = -2, kListEnd = -3 };

} // namespace

// ================================================================ BasicParseTools

void BasicParseTools::skipWscFrom(const char** cursor) {
    // The scan works on a copy and writes the cursor back once at the end, on failure too, so a
    // caller sees how far it got. A byte order mark is accepted at the entry position and not
    // again after a comment.
    const char* c = *cursor;
    if (atBom(c)) c += 3;
    for (;;) {
        while (ParseToolBox::isBlank(*c))
            c++;
        if (c[0] == '/' && c[1] == '*') {
            // Searched from the opening "/", so that "/*/" is a whole comment.
            const char* close = std::strstr(c, "*/");
            if (close) {
                c = close + 2;
            } else {
                // An unclosed comment with a record attached stops the scan just behind its
                // opening. With none attached, the step of two gets past the opening, and the
                // comment's text is then read as ordinary input.
                record(ParseError::UnexpectedEndOfStatement, c);
                c += 2;
                if (error) break;
            }
        } else if (c[0] == '/' && c[1] == '/') {
            while (*c && !ParseToolBox::isLineEnd(*c))
                c++;
            // The cursor must stay on the NUL here; the step below is meant for a line end.
            if (!*c) break;
            c++;
        } else {
            break;
        }
        if (!ok()) break;
    }
    *cursor = c;
}

void BasicParseTools::skipWs(const char** cursor) {
    if (atBom(*cursor)) *cursor += 3;
    ParseToolBox::skipWs(cursor);
}

void BasicParseTools::skipSeparator(const char** cursor, const char* separators) {
    skipWsc(cursor);
    ParseToolBox::skipSeparator(cursor, separators);
}

// Blanks must already be skipped. On failure the value is 0 and the cursor has not moved, which is
// how getnums recognises text it cannot read. "-.5" passes, since a digit follows the dot after
// the sign; a leading "+" does not.
bool BasicParseTools::readNumber(const char** cursor, double* value) {
    const char* c = *cursor;
    const char* m = c[0] == '-' ? c + 1 : c;
    // A number needs a digit before any exponent: "-", "." or "e5" alone is no number.
    if (!isDigit(m[0]) && !(m[0] == '.' && isDigit(m[1]))) {
        *value = 0.0;
        return false;
    }
    *value = sdecimal_2_double(*cursor);
    return true;
}

// Text that is no number yields 0.0 without an error, and a comma behind it is still skipped, so
// an empty item such as the one before the comma in ", 5" reads as 0. Callers that must tell this
// from a real 0 compare the cursor before and after.
double BasicParseTools::getnum(const char** cursor) {
    if (!ok()) return 0.0;
    skipWsc(cursor);
    // Skipping blanks may itself have recorded an unclosed comment, so the state is tested again
    // before a token is marked.
    if (!ok()) return 0.0;
    markToken(*cursor);
    double v;
    readNumber(cursor, &v);
    skipWsc(cursor);
    ParseToolBox::skipSeparator(cursor, ",");
    return v;
}

// Any failure returns 0, though values may already hold the numbers read before it. The end is
// tested between numbers, so a number that starts before it is read whole.
int BasicParseTools::getnums(const char** cursor, const char* end, double* values, int maxCount) {
    if (!ok()) return 0;
    int n = 0;
    // Trailing blanks and a comma can carry the cursor beyond end, hence a less-than test and not
    // one for equality. A null end gives no numbers at all.
    while (reinterpret_cast<uintptr_t>(*cursor) < reinterpret_cast<uintptr_t>(end) && **cursor) {
        // Tested before reading, so nothing is stored past the array: with maxCount 3, "1,2,3,4"
        // stores three values, then records the error and returns 0.
        if (n >= maxCount) {
            record(ParseError::BadArgument, *cursor);
            return 0;
        }
        const char* before = *cursor;
        double v = getnum(cursor);
        if (!ok()) return 0;
        if (*cursor == before) {
            // Text that is no number and no separator: reading on would never end.
            record(ParseError::UnexpectedCharacter, before);
            return 0;
        }
        values[n++] = v;
    }
    return n;
}

int BasicParseTools::getint(const char** cursor) {
    if (!ok()) return 0;
    skipWsc(cursor);
    if (!ok()) return 0;
    markToken(*cursor);
    const char* c = *cursor;
    int v = 0;
    // The conversion is called for a digit or a minus with a digit behind it. Other text leaves v
    // at 0 and records nothing.
    if (isDigit(c[0]) || (c[0] == '-' && isDigit(c[1]))) v = ParseToolBox::getInt(cursor);
    skipWsc(cursor);
    ParseToolBox::skipSeparator(cursor, ",");
    return v;
}

unsigned BasicParseTools::getuint(const char** cursor) {
    // A negative number wraps around: "-1" becomes the largest unsigned value.
    return static_cast<unsigned>(getint(cursor));
}

// Expects the opening quote and returns the closing one. On failure it returns the place where the
// scan stopped, so callers tell the cases apart by the character found there: a NUL, a line end,
// or the starting character when that is no quote.
const char* BasicParseTools::matchQuote(const char* position, int* doubledPairs) {
    if (doubledPairs) *doubledPairs = 0;
    char q = *position;
    if (q != '"' && q != '\'') {
        record(ParseError::UnexpectedCharacter, position);
        return position;
    }
    const char* p = position + 1;
    for (;;) {
        char c = *p;
        if (!c) {
            record(ParseError::UnexpectedEndOfStatement, p);
            return p;
        }
        if (ParseToolBox::isLineEnd(c)) {
            record(ParseError::UnexpectedCharacter, p);
            return p;
        }
        if (c == q) {
            // A doubled quote stands for one quote inside the string. In 'it''s' the pair is
            // counted and stepped over as a whole, and the last quote closes; the five raw
            // characters less one pair give the real length of four.
            if (p[1] != q) return p;
            if (doubledPairs) ++*doubledPairs;
            p += 2;
            continue;
        }
        p++;
    }
}

// Delivers the range between the quotes without copying, with doubled quotes still in it;
// doubledPairs tells how many characters a later copy will lose. The result is the quote
// character, or 0 on failure, when begin and end still point into the text.
char BasicParseTools::extractString(const char** cursor, const char** begin, const char** end,
                                    int* doubledPairs, const char* separators) {
    if (doubledPairs) *doubledPairs = 0;
    *begin = *end = *cursor;
    if (!ok()) return 0;
    skipWsc(cursor);
    if (!ok()) return 0;
    markToken(*cursor);
    const char* c = *cursor;
    *begin = *end = c;
    char q = *c;
    if (q != '"' && q != '\'') {
        record(ParseError::UnexpectedCharacter, c);
        return 0;
    }
    *begin = c + 1;
    const char* close = matchQuote(c, doubledPairs);
    *cursor = close;
    *end = close;
    // Without a record attached the failure shows only in where the scan stopped.
    if (*close != q || !ok()) return 0;
    *cursor = close + 1;
    skipWsc(cursor);
    ParseToolBox::skipSeparator(cursor, separators);
    return q;
}

// A missing name is not recorded as an error here; it shows as an empty range, begin equal to end.
void BasicParseTools::extractSymbol(const char** cursor, const char** begin, const char** end,
                                    const char* separators) {
    *begin = *end = *cursor;
    if (!ok()) return;
    skipWsc(cursor);
    if (!ok()) return;
    markToken(*cursor);
    *begin = *cursor;
    ParseToolBox::extractName(cursor, separators);
    *end = *cursor;
    skipWsc(cursor);
    ParseToolBox::skipSeparator(cursor, separators);
}

bool BasicParseTools::getSymbolToBuffer(const char** cursor, char* buffer, size_t bufferSize) {
    // Emptied before the first test, so that each early return leaves an empty string and not an
    // earlier name.
    if (buffer && bufferSize) buffer[0] = 0;
    if (!ok()) return false;
    skipWsc(cursor);
    if (!ok()) return false;
    markToken(*cursor);
    const char* b = *cursor;
    ParseToolBox::extractName(cursor, nullptr);
    const char* e = *cursor;
    skipWsc(cursor);
    ParseToolBox::skipSeparator(cursor, ",");
    // No name is a plain false without an error, but blanks and a following comma have already
    // been passed.
    if (e == b) return false;
    if (!ParseToolBox::copyToBuffer(b, static_cast<size_t>(e - b), buffer, bufferSize)) {
        // Never report a name that was not copied: the buffer would hold nothing
        // or a stale earlier name.
        record(ParseError::StringTooLong, b);
        if (buffer && bufferSize) buffer[0] = 0;
        return false;
    }
    return true;
}

unsigned long BasicParseTools::getSymbolEnum(const char** cursor, Tokenizer& tokenizer, bool lowercase) {
    // Taken before any blanks are skipped, so that an unknown name puts the cursor back to where
    // the call began and the caller can read the same text as something else. If no name could be
    // read, the cursor is not put back.
    const char* start = *cursor;
    char name[SymbolName::kSize];
    if (!getSymbolToBuffer(cursor, name, sizeof name) || !ok()) return 0;
    if (lowercase)
        for (char* p = name; *p; p++)
            if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    unsigned long id = tokenizer.lookup(name, 0);
    if (id) return id;
    *cursor = start;
    return 0;
}

int BasicParseTools::getSymbolEnum(const char** cursor, const char* const* list) {
    char name[SymbolName::kSize];
    bool found = getSymbolToBuffer(cursor, name, sizeof name);
    if (!found || !ok()) return 0;
    // The result is the place in the list counted from 1, or 0 for an unknown name. Unlike the
    // tokenizer variant, this one leaves the cursor behind the name even when it is unknown.
    return ParseToolBox::compareList(name, list, 0);
}

// Accepts a keyword by name or by its number in brackets, such as "[12]".
unsigned long BasicParseTools::getenum(const char** cursor, Tokenizer& tokenizer, bool lowercase) {
    if (!ok()) return 0;
    skipWsc(cursor);
    long n;
    if (**cursor == '[') {
        ++*cursor;
        skipWsc(cursor);
        markToken(*cursor);
        n = ParseToolBox::getInt(cursor);
        skipWsc(cursor);
        ParseToolBox::skipSeparator(cursor, ",");
        skipWsc(cursor);
        // A missing bracket returns 0 without recording an error, with the cursor on the character
        // found instead.
        if (**cursor != ']') return 0;
        ++*cursor;
        skipWsc(cursor);
        ParseToolBox::skipSeparator(cursor, ",");
    } else {
        n = static_cast<long>(getSymbolEnum(cursor, tokenizer, lowercase));
    }
    if (!ok()) return 0;
    // A number written in the text may belong to no current keyword, so it is checked before it is
    // used as an id. The 0 of a failed name lookup comes out as 0 whichever way this test goes.
    return tokenizer.isLiveNumber(n) ? static_cast<unsigned long>(n) : 0;
}

// Finds the end of the statement at the outer level without moving any cursor of the caller.
// Strings and round or curly sections are jumped as a whole: for a(b;c) "x;y"; the result is the
// last semicolon. Angle and square brackets are not jumped, so a semicolon inside them does end
// the search.
const char* BasicParseTools::findLineEnd(const char* position) {
    const char* p = position;
    for (;;) {
        // Repeated at each step, so that a semicolon or quote inside a comment is not taken for
        // code.
        skipWsc(&p);
        char c = *p;
        if (c == ')' || c == ';' || c == '}') return p;
        if (!c) {
            record(ParseError::UnexpectedEndOfStatement, p);
            return p;
        }
        if (c == '"' || c == '\'') {
            const char* q = matchQuote(p, nullptr);
            // Only a NUL ends the search here. If the string broke off at a line end, the scan
            // goes on behind that line end.
            if (!*q) return q;
            p = q + 1;
        } else if (c == '(' || c == '{') {
            const char* q = matchBracket(p, c == '(' ? "()" : "{}");
            if (!*q) return q;
            p = q + 1;
        } else {
            p++;
        }
    }
}

// Expects the opening bracket and returns its partner, or the final NUL when there is none. Only
// brackets of the given pair are counted; others are passed over without being matched.
const char* BasicParseTools::matchBracket(const char* position, const char* pair) {
    if (!pair || !pair[0] || *position != pair[0]) {
        record(ParseError::UnexpectedCharacter, position);
        return position;
    }
    // Every character the loop below acts on for the usual pairs; any other character is stepped
    // over without looking further (other pairs look at every character).
    const bool quick = bracketStops.has(pair[0]) && bracketStops.has(pair[1]);
    int depth = 1;
    for (const char* p = position + 1;; p++) {
        if (quick)
            while (!bracketStops.has(*p))
                p++;
        char c = *p;
        if (!c) {
            record(ParseError::UnexpectedEndOfStatement, p);
            return p;
        }
        if (c == '"' || c == '\'') {
            p = matchQuote(p, nullptr);
            if (!*p) return p;
            continue; // the closing quote (or line end) is no bracket
        }
        // A 2.x block inside a section is read by its own rules, where "'" starts a remark.
        if (c == '{' && pair[0] == '{' && endsWithW2(position + 1, p)) {
            const char* close = w2BlockClose(p);
            if (!close) {
                // Callers recognise failure by a NUL under the returned pointer, so the scan moves
                // to the end of the text before returning.
                while (*p)
                    p++;
                record(ParseError::UnexpectedEndOfStatement, p);
                return p;
            }
            // The block's opening brace was not counted in depth, so its closing brace must not be
            // either; the loop's own step moves past it.
            p = close;
            continue;
        }
        if (c == pair[1]) {
            // For "(a(b)c)" the depth goes 1, 2, 1, 0, and the bracket that brings it to 0 is the
            // result.
            if (--depth == 0) return p;
        } else if (c == pair[0]) {
            depth++;
        }
    }
}

// Quotes and comments get no special treatment. The caller must look at the character under the
// result, which may be one of the set, a line end or the NUL; reportEnd covers the NUL alone.
const char* BasicParseTools::findc(const char* position, const char* set, bool stopAtLineEnd,
                                   bool reportEnd) {
    const char* p = position;
    for (; *p; p++) {
        if (ParseToolBox::inSet(*p, set)) return p;
        if (stopAtLineEnd && ParseToolBox::isLineEnd(*p)) return p;
    }
    if (reportEnd) record(ParseError::UnexpectedEndOfStatement, p);
    return p;
}

bool BasicParseTools::copyToBuffer(const char* text, size_t length, char* buffer, size_t bufferSize) {
    // Only empty text is recorded. A text too long for the buffer is reported by the false result
    // alone.
    if (length == 0) record(ParseError::UnexpectedCharacter, text);
    return ParseToolBox::copyToBuffer(text, length, buffer, bufferSize);
}

void BasicParseTools::throwError(const char* message, const char* position, ParseError::Code code) {
    // With no record attached the error is dropped, and callers can notice it only by the returned
    // value or the cursor.
    if (error) error->record(code, position, message);
}

// Counts the line ends before the position, so the first line is 0. The position must lie in the
// same NUL-terminated text as begin; lineBounds, if given, receives the start of the line and the
// place just behind its last character.
int BasicParseTools::countLines(const char* begin, const char* position, const char** lineBounds) {
    if (!begin) {
        if (lineBounds) lineBounds[0] = lineBounds[1] = nullptr;
        return 0;
    }
    const char* p = position;
    // A null position, or one before the text, counts as the start of the text.
    if (!p || reinterpret_cast<uintptr_t>(p) < reinterpret_cast<uintptr_t>(begin)) p = begin;
    // An error found at the start of a line belongs to the line of the last token.
    while (p > begin && ParseToolBox::isBlank(*p))
        p--;
    int lines = 0;
    const char* lineStart = begin;
    // With a, LF, b, CR, LF, c and the position on c, the first LF counts, the CR does not because
    // an LF follows, and the second LF does. The result is 2 and the line starts at c.
    for (const char* q = begin; q < p; q++) {
        // LF always counts; CR unless another line end follows (CR LF once, CR CR once).
        if (*q == '\n' || (*q == '\r' && q[1] != '\r' && q[1] != '\n')) {
            lines++;
            lineStart = q + 1;
        }
    }
    if (lineBounds) {
        const char* e = p;
        while (*e && !ParseToolBox::isLineEnd(*e))
            e++;
        lineBounds[0] = lineStart;
        lineBounds[1] = e;
    }
    return lines;
}

// ================================================================ VornParseTools

int VornParseTools::readList(const char** cursor, char closer, double* values, int maxCount) {
    // The caller has already passed the opening bracket. Failures come back as negative codes with
    // the cursor at the offending place, and the caller chooses which error to record.
    int n = 0;
    for (;;) {
        skipWsc(cursor);
        if (!ok()) return kListOtherText;
        char c = **cursor;
        // Tested before the count, so a list of exactly maxCount numbers is accepted. It also lets
        // a list be empty or end in a comma: "(1,2,)" gives 2.
        if (c == closer) {
            ++*cursor;
            return n;
        }
        if (!c) return kListEnd;
        if (n >= maxCount) return kListTooMany;
        if (!readNumber(cursor, &values[n])) return kListOtherText;
        n++;
        skipWsc(cursor);
        ParseToolBox::skipSeparator(cursor, ",");
    }
}

bool VornParseTools::get(const char** cursor, Vorn::Vector& v) {
    // Reset first, so a failed read does not leave the caller with the old components.
    v = Vorn::Vector();
    if (!ok()) return false;
    skipWsc(cursor);
    if (!ok()) return false;
    markToken(*cursor);
    if (**cursor != '(') {
        record(ParseError::UnexpectedCharacter, *cursor);
        return false;
    }
    ++*cursor;
    double items[4];
    int n = readList(cursor, ')', items, 4);
    if (n < 0) {
        record(n == kListTooMany
                   ? ParseError::BadArgument
                   : (n == kListEnd ? ParseError::UnexpectedEndOfStatement : ParseError::UnexpectedCharacter),
               *cursor);
        return false;
    }
    for (int i = 0; i < n; i++)
        v.v[i] = items[i];
    v.len = n;
    skipWsc(cursor);
    ParseToolBox::skipSeparator(cursor, ",");
    // "()" is read to its end and records no error, yet returns false with a length of 0.
    return n > 0;
}

// Reads "<>", three angles in degrees with an optional scale, or three row vectors after the word
// "axes". The target is written after its form has been read, so a false result leaves it
// unchanged.
bool VornParseTools::get(const char** cursor, Vorn::Axes& a) {
    if (!ok()) return false;
    skipWsc(cursor);
    if (!ok()) return false;
    markToken(*cursor);
    if (**cursor == '<') {
        ++*cursor;
        double angles[3] = {0, 0, 0};
        int n = readList(cursor, '>', angles, 3);
        // One or two angles are refused like a broken list; none at all is allowed.
        if (n != 0 && n != 3) {
            record(ParseError::UnknownOperator, *cursor);
            return false;
        }
        double scales[3] = {1, 1, 1};
        // Keeps "<>" apart from "<>*2". The first sets count to 0 and leaves the matrix alone; the
        // second stores zero angles with a scale of 2.
        bool scaled = false;
        skipWsc(cursor);
        if (**cursor == '*') {
            ++*cursor;
            skipWsc(cursor);
            scaled = true;
            if (**cursor == '(') {
                ++*cursor;
                double s[3];
                int k = readList(cursor, ')', s, 3);
                if (k == 3) {
                    for (int j = 0; j < 3; j++)
                        scales[j] = s[j];
                } else {
                    // Recorded, yet the value is delivered: the caller's next test fails.
                    record(ParseError::BadArgument, *cursor);
                }
            } else {
                double s;
                if (!readNumber(cursor, &s)) {
                    record(ParseError::UnknownOperator, *cursor);
                    return false;
                }
                scales[0] = scales[1] = scales[2] = s;
            }
        }
        if (n == 0 && !scaled) {
            a.count = 0;
        } else {
            // "<90,0,0>*2" gives the rows (pi/2, 0, 0), (2, 2, 2) and (0, 0, 0). The count tells
            // how to read them: 2 for angles and scales, 3 for the row vectors of the "axes" form.
            for (int j = 0; j < 3; j++) {
                a.m[0][j] = angles[j] * Vorn::degToRad;
                a.m[1][j] = scales[j];
                a.m[2][j] = 0.0;
            }
            a.count = 2;
        }
        skipWsc(cursor);
        ParseToolBox::skipSeparator(cursor, ",");
        return true;
    }
    if (atAxesWord(*cursor)) {
        *cursor += 4;
        skipWsc(cursor);
        if (**cursor != '(') {
            record(ParseError::UnknownOperator, *cursor);
            return false;
        }
        ++*cursor;
        // Collected apart from the target, so that a bad row or a missing closing bracket does not
        // leave it half overwritten.
        double rows[3][3];
        for (int i = 0; i < 3; i++) {
            Vorn::Vector row;
            get(cursor, row);
            // The vector reader accepts one to four numbers, so the length has to be tested here.
            if (row.len != 3) {
                record(ParseError::UnknownOperator, *cursor);
                return false;
            }
            for (int j = 0; j < 3; j++)
                rows[i][j] = row.v[j];
        }
        skipWsc(cursor);
        if (**cursor != ')') {
            record(ParseError::UnknownOperator, *cursor);
            return false;
        }
        ++*cursor;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                a.m[i][j] = rows[i][j];
        a.count = 3;
        skipWsc(cursor);
        ParseToolBox::skipSeparator(cursor, ",");
        return true;
    }
    record(ParseError::UnknownOperator, *cursor);
    return false;
}

bool VornParseTools::get(const char** cursor, Vorn::CoordSys& cs) {
    if (!ok()) return false;
    skipWsc(cursor);
    if (!ok()) return false;
    markToken(*cursor);
    bool havePosition = false, haveAxes = false;
    Vorn::Vector position;
    Vorn::Axes axes;
    // Three items are read and "@" is one of them, so "(1,2,3)@<0,90,0>" takes the position, the
    // sign and the axes in turn. The order is free: the axes may come first.
    for (int item = 0; item < 3; item++) {
        skipWsc(cursor);
        if (!ok()) return false;
        const char* c = *cursor;
        if (*c == '@') {
            ++*cursor;
            continue;
        }
        if (*c == '(') {
            if (havePosition) {
                record(ParseError::UnexpectedCharacter, c);
                return false;
            }
            get(cursor, position);
            if (!ok()) return false;
            // The error is placed at the opening bracket, because the cursor has already moved
            // behind the vector. "(1,2)" ends here.
            if (position.len != 3) {
                record(ParseError::TypeMismatch, c);
                return false;
            }
            havePosition = true;
            continue;
        }
        if (haveAxes && (*c == '<' || atAxesWord(c))) {
            record(ParseError::UnexpectedCharacter, c);
            return false;
        }
        // Both tests are needed: a bad scale list records an error while the axes reader still
        // returns true.
        if (!get(cursor, axes) || !ok()) return false;
        haveAxes = true;
    }
    // The target is cleared once everything has been read, so a failed read leaves it as it was.
    cs.clear();
    if (havePosition) cs.set(position);
    if (haveAxes) cs.set(axes);
    return true;
}

// ================================================================ SymbolParseTools

unsigned SymbolParseTools::gethexuint(const char** cursor) {
    if (!ok()) return 0;
    skipWsc(cursor);
    if (!ok()) return 0;
    markToken(*cursor);
    size_t v = ParseToolBox::getSizeT(cursor, 16);
    skipWsc(cursor);
    ParseToolBox::skipSeparator(cursor, ",");
    // A value wider than unsigned loses its upper bits.
    return static_cast<unsigned>(v);
}

vec SymbolParseTools::getlwvec(const char** cursor) {
    vec r;
    // Separate statements fix the order in which the components are read. A missing number becomes
    // 0, and after an error the remaining components are 0 too.
    r.x = static_cast<float>(getnum(cursor));
    r.y = static_cast<float>(getnum(cursor));
    r.z = static_cast<float>(getnum(cursor));
    return r;
}

t_string SymbolParseTools::getlwstring(const char** cursor) {
    return lwString(cursor, false);
}

t_string SymbolParseTools::getlwstring2(const char** cursor) {
    return lwString(cursor, true);
}

// An unquoted string ends at a space, or with toLineEnd at the line end: "red brick" written
// without quotes gives "red" in the first case and both words in the second. Quoted text is read
// the same way in both, and a doubled quote has no special meaning.
t_string SymbolParseTools::lwString(const char** cursor, bool toLineEnd) {
    t_string s;
    if (!ok()) return s;
    skipWsc(cursor);
    if (!ok()) return s;
    markToken(*cursor);
    const char* b = *cursor;
    const char* p;
    if (*b == '"') {
        b++;
        p = b;
        while (*p && *p != '"' && !ParseToolBox::isLineEnd(*p))
            p++;
    } else {
        p = b;
        while (*p && !ParseToolBox::isLineEnd(*p) && (toLineEnd || *p != ' '))
            p++;
    }
    s.cloneLimited(b, p);
    // The character that ended the string is stepped over, but a NUL is not. Reaching the NUL is
    // recorded as an error even though the text read so far is still returned, so an unquoted last
    // line needs its line end.
    if (!*p) {
        record(ParseError::UnexpectedEndOfStatement, p);
        *cursor = p;
    } else {
        *cursor = p + 1;
    }
    return s;
}

// ================================================================ ParseToolBox

int ParseToolBox::getInt(const char** cursor) {
    return modulo_2_int(*cursor, 10);
}

size_t ParseToolBox::getSizeT(const char** cursor, int radix) {
    bool negative = false;
    if (**cursor == '-') {
        negative = true;
        ++*cursor;
    }
    uint64_t v = modulo_2_size_t(*cursor, radix);
    // The subtraction is unsigned and wraps, so "-1" gives the largest value.
    return static_cast<size_t>(negative ? 0 - v : v);
}

// Returns the place counted from 1, which leaves 0 for no match; the list must end in a null
// pointer. With n of 0 whole names are compared, and "off" in the list "on", "off" gives 2. With n
// of 1 only the first letter counts, so the same name gives 1: the earliest match wins.
int ParseToolBox::compareList(const char* name, const char* const* list, int n) {
    if (!name || !list) return 0;
    for (int i = 0; list[i]; i++) {
        bool same = n > 0 ? std::strncmp(name, list[i], static_cast<size_t>(n)) == 0
                          : std::strcmp(name, list[i]) == 0;
        if (same) return i + 1;
    }
    return 0;
}

bool ParseToolBox::copyToBuffer(const char* text, size_t length, char* buffer, size_t bufferSize) {
    // The closing NUL needs a byte of its own, so a buffer of 8 takes at most 7 characters. On
    // refusal nothing is written, and the caller must clear the buffer itself if it may hold old
    // text.
    if (length == 0 || length >= bufferSize || !buffer) return false;
    std::memcpy(buffer, text, length);
    buffer[length] = 0;
    return true;
}
