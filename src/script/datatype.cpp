// Script values: the base behaviour of every value type, and the void, number, string, array
// and symbol values.
#include "script/datatype.h"

#include <cstring>

#include "platform/text_stream.h"
#include "script/dt_geometry.h"
#include "script/keyword_tables.h"
#include "script/parse_tools.h"
#include "script/parser.h"
#include "script/script_symbol.h"
#include "script/script_tokens.h"

// Gives script values their behaviour: the base versions refuse operators, assignment and
// conversions, and each kind overrides what it supports. For a binary operator the object itself
// is the left operand and the right one lies on top of the parser's value stack, where execute
// reads it and leaves the result. The object may lie in that same stack, so whatever is still
// needed is copied out before the stack changes. The names below are indexed by getType, which
// ties their order to the type codes.
const char* const __prototyperNames[prototyperNamesCount] = {
    "{unknown}", "string",       "double",         "vector",      "axes",          "coordSys",
    "array",     "#symbolName#", "symbol",         "clearable",   "stringable",    "metaTexture",
    "material",  "mesh",         "bitmap",         "displaceMap", "shadowMap",     "vertexMap",
    "fiberPack", "sharedObject", "shape",          "blend",       "texture",       "mapping",
    "surface",   "light",        "shapeSelection", "animOb",      "shaderNode",    "group",
    "{command}", "{enum}",       "{code}",         "(arguments)", "{anim vectors}"};

// ---- datatype ----

bool datatype::put(Parser*) {
    // Kinds that inherit this, such as dt_void and DtArray, cannot be pushed through put.
    return false;
}

bool datatype::copy(Parser&, datatype const&) {
    return false;
}

bool datatype::execute(Parser&, parser_func) {
    return false;
}

long datatype::member(Parser const&, char const*) {
    return -1;
}

int datatype::info(Parser& parser, PGTextStream& stream, int, unsigned long) {
    stream << "--- " << getTypeName();
    t_string text;
    // The line end belongs to the text branch, so a value without a text form leaves its line open
    // for the caller.
    if (get(parser, text)) stream << " value=" << text.c_str() << pgtsEndLine;
    return 0;
}

bool datatype::get(double& out) const {
    out = 0;
    return false;
}

bool datatype::get(Vorn::Vector& out) const {
    out.len = 0;
    return false;
}

bool datatype::get(Vorn::Axes& out) const {
    // Axes are marked empty by a count of -1, not by 0 as a vector's length is; a coordinate
    // system carries the same mark in its axes.
    out.count = -1;
    return false;
}

bool datatype::get(Vorn::CoordSys& out) const {
    out.axes.count = -1;
    return false;
}

bool datatype::get(Parser&, t_string& out) const {
    out.free();
    return false;
}

bool datatype::get(char const*& out) const {
    out = nullptr;
    return false;
}

char const* datatype::getTypeName() const {
    int t = getType();
    // A code outside 0 to 34 falls back to the first name, so the table is never read out of
    // range.
    return t >= 0 && t < prototyperNamesCount ? __prototyperNames[t] : __prototyperNames[0];
}

// ---- DtRoot and DtData ----

bool DtRoot::execute(Parser& parser, parser_func f) {
    if (f != pf_assign) return false;
    // The conversion runs while the right side is still on the stack, so a refused assignment
    // removes nothing.
    if (!copy(parser, *parser.peek(0))) return false;
    parser.get(1);
    // Pushing itself makes the assigned value the result of the expression.
    return put(&parser);
}

template <class T> bool DtData<T>::put(Parser* parser) {
    parser->putValue(*this);
    return true;
}

// The body of put exists only in this file and the header declares these instances extern, so a
// further value type needs a line here, one there and a DtDataKind.
template class DtData<double>;
template class DtData<Vorn::Vector>;
template class DtData<Vorn::Axes>;
template class DtData<Vorn::CoordSys>;

// ---- dt_void ----

bool dt_void::get(Parser&, t_string& out) const {
    out = "<void>";
    return true;
}

// ---- dt_double ----

bool dt_double::put(Parser* parser) {
    // Repeats the inherited body so that putValue receives a dt_double and not its base
    // DtData<double>.
    parser->putValue(*this);
    return true;
}

bool dt_double::get(Vorn::Vector& out) const {
    // A number converts to a vector of one component: 3 gives length 1 with v[0] = 3, the rest as
    // a fresh Vector has it.
    out = Vorn::Vector();
    out.v[0] = value;
    out.len = 1;
    return true;
}

bool dt_double::get(Parser&, t_string& out) const {
    out.float_init(value, 0, 5);
    return true;
}

