// The toolkit's string: a t_string behind a table of virtual operations, so
// that a component handed a caller's string (a text stream returning a typed
// line, the platform root returning its extended name) fills it through that
// table. PGString is its use-counted form.
#pragma once

#include "core/t_string.h"
#include "platform/pg_object.h"

class pgString {
public:
    pgString() = default;
    pgString(const char* text) : text_(text) {}
    pgString(const pgString& other) : text_(other.text_) {}
    virtual ~pgString() = default;

    // True when the text is empty or only white space.
    virtual bool isAllWhiteSpace() const;
    // At most size - 1 characters and a terminating zero; nothing for size 0.
    virtual void copyTo(char* buffer, unsigned long size) const;
    // A writable buffer of n characters (plus the terminator) owned by the string.
    virtual char* alloc(unsigned long n);
    virtual unsigned long length() const;
    virtual void trimWhiteSpace();
    virtual void setNull();

    virtual bool operator==(const char* text) const;
    virtual bool operator==(const pgString& other) const;
    virtual bool operator!=(const char* text) const;

    virtual pgString& operator+=(const char* text);
    virtual pgString& operator+=(int value);
    virtual pgString& operator+=(float value);
    virtual pgString& operator+=(double value);
    virtual pgString& operator+=(unsigned long value);
    virtual pgString& operator+=(void* pointer);

    virtual pgString operator+(const char* text) const;
    virtual pgString operator+(int value) const;
    virtual pgString operator+(double value) const;
    virtual pgString operator+(float value) const;
    virtual pgString operator+(unsigned long value) const;
    virtual pgString operator+(void* pointer) const;

    // Replace the text with a private copy; the source may be this string or
    // point into its own text.
    virtual pgString& operator=(const pgString& other);
    virtual pgString& operator=(const char* text);

    // The text pointer (null when empty) and the text ("" when empty).
    const char* get() const { return text_.get(); }
    const char* c_str() const { return text_.c_str(); }
    const t_string& str() const { return text_; }

private:
    t_string text_;
};

// The use-counted string made by the platform root.
class PGString : public PGObject, public pgString {
public:
    PGString() = default;
    using pgString::operator=;
};
