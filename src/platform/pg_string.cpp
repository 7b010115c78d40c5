// The toolkit's string: its operations over a t_string.
#include "platform/pg_string.h"

bool pgString::isAllWhiteSpace() const {
    return text_.isWhite();
}

void pgString::copyTo(char* buffer, unsigned long size) const {
    // For size 0 the size - 1 below would wrap round to a huge length.
    if (size == 0 || !buffer) return;
    // Leaves a valid empty text even if cloneTo writes nothing. The last byte is then zeroed as
    // the bound: "abcdef" with size 4 gives "abc".
    buffer[0] = 0;
    text_.cloneTo(buffer, size - 1);
    buffer[size - 1] = 0;
}

char* pgString::alloc(unsigned long n) {
    return text_.alloc(n);
}

unsigned long pgString::length() const {
    return text_.length();
}

// Only the ends are trimmed: "  in  side \n" becomes "in  side".
void pgString::trimWhiteSpace() {
    text_.trimHeadWs();
    text_.trimTailWs();
}

// Afterwards get() returns null while c_str() returns "".
void pgString::setNull() {
    text_.free();
}

bool pgString::operator==(const char* text) const {
    return text_ == text;
}
bool pgString::operator==(const pgString& other) const {
    return text_ == other.text_;
}
// The negation of ==, so a null text and "" are not different here either.
bool pgString::operator!=(const char* text) const {
    return !(text_ == text);
}

pgString& pgString::operator+=(const char* text) {
    text_ += text;
    return *this;
}
pgString& pgString::operator+=(int value) {
    text_ += value;
    return *this;
}
pgString& pgString::operator+=(float value) {
    text_ += value;
    return *this;
}
pgString& pgString::operator+=(double value) {
    text_ += value;
    return *this;
}
pgString& pgString::operator+=(unsigned long value) {
    text_ += value;
    return *this;
}
pgString& pgString::operator+=(void* pointer) {
    // The cast selects the const void* form of the append, which writes the address as text.
    text_ += static_cast<const void*>(pointer);
    return *this;
}

// Like the other + operators, works on a copy, so the left operand keeps its text.
pgString pgString::operator+(const char* text) const {
    pgString r(*this);
    r.text_ += text;
    return r;
}
pgString pgString::operator+(int value) const {
    pgString r(*this);
    r.text_ += value;
    return r;
}
pgString pgString::operator+(double value) const {
    pgString r(*this);
    r.text_ += value;
    return r;
}
pgString pgString::operator+(float value) const {
    pgString r(*this);
    r.text_ += value;
    return r;
}
pgString pgString::operator+(unsigned long value) const {
    pgString r(*this);
    r.text_ += value;
    return r;
}
pgString pgString::operator+(void* pointer) const {
    pgString r(*this);
    r.text_ += static_cast<const void*>(pointer);
    return r;
}

pgString& pgString::operator=(const pgString& other) {
    // Hands over to the const char* overload below, so a null text in other arrives as null.
    if (this != &other) *this = other.text_.get();
    return *this;
}

pgString& pgString::operator=(const char* text) {
    // The copy is made before the old text is freed: the source may point into it.
    t_string copy(text);
    // The cast does what std::move would: it offers the local copy as an rvalue. With "hello
    // world", assigning get() + 6 leaves "world".
    text_ = static_cast<t_string&&>(copy);
    return *this;
}