bool dt_double::execute(Parser& parser, parser_func f) {
    // Taken first because this object may lie in the value stack, where removing the right operand
    // and pushing a result can reuse its bytes.
    const double left = value;
    switch (f) {
    case pf_length:
        parser.put(left);
        return true;
    case pf_size:
        parser.put(1.0);
        return true;
    case pf_negate:
        parser.put(-left);
        return true;
    case pf_increment:
    case pf_decrement:
        // The stored value changes first: the pushed result may overwrite this
        // value's place on the stack.
        value = f == pf_increment ? left + 1 : left - 1;
        // The result is the number before the change: with 5 stored, ++ stores 6 and pushes 5.
        parser.put(left);
        return true;
    case pf_comma: {
        Vorn::Vector r;
        if (!parser.peek(0)->get(r)) return false;
        parser.get(1);
        DtVector result(left);
        // Left becomes the first component and the right side follows: 1 joined to (2, 3) has
        // r.len 2, so v[1] = 2, v[2] = 3 and the length is 3. With any other right length the
        // result stays as built from left alone.
        if (r.len >= 1 && r.len <= 3) {
            for (int i = 0; i < r.len; ++i)
                result.value.v[i + 1] = r.v[i];
            result.value.len = 1 + r.len;
        }
        parser.putValue(result);
        return true;
    }
    case pf_assign:
        return DtRoot::execute(parser, f);
    case pf_add:
    case pf_subtract:
    case pf_multiply:
    case pf_divide:
    case pf_equal:
    case pf_greater:
    case pf_less:
    case pf_notEqual:
    case pf_greaterEqual:
    case pf_lessEqual:
        break;
    default:
        // Refused before the right operand is touched, so the stack is unchanged.
        return false;
    }
    double r;
    // Unlike the comma case, which just returns false, a right side with no number form is
    // reported as a script error.
    if (!parser.peek(0)->get(r)) parser.throw_exec_error("Type mismatch");
    parser.get(1);
    double result = 0;
    switch (f) {
    case pf_add:
        result = left + r;
        break;
    case pf_subtract:
        result = left - r;
        break;
    case pf_multiply:
        result = left * r;
        break;
    case pf_divide:
        result = left / r;
        break;
    case pf_equal:
        // The comparisons are built from <, > and >= in a way that settles NaN: with a NaN
        // operand, ==, < and <= give 1 while !=, > and >= give 0.
        result = (left < r || left > r) ? 0 : 1;
        break;
    case pf_greater:
        result = left > r ? 1 : 0;
        break;
    case pf_less:
        result = left >= r ? 0 : 1;
        break;
    case pf_notEqual:
        result = (left < r || left > r) ? 1 : 0;
        break;
    case pf_greaterEqual:
        result = left >= r ? 1 : 0;
        break;
    case pf_lessEqual:
        result = left > r ? 0 : 1;
        break;
    default:
        break;
    }
    parser.put(result);
    return true;
}

// ---- DtString ----

bool DtString::put(Parser* parser) {
    parser->put(text());
    return true;
}

bool DtString::get(Parser&, t_string& out) const {
    out = text();
    return true;
}

bool DtString::get(char const*& out) const {
    // The pointer refers to the string's own characters, so it lasts only until the text changes
    // or, for an inline string, until the stack buffer moves.
    out = text();
    return true;
}

void DtString::assign(const char* text) {
    if (inlineText) return;
    // A text that stays with its owner (a string variable's own text) is written in place, so
    // the owner reads the new text; detaching from it would leave the owner with the old one.
    if (!owned && heap) {
        *heap = text ? text : "";
        return;
    }
    // The new text is made before the old one is deleted, since the argument may point into the
    // old one. A string already destroyed also comes this way and owns a text again.
    t_string* copy = new t_string(text ? text : "");
    destroy();
    heap = copy;
    owned = 1;
}

void DtString::destroy() {
    // An inline string owns nothing; a shared heap text stays with its owner.
    if (!owned) return;
    delete heap;
    // Clearing both fields makes a second destroy, such as the one in the destructor, do nothing.
    heap = nullptr;
    owned = 0;
}

long lookupMember(Parser const& parser, TokenizerLazy ScriptTokens::*table, char const* const* list,
                  char const* name) {
    if (!name) return 0;
    // The member pointer selects the tokenizer of one value type. Both lookups must number the
    // names alike, because execute acts on the number.
    if (parser.tokens) return static_cast<long>((parser.tokens->*table).tokenize(name, 0));
    return ParseToolBox::compareList(name, list, 0);
}

long DtString::member(Parser const& parser, char const* name) {
    return lookupMember(parser, &ScriptTokens::parser_string_methods, __parser_string_methods, name);
}

