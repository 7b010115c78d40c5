// Typed argument readers of the interpreter: symbols, keywords, colours, short vectors, bit flags
// and brace-enclosed data sections. Each reader records its error only when none is recorded and
// the interpreter executes, gives a neutral value after an error and changes its output only
// when executing.
#include <cmath>
#include <cstdint>

#include "instance/vorn_script_parser.h"

namespace {

// A script number as an integer of 64 bits: truncated toward zero; values that have none (not a
// number, beyond the range) give 0.
int64_t toInteger(double d) {
    if (!(d > -9.2e18 && d < 9.2e18)) return 0;
    return static_cast<int64_t>(d);
}

} // namespace

template <class T> void VornScriptParser::ValueStack<T>::push(const T& v) {
    if (count == capacity) {
        size_t grown = capacity * 2 + 1;
        T* bigger = new T[grown];
        for (size_t i = 0; i < count; ++i)
            bigger[i] = items[i];
        delete[] items;
        items = bigger;
        capacity = grown;
    }
    items[count++] = v;
}

template struct VornScriptParser::ValueStack<uint32_t>;
template struct VornScriptParser::ValueStack<double>;
template struct VornScriptParser::ValueStack<Vorn::Vector>;
template struct VornScriptParser::ValueStack<vec>;
template struct VornScriptParser::ValueStack<ScriptSymbolCore*>;

// ---- Symbols and keywords ----

ScriptSymbol* VornScriptParser::gss() {
    ScriptSymbol* symbol = get_symbol();
    if (!symbol && execute) throwError(ParseError::UnknownSymbol);
    return symbol;
}

ScriptSymbolCore* VornScriptParser::gs() {
    ScriptSymbol* symbol = gss();
    return symbol && symbol->core ? symbol->core : ScriptSymbolCore::null_core();
}

ScriptSymbolCore* VornScriptParser::gsch() {
    ScriptSymbolCore* core = gs();
    // Object groups come with the scene store: until then there is no current group, so an
    // object that belongs to any group is foreign.
    if (executing() && core->getHolder()) throwError("Cross group reference");
    return core;
}

int VornScriptParser::get_enum(Tokenizer& tokenizer, const char* name) {
    unsigned long id = source->getEnum(tokenizer);
    if (name) storeMeta(ParserInterface::metaName, name);
    if (id == 0 && execute) throwError("Unknown enum string");
    return ok() ? static_cast<int>(id) : 0;
}

// ---- Colours and short vectors ----

rgb VornScriptParser::get_rgb() {
    Vorn::Vector v;
    bool read = source->getTo(v, 3);
    storeMeta(ParserInterface::metaTypeHint, _parse_subt_rgb);
    if (!read || v.len != 3) {
        if (execute) throwError("Vector of length 3 required");
        return rgb(0.0f, 0.0f, 0.0f);
    }
    if (!ok()) return rgb(0.0f, 0.0f, 0.0f);
    return rgb(static_cast<float>(v.v[0]), static_cast<float>(v.v[1]), static_cast<float>(v.v[2]));
}

rgba VornScriptParser::vecToRgba(const Vorn::Vector& v, float alpha) {
    switch (v.len) {
    case 4:
        return rgba(static_cast<float>(v.v[0]), static_cast<float>(v.v[1]), static_cast<float>(v.v[2]),
                    static_cast<float>(v.v[3]));
    case 3:
        return rgba(static_cast<float>(v.v[0]), static_cast<float>(v.v[1]), static_cast<float>(v.v[2]),
                    alpha);
    case 1: {
        float grey = static_cast<float>(v.v[0]);
        return rgba(grey, grey, grey, alpha);
    }
    default:
        if (execute) throwError("Vector of length 1, 3 or 4 required");
        return rgba(0.0f, 0.0f, 0.0f, 0.0f);
    }
}

rgba VornScriptParser::get_rgba(float) {
    Vorn::Vector v;
    if (!source->getTo(v, 4)) v.len = 0;
    storeMeta(ParserInterface::metaTypeHint, _parse_subt_rgba);
    rgba c = vecToRgba(v, 1.0f);
    return ok() ? c : rgba(0.0f, 0.0f, 0.0f, 0.0f);
}

void VornScriptParser::getVec4d(float out[4], const char* hint, float defaultW) {
    for (int i = 0; i < 4; ++i)
        out[i] = 0.0f;
    Vorn::Vector v;
    if (!source->getTo(v, 4)) v.len = 0;
    bool fits = v.len == 4 || (defaultW >= 0.0f && v.len == 3);
    if (!fits) {
        if (execute)
            throwError(defaultW >= 0.0f ? "Vector of length 3 or 4 required" : "Vector of length 4 required");
        return;
    }
    storeMeta(ParserInterface::metaTypeHint, hint);
    if (!ok()) return;
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<float>(v.v[i]);
    out[3] = v.len == 4 ? static_cast<float>(v.v[3]) : defaultW;
}

vec2d VornScriptParser::getVec2d() {
    Vorn::Vector v;
    if (!source->getTo(v, 2)) v.len = 0;
    storeMeta(ParserInterface::metaTypeHint, _parse_subt_xy);
    if (v.len != 2) {
        if (execute) throwError("Vector of length 2 required");
        return vec2d(0.0f, 0.0f);
    }
    if (!ok()) return vec2d(0.0f, 0.0f);
    return vec2d(static_cast<float>(v.v[0]), static_cast<float>(v.v[1]));
}

