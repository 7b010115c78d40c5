// The system's own string type, the short name key StringId, and the split
// listener interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/number_text.h"
#include "core/s2n.h"

class QuickSorter;
class cext_object;

// Receives the pieces of t_string::split, one call per piece. The piece lies
// inside the string being split: it must not be kept past the call.
class t_string_split_listner {
public:
    virtual ~t_string_split_listner() = default;
    virtual void split(const char* piece) = 0;
};

// One pointer to a NUL-terminated heap text (array new); null is the empty
// string. Copies take their own heap copy. Whitespace is tab, line feed, form
// feed, carriage return and space. Path operations treat "/" and "\" alike.
class t_string {
public:
    t_string() noexcept : text(nullptr) {}
    t_string(const char* source) : text(allocCharsCopy(source)) {}
    t_string(const t_string& other) : text(allocCharsCopy(other.text)) {}
    t_string(t_string&& other) noexcept : text(other.text) { other.text = nullptr; }
    ~t_string() { delete[] text; }
    t_string& operator=(const t_string& other);
    t_string& operator=(t_string&& other) noexcept;
    t_string& operator=(const char* source);

    // The text pointer: null for the null string.
    const char* get() const { return text; }
    char* get() { return text; }
    // The text, "" for the null string.
    const char* c_str() const { return text ? text : ""; }
    size_t length() const { return strlenSafe(text); }
    bool isEmpty() const { return !text || !text[0]; }

    // New array of n characters plus a terminator at index n (the other
    // characters are unset); returns it.
    char* alloc(size_t n);
    void free();
    // Copy of source; null gives the null string.
    void clone(const char* source);
    // The characters of [begin, end), stopping early at a NUL.
    void cloneLimited(const char* begin, const char* end);
    // n characters read from source; after a quote character is copied the next
    // source character (the second of a doubled quote) is skipped.
    void cloneLimitedQuotes(const char* source, int n, char quote);
    // Copies the text with s2n_strncpy semantics.
    void cloneTo(char* buffer, size_t size) const;

    static char* allocCharsCopy(const char* source); // null for null
    static void freeChars(char* chars);
    static size_t strlenSafe(const char* source) { return source ? s2n_strlen(source) : 0; }

    // Appending; a null argument changes nothing.
    t_string& strct(const char* tail);
    t_string& operator+=(const char* tail) { return strct(tail); }
    t_string& operator+=(const t_string& tail) { return strct(tail.text); }
    t_string& preConcat(const char* head);

    // Integers in decimal, pointers in upper-case hexadecimal without prefix
    // (null gives "0"), reals with at most 5 decimals and trailing zeros dropped.
    t_string& operator+=(int value);
    t_string& operator+=(unsigned int value) { return *this += static_cast<unsigned long>(value); }
    t_string& operator+=(unsigned long value);
    t_string& operator+=(const void* pointer);
    t_string& operator+=(float value) { return *this += static_cast<double>(value); }
    t_string& operator+=(double value);

    t_string operator+(const char* tail) const;
    t_string operator+(const t_string& tail) const { return *this + tail.text; }
    t_string operator+(int value) const;
    t_string operator+(unsigned int value) const;
    t_string operator+(unsigned long value) const;
    t_string operator+(const void* pointer) const;
    t_string operator+(float value) const;
    t_string operator+(double value) const;

    // The text becomes the number; with width > 0 it is at most width
    // characters, padded on the left with fill (0: no padding).
    t_string& int_init(int value, int width = 0, int base = 10, char fill = 0);
    t_string& uint_init(uint64_t value, int width = 0, int base = 10, char fill = 0);
    t_string& float_init(double value, int width = 0, int maxDecimals = 5, char fill = 0);

    // n copies of source (an allocated empty text for n <= 0 or an empty source).
    t_string& repeat(const char* source, int n);
    // Pads with fill up to length, in front when atFront is set, else behind.
    t_string& fillToLength(int length, char fill, bool atFront);
    // Replaces non-overlapping occurrences from the left; an empty search text
    // leaves the text unchanged.
    t_string& replace(const char* from, const char* to);

    // In-place editors; a null text stays null.
    t_string& replace(char from, char to);
    t_string& trimHeadWs();
    t_string& trimTailWs();
    t_string& replaceNonAscii(char c);
    t_string& replaceWs(char c);
    t_string& toUpper();
    // Removes the first n characters when there are at least n.
    t_string& cutOff(int n);
    t_string& pathReplaceSlashes(char c);
    // Collapses "name/.." components: "a/b/../c" becomes "a/c".
    t_string& pathRemoveRootDirFromFilename();
    t_string& pathAddLastSlash(char c = '/');
    // Cuts the text at each separator (separator 0: at line ends, CR LF and
    // LF CR counting as one) and hands each piece to the listener.
    void split(char separator, t_string_split_listner& listener);

    // True when the text is null or holds only whitespace.
    bool isWhite() const;
    // Index of the extension's "." in the last path component, or the length.
    size_t pathFindExtension() const;
    // Index just after the last "/" or "\", 0 when there is none.
    size_t pathFindFilename() const;

    // s2n_strcmp order with null counting as "".
    int compare(const t_string& other, QuickSorter* sorter = nullptr) const;
    // Null and "" are equal on either side.
    bool operator==(const char* other) const;
    bool operator==(const t_string& other) const { return *this == other.text; }
    bool operator!=(const char* other) const { return !(*this == other); }
    bool operator!=(const t_string& other) const { return !(*this == other.text); }

    static uint64_t hashPtr(const char* source);     // 0 for null
    static uint32_t fingerPrint(const char* source); // 0xADEFEDBC for null

    // Reads a whole stream into the string; returns the length, or 0 with a
    // null text. Defined with the stream code.
    unsigned long load(cext_object* stream);

private:
    struct Adopt {};
    // Takes ownership of an array made with array new.
    t_string(char* chars, Adopt) noexcept : text(chars) {}
    void adopt(char* chars) {
        delete[] text;
        text = chars;
    }

    char* text;
};

// A 16-byte name key: texts of up to 14 characters are kept inline (bytes 0 to
// 14, byte 15 = 0), longer ones as a heap copy whose pointer is in bytes 0 to 7
// (byte 15 = 1). The empty id is the heap form with a null pointer.
class StringId {
public:
    StringId() noexcept { setEmpty(); }
    explicit StringId(const char* source) {
        setEmpty();
        assign(source);
    }
    StringId(const StringId& other) {
        setEmpty();
        assign(other.get());
    }
    StringId(StringId&& other) noexcept;
    ~StringId() { free(); }
    StringId& operator=(const StringId& other);
    StringId& operator=(StringId&& other) noexcept;

    static const int maxInline = 14;

    // Frees a heap text, then stores the new one; null leaves the empty id.
    void assign(const char* source);
    // The text; null for the empty id.
    const char* get() const { return data.bytes[15] ? data.heap : data.bytes; }
    bool isEmpty() const { return data.bytes[15] ? (!data.heap || !data.heap[0]) : !data.bytes[0]; }
    bool isInline() const { return data.bytes[15] == 0; }
    void free();
    // s2n_strcmp order with a null heap text counting as "".
    int compare(const StringId& other, QuickSorter* sorter = nullptr) const;

private:
    void setEmpty() {
        data.heap = nullptr;
        data.bytes[15] = 1;
    }
    union {
        char* heap;
        char bytes[16];
    } data;
};

static_assert(sizeof(StringId) == 16, "StringId is a 16-byte key");
