// Script variables of the value kinds: copying numbers and strings and copying arrays.
#include "script/value_symbols.h"

bool sl_double::copy(Parser&, datatype const& source) {
    return source.get(value.value);
}

bool sl_string::copy(Parser& parser, datatype const& source) {
    // Read into a separate text first: the source may be this very symbol.
    t_string text;
    const bool done = source.get(parser, text);
    own = static_cast<t_string&&>(text);
    return done;
}

datatype* sl_array::allocCopy(DtAllocator*) const {
    sl_array* c = new sl_array;
    c->value.copy(value);
    return c;
}