bool DtString::execute(Parser& parser, parser_func f) {
    switch (f) {
    case pf_length:
    case pf_size:
        parser.put(static_cast<double>(strlen(text())));
        return true;
    case pf_member: {
        // A member call has the argument count on top and the member number below it. Both are
        // removed before they are checked, so a refusal leaves them gone.
        const int64_t argc = parser.peekNumber(0);
        const int64_t number = parser.peekNumber(1);
        parser.get(2);
        if (number != 1 || argc != 0) return false;
        // The text lies on the stack that the evaluation reuses: copy it out.
        t_string source(text());
        // Removes the string's own place, so that whatever the evaluation pushes takes it.
        parser.get(1);
        parser.parseString(source.c_str());
        return parser.ok();
    }
    case pf_comma:
    case pf_add:
    case pf_equal:
    case pf_notEqual:
    case pf_greater:
    case pf_less:
    case pf_greaterEqual:
    case pf_lessEqual:
    case pf_assign:
        break;
    default:
        return false;
    }
    t_string r;
    if (!parser.peek(0)->get(parser, r)) return false;
    if (f == pf_assign) {
        // An inline string has no heap text to write to. On success the right side is not removed:
        // it stays as the value of the assignment.
        if (!heap) return false;
        *heap = r.c_str();
        return true;
    }
    if (f == pf_comma || f == pf_add) {
        // A join past the longest string is refused as the script's out-of-memory error: the
        // value is copied several times on its way into a variable, and an allocation failure
        // there would end the whole program.
        if (strlen(text()) + r.length() > maxLength) {
            parser.throw_exec_error(ParseError::codeText(ParseError::NoMemory));
            return false;
        }
        // Joined in a separate string because text() may lie in the buffer that the next two calls
        // change.
        t_string joined(text());
        joined += r;
        parser.get(1);
        parser.put(joined.c_str());
        return true;
    }
    // The order is by bytes, also against a number, which was turned into text: "10" against 9
    // compares '1' with '9', so < holds.
    const int cmp = strcmp(text(), r.c_str());
    bool result = false;
    switch (f) {
    case pf_equal:
        result = cmp == 0;
        break;
    case pf_notEqual:
        result = cmp != 0;
        break;
    case pf_greater:
        result = cmp > 0;
        break;
    case pf_less:
        result = cmp < 0;
        break;
    case pf_greaterEqual:
        result = cmp >= 0;
        break;
    case pf_lessEqual:
        result = cmp <= 0;
        break;
    default:
        break;
    }
    parser.get(1);
    parser.put(result ? 1.0 : 0.0);
    return true;
}

// ---- DtArray ----

void DtArray::append(datatype* v) {
    if (count >= cap) {
        // Capacity grows as 0, 1, 3, 7, 15. Only the pointers move, so the elements keep their
        // addresses.
        size_t n = cap;
        while (count >= n)
            n = n * 2 + 1;
        datatype** grown = new datatype*[n];
        for (size_t i = 0; i < count; ++i)
            grown[i] = elements[i];
        delete[] elements;
        elements = grown;
        cap = n;
    }
    elements[count++] = v;
}

void DtArray::copy(DtArray const& other) {
    // Without this check, free would delete the very elements about to be copied.
    if (&other == this) return;
    free();
    size_t n = 0;
    // Capacity is worked out from the count, not taken from the other array: 2 elements give 3 and
    // 10 give 15.
    while (n < other.count)
        n = n * 2 + 1;
    if (n) elements = new datatype*[n];
    cap = n;
    for (size_t i = 0; i < other.count; ++i)
        elements[i] = other.elements[i] ? other.elements[i]->allocCopy(nullptr) : nullptr;
    count = other.count;
}

void DtArray::free() {
    for (size_t i = 0; i < count; ++i)
        delete elements[i];
    delete[] elements;
    // The reset leaves a usable empty array, so clear, destroy and the destructor can follow one
    // another.
    elements = nullptr;
    cap = count = 0;
}

long DtArray::member(Parser const& parser, char const* name) {
    return lookupMember(parser, &ScriptTokens::parser_array_methods, __parser_array_methods, name);
}

bool DtArray::execute(Parser& parser, parser_func f) {
    if (f != pf_member) return false;
    const int64_t argc = parser.peekNumber(0);
    const int64_t number = parser.peekNumber(1);
    if (argc != 0) return false;
    // Read before the removal below, which may release the array or the reference leading to it.
    const double n = static_cast<double>(count);
    parser.get(3);
    if (number != 1) return false;
    parser.put(n);
    return true;
}

// ---- dt_symbol ----

dt_symbol::dt_symbol(ScriptSymbolCore* c) : dt_filter<datatype>(c), core(c) {
    // allocCopy also comes through here, so every copy of a reference counts as a use of its own.
    if (core) core->addUse();
}

int dt_symbol::dtSymbolType() const {
    // An empty reference falls back to its own dtType and reports 7.
    return core ? core->dtSymbolType() : dt_filter<datatype>::dtSymbolType();
}

void dt_symbol::destroy() {
    // The target stays set: an operation running on a value just removed from
    // the stack still reaches the core, which the parser keeps alive for it.
    ScriptSymbolCore* held = core;
    // Emptied before the use is dropped, so a later destroy cannot drop it twice.
    core = nullptr;
    if (held) held->dropUse();
}
