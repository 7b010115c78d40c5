// Script values: every value that an expression produces or consumes derives
// from `datatype`. Operators, member access and conversions are virtual
// operations, so the expression parser never needs to know a value's class.
//
// Values on the parser's value stack live in one growing byte buffer that may
// move: no value may point into that buffer, and a value on the stack is
// never destructed, only `destroy`ed when the stack removes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/t_string.h"
#include "core/vorn_geometry.h"

class Parser;
class PGTextStream;
class ScriptSymbolCore;
class DtAllocator;
class ScriptTokens;
class TokenizerLazy;

// The 1-based number of a member name in a value type's member table: through the parser's
// keyword tables when it has them, else in the plain list; 0 when the name is not there.
long lookupMember(Parser const& parser, TokenizerLazy ScriptTokens::*table, char const* const* list,
                  char const* name);

// Operation codes handed to Parser::execute and datatype::execute.
// Codes 0 to 40 are the built-in functions (their 0-based place in the
// function keyword table); 19 and 20 are offered to the value itself.
enum parser_func : int {
    pf_length = 19,
    pf_size = 20,
    pf_call = 41,          // call of a callable value: ( )
    pf_noPrefix = 42,      // no prefix operator
    pf_negate = 43,        // prefix -
    pf_not = 44,           // prefix !
    pf_atPrefix = 45,      // prefix @
    pf_increment = 46,     // postfix ++
    pf_decrement = 47,     // postfix --
    pf_atPostfix = 48,     // postfix @
    pf_angleBrackets = 49, // < >
    pf_noBinary = 50,      // no binary operator
    pf_comma = 51,         // ,
    pf_member = 52,        // .
    pf_add = 53,           // +
    pf_subtract = 54,      // -
    pf_multiply = 55,      // *
    pf_divide = 56,        // /
    pf_power = 57,         // ^
    pf_equal = 58,         // ==
    pf_greater = 59,       // >
    pf_less = 60,          // <
    pf_notEqual = 61,      // !=
    pf_greaterEqual = 62,  // >=
    pf_lessEqual = 63,     // <=
    pf_exponent = 64,      // e or E: a times 10 to the power b
    pf_or = 65,            // |
    pf_and = 66,           // &
    pf_remainder = 67,     // %
    pf_at = 68,            // binary @
    pf_assign = 69         // =
};

// Names of the type codes (getType indexes it).
constexpr int prototyperNamesCount = 35;
extern const char* const __prototyperNames[prototyperNamesCount];

class datatype {
public:
    datatype() = default;
    datatype(const datatype&) = default;
    datatype& operator=(const datatype&) = default;
    virtual ~datatype() {}

    // The symbol core this value refers to; null for a plain value.
    virtual ScriptSymbolCore* symbolcore() const { return nullptr; }
    // Pushes the value onto the parser's stack.
    virtual bool put(Parser* parser);
    // Takes the value of source (converted); false when it cannot.
    virtual bool copy(Parser& parser, datatype const& source);
    // Performs one operation on the parser's stack (see Parser).
    virtual bool execute(Parser& parser, parser_func f);
    // Member number of a name: -1 when the value has no members at all, 0 for
    // a name it does not know.
    virtual long member(Parser const& parser, char const* name);
    virtual bool clear() { return false; }
    // Writes "--- " and the type name and, when the value has a text form,
    // " value=" with the text and the line end. Returns 0.
    virtual int info(Parser& parser, PGTextStream& stream, int level, unsigned long index);

    // Conversions: true with the value, or false with the empty result.
    virtual bool get(double& out) const;
    virtual bool get(Vorn::Vector& out) const;
    virtual bool get(Vorn::Axes& out) const;
    virtual bool get(Vorn::CoordSys& out) const;
    virtual bool get(Parser& parser, t_string& out) const;
    virtual bool get(char const*& out) const;

    // A heap copy (made with new), owned by the caller.
    virtual datatype* allocCopy(DtAllocator* allocator) const = 0;
    virtual bool constant() const { return true; }
    virtual int getType() const { return 0; }
    virtual int dtType() const { return 0; }
    virtual int dtSymbolType() const { return dtType(); }
    virtual char const* getTypeName() const;
    // Releases what the value owns without destroying the object.
    virtual void destroy() {}
};

