// Script variables of the value kinds: number, vector, axes, coordinate
// system, string and array. Each core holds one script value; operators,
// members and text go to the value, and the kind decides how an assigned value
// is converted, how the value is handed to command handlers, and how the core
// is cloned and copied.
#pragma once

#include "script/datatype.h"
#include "script/dt_geometry.h"
#include "script/script_symbol.h"

// A number; a new core holds 0.
class sl_double : public symbol_core_dt<dt_double> {
public:
    sl_double() = default;
    explicit sl_double(double v) : symbol_core_dt<dt_double>(v) {}
    // A loop declares its variables anew on every pass.
    VORN_RECYCLED_BLOCKS(sl_double)

    // Takes the source's number; a source without one writes 0 and fails.
    bool copy(Parser& parser, datatype const& source) override;
    using symbol_core_dt<dt_double>::get;
    bool get(double& out) const override {
        out = value.value;
        return true;
    }
    // Component 0 and count 1; the other components are left as they were.
    bool get(Vorn::Vector& out) const override {
        out.v[0] = value.value;
        out.len = 1;
        return true;
    }
    ScriptSymbolCore* clone() const override { return new sl_double; }
    datatype* allocCopy(DtAllocator*) const override { return new sl_double(value.value); }
};

// A vector; a new core holds one component, 0.
class sl_vector : public symbol_core_dt<DtVector> {
public:
    sl_vector() : symbol_core_dt<DtVector>(1) {}
    explicit sl_vector(Vorn::Vector const& v) : symbol_core_dt<DtVector>(v) {}

    bool copy(Parser& parser, datatype const& source) override { return value.copy(parser, source); }
    ScriptSymbolCore* clone() const override { return new sl_vector; }
    datatype* allocCopy(DtAllocator*) const override { return new sl_vector(value.value); }
};

// An axes set; a new core holds the default axes value.
class sl_axis : public symbol_core_dt<DtAxes> {
public:
    sl_axis() = default;
    explicit sl_axis(Vorn::Axes const& a) : symbol_core_dt<DtAxes>(a) {}

    bool copy(Parser& parser, datatype const& source) override { return value.copy(parser, source); }
    ScriptSymbolCore* clone() const override { return new sl_axis; }
    datatype* allocCopy(DtAllocator*) const override { return new sl_axis(value.value); }
};

// A coordinate system; a new core holds a cleared one.
class sl_coordsys : public symbol_core_dt<DtCoordSys> {
public:
    sl_coordsys() { value.value.clear(); }
    explicit sl_coordsys(Vorn::CoordSys const& cs) : symbol_core_dt<DtCoordSys>(cs) {}

    bool copy(Parser& parser, datatype const& source) override { return value.copy(parser, source); }
    ScriptSymbolCore* clone() const override { return new sl_coordsys; }
    datatype* allocCopy(DtAllocator*) const override { return new sl_coordsys(value.value); }
};

// A string. The core keeps its own text; the string value reads it, so
// operators and members always see the assigned text. A new core has no text.
class sl_string : public symbol_core_dt<DtString> {
public:
    sl_string() : symbol_core_dt<DtString>(&own) {}
    // A core with a copy of the text (null gives no text).
    explicit sl_string(const char* text) : symbol_core_dt<DtString>(&own), own(text) {}

    // Takes the source's text; a source without one empties the text and
    // fails.
    bool copy(Parser& parser, datatype const& source) override;
    using symbol_core_dt<DtString>::get;
    bool get(Parser&, t_string& out) const override {
        out = own;
        return true;
    }
    // The own text, null when there is none.
    bool get(char const*& out) const override {
        out = own.get();
        return true;
    }
    ScriptSymbolCore* clone() const override { return new sl_string; }
    datatype* allocCopy(DtAllocator*) const override { return new sl_string(own.get()); }

    const t_string& text() const { return own; }

private:
    t_string own;
};

// An array of owned values; assigning to it is a type mismatch.
class sl_array : public symbol_core_dt<DtArray> {
public:
    sl_array() = default;

    ScriptSymbolCore* clone() const override { return new sl_array; }
    // Copies every element (each with its own allocCopy).
    datatype* allocCopy(DtAllocator*) const override;
};