// ---- setnum ----

void VornScriptParser::setnum(void*& target) {
    double d = get_double();
    storeMeta(ParserInterface::metaTypeHint, _parse_subt_id);
    if (executing())
        target = reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint64_t>(toInteger(d))));
}

void VornScriptParser::setnum(vec2d& target) {
    vec2d v = getVec2d();
    if (executing()) target = v;
}

void VornScriptParser::setnum(vec& target) {
    vec v = get_vec();
    if (executing()) target = v;
}

void VornScriptParser::setnum(axis& target) {
    axis a = get_axis();
    if (executing()) target = a;
}

void VornScriptParser::setnum(rgba& target) {
    rgba c = get_rgba(1.0f);
    if (executing()) target = c;
}

void VornScriptParser::setnum(rgb& target) {
    rgb c = get_rgb();
    if (executing()) target = c;
}

void VornScriptParser::setnum(vec_hpb_scl& target) {
    vec_hpb_scl v = get_hpbscl();
    if (executing()) target = v;
}

void VornScriptParser::setnum(vec_hpb_scl_pos& target) {
    vec_hpb_scl_pos v = get_hpbsclpos();
    if (executing()) target = v;
}

int VornScriptParser::parseBitFlagsWithMask(int* flags, char maskOptional) {
    double bits = get_double();
    storeMeta(ParserInterface::metaName, "bitFlags");
    storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
    double mask = -1.0;
    if (!maskOptional || notLineEnd()) {
        mask = get_double();
        storeMeta(ParserInterface::metaName, "mask");
        storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
        if (prototyper()) storeMeta(ParserInterface::metaDefault, "-1");
    }
    if (!flags) return 0;
    if (executing()) {
        uint32_t m = static_cast<uint32_t>(toInteger(mask));
        uint32_t b = static_cast<uint32_t>(toInteger(bits));
        uint32_t f = static_cast<uint32_t>(*flags);
        *flags = static_cast<int>((f & ~m) | (b & m));
    }
    return *flags;
}

// ---- Data sections ----

bool VornScriptParser::readSectionValue(double& out) {
    out = get_double();
    return ok();
}

bool VornScriptParser::readSectionValue(Vorn::Vector& out) {
    if (!getVector(out, 0)) out.len = 0;
    return ok();
}

bool VornScriptParser::readSectionValue(vec& out) {
    out = get_vec();
    return ok();
}

bool VornScriptParser::readSectionValue(ScriptSymbolCore*& out) {
    ScriptSymbol* symbol = get_symbol();
    if (symbol && symbol->core) {
        out = symbol->core;
    } else {
        out = ScriptSymbolCore::null_core();
        if (execute) throwError(ParseError::UnknownSymbol);
    }
    return ok();
}

template <class Store, class Read>
size_t VornScriptParser::getDataSection(ValueStack<Store>& target, bool readSingle, bool append) {
    if (!append) {
        target.clear();
        rowEnds.clear();
    }
    if (source->isSection(ParserInterface::sectionVectors) != ParserInterface::sectionOpens) {
        if (!readSingle) return 0;
        Read value{};
        readSectionValue(value);
        target.push(value);
        return ok() ? 1 : 0;
    }
    const char* body = source->getSection(ParserInterface::sectionVectors);
    if (!body || !ok()) return 0;
    const char* after = source->cursor();
    source->setCursor(body);
    size_t read = 0;
    while (ok() && source->isSection(ParserInterface::sectionVectors) != ParserInterface::sectionCloses) {
        const char* before = source->cursor();
        Read value{};
        readSectionValue(value);
        if (ok() && source->cursor() == before) {
            // Nothing was consumed: the text there is no value of the section.
            source->throwError(nullptr, ParseError::UnexpectedCharacter, nullptr);
        }
        if (!ok()) break;
        ++read;
        if (source->getLineEnd(true)) rowEnds.push(static_cast<uint32_t>(read));
        target.push(value);
    }
    if (!ok()) return 0;
    source->setCursor(after);
    return read;
}

size_t VornScriptParser::getDoubleVarlen() {
    return getDataSection<double, double>(numbers, false, false);
}

size_t VornScriptParser::getColorsVarlen() {
    return getDataSection<Vorn::Vector, Vorn::Vector>(vectors, false, false);
}

size_t VornScriptParser::getVecVarlen() {
    return getDataSection<vec, vec>(vecs, false, false);
}

size_t VornScriptParser::getSymbolsVarlen(char append) {
    return getDataSection<ScriptSymbolCore*, ScriptSymbolCore*>(symbolCores, false, append != 0);
}

size_t VornScriptParser::getVectorSection(int dim, char single) {
    size_t read = getDataSection<Vorn::Vector, Vorn::Vector>(vectors, single != 0, false);
    if (dim > 0 && read && executing()) {
        for (size_t i = 0; i < read; ++i) {
            if (vectors.items[i].len != dim) {
                t_string message("Vector does not match dim==");
                message += dim;
                throwError(message.c_str());
                break;
            }
        }
    }
    return read;
}