// Root of the kinds that hold one plain value: supplies the assignment.
class DtRoot : public datatype {
public:
    // Only "=": takes the top value with copy, removes it and pushes itself.
    bool execute(Parser& parser, parser_func f) override;
};

// Type and kind codes of the value types held by DtData.
template <class T> struct DtDataKind;
template <> struct DtDataKind<double> { static constexpr int type = 2; };
template <> struct DtDataKind<Vorn::Vector> { static constexpr int type = 3; };
template <> struct DtDataKind<Vorn::Axes> { static constexpr int type = 4; };
template <> struct DtDataKind<Vorn::CoordSys> { static constexpr int type = 5; };

// One value of type T.
template <class T> class DtData : public DtRoot {
public:
    T value;

    DtData() : value() {}
    explicit DtData(T const& v) : value(v) {}

    using datatype::get;
    bool put(Parser* parser) override;
    // A failed conversion leaves the value as it was.
    bool copy(Parser&, datatype const& source) override {
        T converted;
        if (!source.get(converted)) return false;
        value = converted;
        return true;
    }
    bool get(T& out) const override {
        out = value;
        return true;
    }
    datatype* allocCopy(DtAllocator*) const override { return new DtData<T>(value); }
    int getType() const override { return DtDataKind<T>::type; }
    int dtType() const override { return DtDataKind<T>::type; }
};

extern template class DtData<double>;
extern template class DtData<Vorn::Vector>;
extern template class DtData<Vorn::Axes>;
extern template class DtData<Vorn::CoordSys>;

// Nothing.
class dt_void : public datatype {
public:
    using datatype::get;
    bool get(Parser& parser, t_string& out) const override;
    datatype* allocCopy(DtAllocator*) const override { return new dt_void; }
};

// A number.
class dt_double : public DtData<double> {
public:
    dt_double() : DtData<double>(0.0) {}
    explicit dt_double(double v) : DtData<double>(v) {}

    using DtData<double>::get;
    bool put(Parser* parser) override;
    bool execute(Parser& parser, parser_func f) override;
    bool clear() override {
        value = 0;
        return true;
    }
    bool get(Vorn::Vector& out) const override;
    bool get(Parser& parser, t_string& out) const override;
    datatype* allocCopy(DtAllocator*) const override { return new dt_double(value); }
};

// A string. A heap string points to a t_string (owned when the owned flag is
// set). An inline string has no heap text: its characters and NUL follow the
// object directly, so it exists only inside the parser's value stack, where it
// moves together with its text.
class DtString : public datatype {
public:
    // The longest string a script can build by joining (16 MB): far beyond any scene, and
    // small enough that its few working copies fit in memory.
    static constexpr size_t maxLength = size_t(16) << 20;

    // An owned, empty heap string.
    DtString() : heap(new t_string), owned(1), inlineText(0) {}
    // An owned heap string with a copy of the text (null counts as "").
    explicit DtString(const char* text) : heap(new t_string(text ? text : "")), owned(1), inlineText(0) {}
    // A heap string over a text that stays with its owner.
    explicit DtString(t_string* shared) : heap(shared), owned(0), inlineText(0) {}
    // Copies take their own heap text.
    DtString(const DtString& other)
        : datatype(other), heap(new t_string(other.text())), owned(1), inlineText(0) {}
    DtString& operator=(const DtString&) = delete;
    ~DtString() override { destroy(); }

    // The characters of the string ("" once a heap string is destroyed).
    const char* text() const {
        return inlineText ? reinterpret_cast<const char*>(this + 1) : (heap ? heap->c_str() : "");
    }
    bool isInline() const { return inlineText != 0; }
    // A heap string takes a copy of the text (null counts as ""): an owned text is replaced, a
    // shared one is rewritten where its owner keeps it. An inline one, whose room is fixed, is
    // left alone.
    void assign(const char* text);

