// The system's own string type: building, joining, trimming, searching and splitting text.
#include "core/t_string.h"

namespace {

// Vertical tab is not in the set, so the trimming and whitespace functions treat it as text.
inline bool isWs(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
inline bool isSlash(char c) {
    return c == '/' || c == '\\';
}

// With n = 0 neither pointer is touched, which is what lets callers pass null for an absent text.
inline void copyBytes(char* dst, const char* src, size_t n) {
    for (size_t i = 0; i < n; ++i)
        dst[i] = src[i];
}

// One new array holding a followed by b (either may be null).
char* joinChars(const char* a, const char* b) {
    const size_t la = t_string::strlenSafe(a);
    const size_t lb = t_string::strlenSafe(b);
    char* r = new char[la + lb + 1];
    copyBytes(r, a, la);
    copyBytes(r + la, b, lb);
    r[la + lb] = 0;
    return r;
}

} // namespace

// ---- construction and copies ----

t_string& t_string::operator=(const t_string& other) {
    // A null text is copied as null, so the difference between no text and an empty one survives.
    if (this != &other) adopt(allocCharsCopy(other.text));
    return *this;
}

// Takes over the array and leaves the source without text. The self test is needed because the own
// array is deleted before the pointer is taken.
t_string& t_string::operator=(t_string&& other) noexcept {
    if (this != &other) {
        delete[] text;
        text = other.text;
        other.text = nullptr;
    }
    return *this;
}

t_string& t_string::operator=(const char* source) {
    clone(source);
    return *this;
}

// Gives the string a new array for n characters and returns it for the caller to fill. Only the
// terminator is set; the n characters before it are uninitialised. The string keeps ownership.
char* t_string::alloc(size_t n) {
    char* chars = new char[n + 1];
    chars[n] = 0;
    adopt(chars);
    return chars;
}

void t_string::free() {
    delete[] text;
    text = nullptr;
}

// The new text is always built before the old one is freed, so a source that
// lies inside this string stays valid.
void t_string::clone(const char* source) {
    adopt(allocCharsCopy(source));
}

// Copies up to end or the terminator, whichever comes first. A null begin or an end before begin
// gives an empty string, not a null one.
void t_string::cloneLimited(const char* begin, const char* end) {
    int n = begin ? static_cast<int>(end - begin) : 0;
    if (n < 0) n = 0;
    int len = 0;
    while (len < n && begin[len])
        ++len;
    char* chars = new char[len + 1];
    copyBytes(chars, begin, static_cast<size_t>(len));
    chars[len] = 0;
    adopt(chars);
}

// n limits the characters stored, not those read: with n = 3 the source a""b yields a"b after
// reading four. Whatever follows a stored quote is skipped, so quotes in the source have to be
// doubled.
void t_string::cloneLimitedQuotes(const char* source, int n, char quote) {
    if (n < 0) n = 0;
    char* chars = new char[n + 1];
    int i = 0;
    for (; i < n; ++i) {
        const char c = *source;
        if (!c) break; // never read past the source's terminator
        ++source;
        chars[i] = c;
        if (c == quote && *source) ++source; // the second of a doubled quote
    }
    chars[i] = 0;
    adopt(chars);
}

// A text of size or more characters fills the buffer completely and leaves it without a
// terminator.
void t_string::cloneTo(char* buffer, size_t size) const {
    s2n_strncpy(buffer, c_str(), size);
}

// Null in gives null out, while an empty text gets an array of its own. The array comes from
// new[], so it is released with freeChars or by the string that adopts it.
char* t_string::allocCharsCopy(const char* source) {
    if (!source) return nullptr;
    const size_t len = s2n_strlen(source);
    char* chars = new char[len + 1];
    copyBytes(chars, source, len + 1);
    return chars;
}

void t_string::freeChars(char* chars) {
    delete[] chars;
}

// ---- concatenation ----

t_string& t_string::strct(const char* tail) {
    // An empty tail is skipped only if there is a text already; on a string without text it goes
    // on, and the result is an empty text instead of null.
    if (!tail || (text && !*tail)) return *this;
    adopt(joinChars(text, tail));
    return *this;
}

// The mirror of strct with the same treatment of null and empty. The head may lie inside this
// string, since the joined array is complete before it is adopted.
t_string& t_string::preConcat(const char* head) {
    if (!head || (text && !*head)) return *this;
    adopt(joinChars(head, text));
    return *this;
}

// The joined array is handed straight to the result, without a second copy, and this string stays
// as it was.
t_string t_string::operator+(const char* tail) const {
    return t_string(joinChars(text, tail), Adopt());
}

namespace {

// Number texts as appended to strings.
struct NumberText {
    char chars[32];
    explicit NumberText(int value) {
        unsigned int room = 21;
        int_2_modulo(value, chars, room, 0, 10);
    }
    explicit NumberText(unsigned long value, int base = 10) {
        unsigned int room = 21;
        size_t_2_modulo(value, chars, room, 0, base, false);
    }
    // Pointers are written as numbers in base 16.
    explicit NumberText(const void* pointer) : NumberText(reinterpret_cast<uintptr_t>(pointer), 16) {}
    // At most five decimals are written, the same argument that float_init passes as maxDecimals.
    explicit NumberText(double value) {
        unsigned int room = 31;
        double_2_natural(value, chars, room, 5, 0);
    }
};

} // namespace

// The temporary NumberText lives until the end of the full expression, so its buffer is still
// valid while strct copies from it.
t_string& t_string::operator+=(int value) {
    return strct(NumberText(value).chars);
}
t_string& t_string::operator+=(unsigned long value) {
    return strct(NumberText(value).chars);
}
t_string& t_string::operator+=(const void* pointer) {
    return strct(NumberText(pointer).chars);
}
t_string& t_string::operator+=(double value) {
    return strct(NumberText(value).chars);
}

t_string t_string::operator+(int value) const {
    return *this + NumberText(value).chars;
}
t_string t_string::operator+(unsigned int value) const {
    return *this + NumberText(static_cast<unsigned long>(value)).chars;
}
t_string t_string::operator+(unsigned long value) const {
    return *this + NumberText(value).chars;
}
t_string t_string::operator+(const void* pointer) const {
    return *this + NumberText(pointer).chars;
}
t_string t_string::operator+(float value) const {
    return *this + NumberText(static_cast<double>(value)).chars;
}
t_string t_string::operator+(double value) const {
    return *this + NumberText(value).chars;
}

// ---- number initialisers: the number is written straight into the new array ----

t_string& t_string::int_init(int value, int width, int base, char fill) {
    // The array needs one byte more than the width for the terminator: width 4 allocates 5.
    // Without a width there is no padding, so fill is passed as 0. The two initialisers below
    // follow the same scheme.
    unsigned int room = width > 0 ? static_cast<unsigned int>(width) + 1 : 21;
    char* chars = new char[room];
    int_2_modulo(value, chars, room, width > 0 ? fill : 0, base);
    adopt(chars);
    return *this;
}

t_string& t_string::uint_init(uint64_t value, int width, int base, char fill) {
    unsigned int room = width > 0 ? static_cast<unsigned int>(width) + 1 : 21;
    char* chars = new char[room];
    size_t_2_modulo(value, chars, room, width > 0 ? fill : 0, base, false);
    adopt(chars);
    return *this;
}

t_string& t_string::float_init(double value, int width, int maxDecimals, char fill) {
    unsigned int room = width > 0 ? static_cast<unsigned int>(width) + 1 : 31;
    char* chars = new char[room];
    double_2_natural(value, chars, room, maxDecimals, width > 0 ? fill : 0);
    adopt(chars);
    return *this;
}

// ---- whole-text builders ----

t_string& t_string::repeat(const char* source, int n) {
    const size_t len = strlenSafe(source);
    const size_t count = n > 0 ? static_cast<size_t>(n) : 0;
    char* chars = new char[len * count + 1];
    for (size_t i = 0; i < count; ++i)
        copyBytes(chars + i * len, source, len);
    chars[len * count] = 0;
    adopt(chars);
    return *this;
}

// Pads and never shortens: "7" with length 3 and '0' at the front becomes "007". A string without
// text counts as length 0 and becomes padding only.
t_string& t_string::fillToLength(int length, char fill, bool atFront) {
    const size_t cur = strlenSafe(text);
    if (length <= 0 || cur >= static_cast<size_t>(length)) return *this;
    const size_t total = static_cast<size_t>(length);
    const size_t pad = total - cur;
    char* chars = new char[total + 1];
    char* padAt = atFront ? chars : chars + cur;
    for (size_t i = 0; i < pad; ++i)
        padAt[i] = fill;
    copyBytes(atFront ? chars + pad : chars, text, cur);
    chars[total] = 0;
    adopt(chars);
    return *this;
}

// Works in two passes, first counting the hits to size the array, then copying. Hits do not
// overlap, and inserted text is not searched again, so to may contain from. A null to removes the
// hits.
t_string& t_string::replace(const char* from, const char* to) {
    // An empty search text would match everywhere without advancing.
    if (!text || !from || !*from) return *this;
    const size_t lf = s2n_strlen(from);
    const size_t lt = strlenSafe(to);

    size_t hits = 0;
    for (const char* p = text; (p = s2n_strstr(p, from)) != nullptr; p += lf)
        ++hits;
    if (!hits) return *this;

    // Replacing X by yz in aXbX gives 4 - 2 + 4 = 6. The subtraction comes first and cannot go
    // below zero, because the hits lie side by side in the text.
    const size_t len = s2n_strlen(text) - hits * lf + hits * lt;
    char* chars = new char[len + 1];
    char* out = chars;
    const char* p = text;
    for (const char* hit; (hit = s2n_strstr(p, from)) != nullptr; p = hit + lf) {
        copyBytes(out, p, static_cast<size_t>(hit - p));
        out += hit - p;
        copyBytes(out, to, lt);
        out += lt;
    }
    // Copies what follows the last hit, together with the terminator.
    s2n_strcpy(out, p);
    adopt(chars);
    return *this;
}

// ---- in-place editors ----

t_string& t_string::replace(char from, char to) {
    if (text)
        for (char* p = text; *p; ++p)
            if (*p == from) *p = to;
    return *this;
}

t_string& t_string::trimHeadWs() {
    if (!text) return *this;
    const char* p = text;
    while (isWs(*p))
        ++p;
    if (p != text) {
        // The rest is moved down and the pointer kept, because text must remain the start of the
        // array for delete[]. The destination stays behind the source, so a forward copy is
        // correct despite the overlap.
        char* d = text;
        while ((*d++ = *p++) != 0) {
        }
    }
    return *this;
}

t_string& t_string::trimTailWs() {
    if (!text) return *this;
    size_t len = s2n_strlen(text);
    // The test of len comes first, so an empty or all-white text stops at 0 instead of reading
    // before the array.
    while (len && isWs(text[len - 1]))
        --len;
    text[len] = 0;
    return *this;
}

// Works on bytes, so a UTF-8 character of two bytes turns into two replacement characters.
t_string& t_string::replaceNonAscii(char c) {
    if (text)
        for (char* p = text; *p; ++p)
            if (static_cast<unsigned char>(*p) >= 128) *p = c;
    return *this;
}

t_string& t_string::replaceWs(char c) {
    if (text)
        for (char* p = text; *p; ++p)
            if (isWs(*p)) *p = c;
    return *this;
}

t_string& t_string::toUpper() {
    if (text)
        for (char* p = text; *p; ++p)
            if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    return *this;
}

// Removes the first n characters: "hello" with 2 becomes "llo". If n equals the length the text
// becomes empty; if it is larger nothing changes.
t_string& t_string::cutOff(int n) {
    if (!text || n <= 0 || s2n_strlen(text) < static_cast<size_t>(n)) return *this;
    const char* p = text + n;
    char* d = text;
    while ((*d++ = *p++) != 0) {
    }
    return *this;
}

t_string& t_string::pathReplaceSlashes(char c) {
    if (text)
        for (char* p = text; *p; ++p)
            if (isSlash(*p)) *p = c;
    return *this;
}

// Resolves ".." components in place: "a/b/../c" becomes "a/c", and a leading "../" is simply
// dropped. Both slashes separate components, but a ".." is removed only when "/" or the end of the
// text follows it.
t_string& t_string::pathRemoveRootDirFromFilename() {
    if (!text) return *this;
    // Every removal restarts from the front, because the component before the removed pair is no
    // longer known: "a/b/../../c" first becomes "a/../c", then "c". Each round shortens the text,
    // so the loop ends.
    for (bool changed = true; changed;) {
        changed = false;
        char* prev = nullptr; // start of the component before the current one
        for (char* start = text;;) {
            char* end = start;
            while (*end && !isSlash(*end))
                ++end;
            if (end - start == 2 && start[0] == '.' && start[1] == '.' && (*end == '/' || !*end)) {
                // Drop "..", its following "/" and the component before it.
                char* from = prev ? prev : start;
                const char* rest = *end ? end + 1 : end;
                while ((*from++ = *rest++) != 0) {
                }
                changed = true;
                break;
            }
            if (!*end) break;
            prev = start;
            start = end + 1;
        }
    }
    return *this;
}

t_string& t_string::pathAddLastSlash(char c) {
    // Either kind of slash at the end counts, whatever c is. Null and empty texts stay as they
    // are, so an empty path does not turn into a root.
    if (!text || !*text || isSlash(text[s2n_strlen(text) - 1])) return *this;
    const char tail[2] = {c, 0};
    return strct(tail);
}

// Passes the pieces to the listener without copying them, by writing a terminator over each
// separator for the duration of the call. The listener must not replace or free this string, since
// the loop goes on with pointers into it. "a,b," gives "a", "b" and an empty piece; an empty text
// gives one empty piece, a null one none. A separator of 0 splits at line ends.
void t_string::split(char separator, t_string_split_listner& listener) {
    if (!text) return;
    char* piece = text;
    for (;;) {
        char* end = piece;
        if (separator)
            while (*end && *end != separator)
                ++end;
        else
            while (*end && *end != '\r' && *end != '\n')
                ++end;
        // Kept to put the separator back after the call, and to tell a CR LF pair from two equal
        // line ends.
        const char saved = *end;
        if (!saved) {
            listener.split(piece);
            return;
        }
        *end = 0;
        listener.split(piece);
        *end = saved;
        piece = end + 1;
        // CR LF and LF CR are one line end; two equal ones are two.
        if (!separator && (*piece == '\r' || *piece == '\n') && *piece != saved) ++piece;
    }
}

// ---- queries ----

bool t_string::isWhite() const {
    if (text)
        for (const char* p = text; *p; ++p)
            if (!isWs(*p)) return false;
    return true;
}

// Returns the index after the last slash: 2 for "a/b.txt", 0 without a slash, and the text length
// if the text ends in one.
size_t t_string::pathFindFilename() const {
    size_t after = 0;
    if (text)
        for (size_t i = 0; text[i]; ++i)
            if (isSlash(text[i])) after = i + 1;
    return after;
}

// Finds the last dot of the file name, 5 in "x.tar.gz". The search starts behind the last slash,
// so the dot in "a.b/c" does not count. Without a dot the text length is returned, the place where
// an extension could be appended.
size_t t_string::pathFindExtension() const {
    if (!text) return 0;
    size_t dot = 0;
    bool found = false;
    size_t i = pathFindFilename();
    for (; text[i]; ++i)
        if (text[i] == '.') {
            dot = i;
            found = true;
        }
    return found ? dot : i;
}

int t_string::compare(const t_string& other, QuickSorter*) const {
    return s2n_strcmp(c_str(), other.c_str());
}

// A null argument compares like an empty text.
bool t_string::operator==(const char* other) const {
    return s2n_strcmp(c_str(), other ? other : "") == 0;
}

// Each character is mixed in by XOR and then by multiplication, modulo 2^64: for "a" c is 104 and
// the hash 104 * 104 = 10816. The cast to signed char gives bytes from 128 up the same value on
// every platform. Null and empty both give 0.
uint64_t t_string::hashPtr(const char* source) {
    uint64_t h = 0;
    if (source)
        for (; *source; ++source) {
            const uint64_t c =
                static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(*source)) + 7);
            h ^= c;
            h *= c;
        }
    return h;
}