    using datatype::get;
    bool put(Parser* parser) override;
    bool execute(Parser& parser, parser_func f) override;
    long member(Parser const& parser, char const* name) override;
    bool get(Parser& parser, t_string& out) const override;
    bool get(char const*& out) const override;
    datatype* allocCopy(DtAllocator*) const override { return new DtString(text()); }
    int getType() const override { return 1; }
    int dtType() const override { return 1; }
    void destroy() override;

private:
    friend class Parser;
    struct InlineTag {};
    // The inline form: only the parser makes it, in its buffer, and writes the
    // characters behind it.
    explicit DtString(InlineTag) : heap(nullptr), owned(0), inlineText(1) {}

    t_string* heap;
    int32_t owned;
    int32_t inlineText; // the characters follow the object
};

// An array of owned values. Not convertible to any other kind.
class DtArray : public datatype {
public:
    DtArray() = default;
    DtArray(const DtArray& other) : datatype(other) { copy(other); }
    DtArray& operator=(const DtArray&) = delete;
    ~DtArray() override { free(); }

    // Takes ownership of the value and adds it at the end.
    void append(datatype* value);
    // Replaces the elements by heap copies of the other array's elements.
    void copy(DtArray const& other);
    using datatype::copy;
    // Deletes every element and the array.
    void free();

    size_t size() const { return count; }
    size_t capacity() const { return cap; }
    datatype* at(size_t i) const { return i < count ? elements[i] : nullptr; }

    bool execute(Parser& parser, parser_func f) override;
    long member(Parser const& parser, char const* name) override;
    bool clear() override {
        free();
        return true;
    }
    datatype* allocCopy(DtAllocator*) const override { return new DtArray(*this); }
    int getType() const override { return 6; }
    void destroy() override { free(); }

private:
    datatype** elements = nullptr;
    size_t cap = 0;
    size_t count = 0;
};

// Forwards the operations of a value to a target value.
template <class T> class dt_filter : public T {
public:
    explicit dt_filter(T* t = nullptr) : target(t) {}

    bool put(Parser* parser) override { return target ? target->put(parser) : T::put(parser); }
    bool copy(Parser& parser, datatype const& source) override {
        return target ? target->copy(parser, source) : T::copy(parser, source);
    }
    bool execute(Parser& parser, parser_func f) override {
        return target ? target->execute(parser, f) : T::execute(parser, f);
    }
    long member(Parser const& parser, char const* name) override {
        return target ? target->member(parser, name) : T::member(parser, name);
    }
    bool clear() override { return target ? target->clear() : T::clear(); }
    bool get(double& out) const override { return target ? target->get(out) : T::get(out); }
    bool get(Vorn::Vector& out) const override { return target ? target->get(out) : T::get(out); }
    bool get(Vorn::Axes& out) const override { return target ? target->get(out) : T::get(out); }
    bool get(Vorn::CoordSys& out) const override { return target ? target->get(out) : T::get(out); }
    bool get(Parser& parser, t_string& out) const override {
        return target ? target->get(parser, out) : T::get(parser, out);
    }
    bool get(char const*& out) const override { return target ? target->get(out) : T::get(out); }
    bool constant() const override { return target ? target->constant() : T::constant(); }
    int getType() const override { return target ? target->getType() : T::getType(); }

protected:
    T* target;
};

// A counted reference to a symbol core; every operation goes to the core's
// value. The reference keeps the core alive while it exists.
class dt_symbol : public dt_filter<datatype> {
public:
    // Takes one use of the core (null gives an empty reference).
    explicit dt_symbol(ScriptSymbolCore* core);
    dt_symbol(const dt_symbol&) = delete;
    dt_symbol& operator=(const dt_symbol&) = delete;
    ~dt_symbol() override { destroy(); }

    ScriptSymbolCore* symbolcore() const override { return core; }
    int dtType() const override { return 7; }
    int dtSymbolType() const override;
    datatype* allocCopy(DtAllocator*) const override { return new dt_symbol(core); }
    // Drops the use of the core (deleting it at its last use); the reference
    // becomes empty.
    void destroy() override;

private:
    ScriptSymbolCore* core;
};