// Order matters, since each step multiplies the value so far by the character plus 1, modulo 2^32.
// Null and empty both return the starting value.
uint32_t t_string::fingerPrint(const char* source) {
    uint32_t h = 0xADEFEDBCu;
    if (source)
        for (; *source; ++source) {
            const uint32_t c =
                static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*source)) + 1);
            h = h * c + 1435u;
        }
    return h;
}

// ---- StringId ----

StringId::StringId(StringId&& other) noexcept {
    data = other.data;
    // Both ids would otherwise hold, and later delete, the same heap array.
    other.setEmpty();
}

StringId& StringId::operator=(const StringId& other) {
    if (this != &other) assign(other.get());
    return *this;
}

StringId& StringId::operator=(StringId&& other) noexcept {
    if (this != &other) {
        // The own heap text has to go before data is overwritten, as data holds the only pointer
        // to it.
        free();
        data = other.data;
        other.setEmpty();
    }
    return *this;
}

// Short texts are stored inside the id, longer ones in a heap array, and byte 15 of data tells
// which: 0 for inline, 1 for heap. A null source leaves the id empty.
void StringId::assign(const char* source) {
    if (!source) {
        free();
        return;
    }
    // The new form is made before the old text goes, so the source may be
    // this id's own text.
    const size_t len = s2n_strlen(source);
    if (len <= static_cast<size_t>(maxInline)) {
        // The detour over a local array is needed because free() resets data, where an inline
        // source may lie.
        char chars[maxInline + 1];
        copyBytes(chars, source, len + 1);
        free();
        copyBytes(data.bytes, chars, len + 1);
        data.bytes[15] = 0;
    } else {
        char* chars = t_string::allocCharsCopy(source);
        free();
        data.heap = chars;
        // free() and the move operations depend on this mark: without it the array would never be
        // deleted.
        data.bytes[15] = 1;
    }
}

void StringId::free() {
    if (data.bytes[15]) delete[] data.heap;
    setEmpty();
}

int StringId::compare(const StringId& other, QuickSorter*) const {
    const char* a = get();
    const char* b = other.get();
    // An id without text sorts like an empty one, so null never reaches the comparison.
    return s2n_strcmp(a ? a : "", b ? b : "");
}
