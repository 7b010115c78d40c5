// Typed argument readers of the interpreter: symbols, keywords, colours, short vectors, bit flags
// and brace-enclosed data sections. Each reader records its error only when none is recorded and
// the interpreter executes, gives a neutral value after an error and changes its output only
// when executing.
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>

#include "instance/embedded_scripts.h"
#include "instance/vorn_script_parser.h"

#include "core/vec_time.h"
#include "instance/winstance.h"
#include "lights/low_level_anim_info.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "script/anim_object.h"
#include "script/argument_values.h"
#include "script/tokenizer.h"
#include "script/vertex_map_base.h"

namespace {

// A script number as an integer of 64 bits: truncated toward zero; values that have none (not a
// number, beyond the range) give 0.
int64_t toInteger(double d) {
    // The negated test also catches NaN, for which both comparisons are false. The bounds lie just
    // inside the range of int64_t, so the cast below is always defined; -2.7 gives -2 and 1e30
    // gives 0.
    if (!(d > -9.2e18 && d < 9.2e18)) return 0;
    return static_cast<int64_t>(d);
}

// A value read by a data section in the form its stack keeps.
template <class Store, class Read> Store storedAs(const Read& value) {
    return value;
}
// A position as an animation element: no rotation, unit scale.
template <> vec_hpb_scl_pos storedAs<vec_hpb_scl_pos, vec>(const vec& position) {
    // With the neutral rotation and scale filled in, plain positions share the animElements stack
    // with full placements, and copy_pos can read either kind.
    vec_hpb_scl_pos e;
    e.hpb = vec(0.0f, 0.0f, 0.0f);
    e.scl = vec(1.0f, 1.0f, 1.0f);
    e.pos = position;
    return e;
}

const char* const badAnimAxisData = "Bad anim axis data foramt";

} // namespace

// Growth is capacity * 2 + 1, so an empty stack with capacity 0 still grows: 0, 1, 3, 7. The old
// array is deleted after copying, so a pointer taken from items holds only until a push that has
// to grow.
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

// push() is defined in this source file, so other translation units can link only to the element
// types instantiated here. A stack of a new type needs its own line.
template struct VornScriptParser::ValueStack<uint32_t>;
template struct VornScriptParser::ValueStack<double>;
template struct VornScriptParser::ValueStack<Vorn::Vector>;
template struct VornScriptParser::ValueStack<vec>;
template struct VornScriptParser::ValueStack<ScriptSymbolCore*>;
template struct VornScriptParser::ValueStack<vec_hpb_scl_pos>;

// ---- Symbols and keywords ----

ScriptSymbol* VornScriptParser::gss() {
    // Null is returned without an error when the interpreter is not executing, so a caller has to
    // handle null in both cases.
    ScriptSymbol* symbol = get_symbol();
    if (!symbol && execute) throwError(ParseError::UnknownSymbol);
    return symbol;
}

// A missing symbol and a symbol without a core both end in null_core(), which lets callers such as
// gsch() and getLinkOf() use the result without a null test. Only the missing symbol is reported,
// by gss().
ScriptSymbolCore* VornScriptParser::gs() {
    ScriptSymbol* symbol = gss();
    return symbol && symbol->core ? symbol->core : ScriptSymbolCore::null_core();
}

// A core that belongs to no group passes from anywhere; one with a group must belong to the
// current group. The core is returned even after the error, so the caller has to look at the error
// state and not at the result.
ScriptSymbolCore* VornScriptParser::gsch() {
    ScriptSymbolCore* core = gs();
    ObjectHolder* group = core->getHolder();
    if (executing() && group && group != currentHolder()) throwError("Cross group reference");
    return core;
}

// Gives null when no group link is set, or when the link is empty and there is no scene to supply
// a default group. Callers test for it.
ObjectHolder* VornScriptParser::currentHolder() const {
    if (!currentGroup) return nullptr;
    // A link whose group went (a reset, a deleted group) falls back to the default group.
    return currentGroup->group ? currentGroup->group : defaultHolder();
}

ObjectHolder* VornScriptParser::defaultHolder() const {
    return scene_ ? scene_->defaultHolder() : nullptr;
}

// Pairs with closeHolder(). Both look the group up anew and do nothing when there is none, so the
// current group must not change between the two calls.
void VornScriptParser::openHolder() {
    if (!executing()) return;
    if (ObjectHolder* group = currentHolder()) group->openForAdding(0);
}

void VornScriptParser::closeHolder() {
    if (!executing()) return;
    if (ObjectHolder* group = currentHolder()) group->closeForAdding(0);
}

// Finds a group in one of two ways: by a name read as text and looked up in the scene, or by a
// symbol whose core holds a group handle. In both, null can come back without an error being
// recorded here, so a caller that needs a group must report its absence itself.
ObjectHolder* VornScriptParser::getGroup(t_string& name, char byName) {
    if (byName) {
        get_stringable(name);
        if (!executing()) return nullptr;
        // ownGroupName() works on a separate string, so the caller's name keeps the text as it was
        // read.
        t_string group(name);
        EmbeddedSceneScope::ownGroupName(*this, group);
        return sc().sh().get_oh(group.c_str());
    }
    ScriptSymbolCore* core = gs();
    typepointer<ObjectHolderPointer> handle;
    if (!ok() || !core->get(handle) || !handle) return nullptr;
    // The name is set from the handle even if handle->group is null, so a caller can still say
    // which group was meant.
    if (execute) name = handle->name.c_str();
    return handle->group;
}

// Looks ahead without side effects on the source: the cursor and the error are both saved and put
// back, so a failed guess neither consumes text nor counts as an error. A requested name is
// skipped before the table lookup even if afterName is false. The result is 0 when no table is
// given.
int VornScriptParser::peekArgument(Tokenizer* table, bool afterName, t_string* name) {
    const char* cursor = source->cursor();
    const ParseError saved = source->error;
    int id = 0;
    if (afterName || name) {
        SymbolName symbol;
        source->getSymbolName(symbol);
        if (name) *name = symbol.get();
    }
    // Asks the source directly, because get_enum() would record an error and metadata for a word
    // that is merely being tried. An error standing at this point leaves the id at 0.
    if (table && source->error.ok()) id = static_cast<int>(source->getEnum(*table));
    source->error = saved;
    source->setCursor(cursor);
    return id;
}

// The id 0 is reserved for "not understood", so a table entry meant to be accepted here needs a
// nonzero id. Outside execution an unknown word gives 0 without an error.
int VornScriptParser::get_enum(Tokenizer& tokenizer, const char* name) {
    unsigned long id = source->getEnum(tokenizer);
    if (name) storeMeta(ParserInterface::metaName, name);
    if (id == 0 && execute) {
        throwError("Unknown enum string");
        // The words that would have been understood, in the table's order and case; a long table
        // is cut after the first few dozen.
        ParseError& error = source->error;
        // throwError() keeps an error that was recorded earlier, so the one found here may be
        // about something else. The code and text are compared so that the word list is attached
        // only to the unknown word error.
        if (error.code == ParseError::Message &&
            std::strcmp(error.message.c_str(), "Unknown enum string") == 0 && tokenizer.table()) {
            std::string words;
            size_t shown = 0, size = tokenizer.tableSize();
            for (size_t i = 0; i < size; i++) {
                char const* word = tokenizer.table()[i];
                if (!word || !*word) continue;
                // The test runs before a further word is added: 40 usable words are listed in
                // full, and a 41st turns into the dots. Null and empty table slots do not count.
                if (shown == 40) {
                    words += ", ...";
                    break;
                }
                words += shown++ ? ", " : "";
                words += word;
            }
            if (shown) error.hint.clone(("Expected one of: " + words).c_str());
        }
    }
    return ok() ? static_cast<int>(id) : 0;
}

// ---- Colours and short vectors ----

rgb VornScriptParser::get_rgb() {
    // Unlike vecToRgba(), this accepts exactly three components, with no grey shorthand and no
    // alpha. Every failure gives black.
    Vorn::Vector v;
    bool read = source->getTo(v, 3);
    storeMeta(ParserInterface::metaTypeHint, _parse_subt_rgb);
    if (!read || v.len != 3) {
        if (execute) throwError("Vector of length 3 required");
        return rgb(0.0f, 0.0f, 0.0f);
    }
    if (!ok() || !finiteArgument(*this, v, "Color")) return rgb(0.0f, 0.0f, 0.0f);
    return rgb(static_cast<float>(v.v[0]), static_cast<float>(v.v[1]), static_cast<float>(v.v[2]));
}

rgba VornScriptParser::vecToRgba(const Vorn::Vector& v, float alpha) {
    // The finiteness test is limited to the accepted lengths. Since the first error wins, a vector
    // of two components then gets the message about its length and not one about its values.
    if ((v.len == 1 || v.len == 3 || v.len == 4) && !finiteArgument(*this, v, "Color"))
        return rgba(0.0f, 0.0f, 0.0f, 0.0f);
    // Four components bring their own alpha and the parameter is ignored; with one or three it
    // fills in. With alpha 1, a single 0.5 becomes (0.5, 0.5, 0.5, 1).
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
    // A failed read is given length 0 so that it takes the default case of vecToRgba() and ends in
    // the length error, whatever the read left in v.
    if (!source->getTo(v, 4)) v.len = 0;
    storeMeta(ParserInterface::metaTypeHint, _parse_subt_rgba);
    rgba c = vecToRgba(v, 1.0f);
    return ok() ? c : rgba(0.0f, 0.0f, 0.0f, 0.0f);
}

// The sign of defaultW selects the rule: at zero or above, three components are enough and
// defaultW becomes the fourth; below zero, four are required. So (1, 2, 3) gives (1, 2, 3, 1) with
// a default of 1, and an error with -1. The output is zeroed first, so every early return leaves
// four zeros.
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
    if (!ok() || !finiteArgument(*this, v, "Vector")) return;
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
    if (!ok() || !finiteArgument(*this, v, "Vector")) return vec2d(0.0f, 0.0f);
    return vec2d(static_cast<float>(v.v[0]), static_cast<float>(v.v[1]));
}

// ---- setnum ----

void VornScriptParser::setnum(void*& target) {
    // The number becomes the bits of the pointer, not an address to follow. 42.9 is stored as 42,
    // NaN as null, and a negative number wraps around through the unsigned conversion.
    double d = get_double();
    storeMeta(ParserInterface::metaTypeHint, _parse_subt_id);
    if (executing())
        target = reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint64_t>(toInteger(d))));
}

void VornScriptParser::setnum(vec2d& target) {
    // The argument is read whether or not the interpreter executes, so the cursor moves past it in
    // both cases; only the assignment depends on execution. The other overloads follow the same
    // pattern.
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

void VornScriptParser::setnum(vec_time& target) {
    // getVec4d() zeroes its output at once, so it gets a local array; otherwise the target would
    // be changed even without execution.
    float v[4];
    getVec4d(v, _parse_subt_xyzt, -1.0f);
    if (executing()) target = vec_time(v[0], v[1], v[2], v[3]);
}

namespace {

// Flags are 32 bits: a value that is no whole number of them (not a number, infinite, a
// fraction, beyond 32 bits) would silently become 0 and switch everything off.
bool wholeFlagWord(VornScriptParser& p, double value, const char* what) {
    // The range joins the signed and the unsigned way of writing 32 bits, so -1 and 4294967295 are
    // both accepted and mean the same word. 1.5 fails the trunc() test and 4294967296 the upper
    // bound.
    if (std::isfinite(value) && value == std::trunc(value) && value >= -2147483648.0 && value <= 4294967295.0)
        return true;
    char shown[32];
    // How printf writes a NaN differs between platforms, so the word is written out here to keep
    // the message the same everywhere.
    if (std::isnan(value))
        std::snprintf(shown, sizeof shown, "nan");
    else
        std::snprintf(shown, sizeof shown, "%.10g", value);
    char text[160];
    std::snprintf(text, sizeof text, "%s %s must be a whole number between -2147483648 and 4294967295", what,
                  shown);
    p.throwError(text);
    return false;
}

} // namespace

int VornScriptParser::parseBitFlagsWithMask(int* flags, char maskOptional) {
    double bits = get_double();
    storeMeta(ParserInterface::metaName, "bitFlags");
    storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
    // A mask of -1 has all bits set, so leaving the mask out replaces the whole flag word.
    double mask = -1.0;
    if (!maskOptional || notLineEnd()) {
        mask = get_double();
        storeMeta(ParserInterface::metaName, "mask");
        storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
        if (prototyper()) storeMeta(ParserInterface::metaDefault, "-1");
    }
    // With no flag word to change, the arguments have still been read and described, but their
    // values are not checked.
    if (!flags) return 0;
    // Both values are checked before anything is written, so a bad mask after good bits leaves the
    // flags as they were.
    if (executing() && ok() &&
        (!wholeFlagWord(*this, bits, "Bit flags") || !wholeFlagWord(*this, mask, "Bit flag mask")))
        return *flags;
    if (executing()) {
        // Going through a 64-bit integer makes negative values well defined: -1 becomes
        // 0xFFFFFFFF. Bits under the mask come from the argument, the rest stay: flags 12, bits 3
        // and mask 6 give (12 & ~6) | (3 & 6) = 8 | 2 = 10.
        uint32_t m = static_cast<uint32_t>(toInteger(mask));
        uint32_t b = static_cast<uint32_t>(toInteger(bits));
        uint32_t f = static_cast<uint32_t>(*flags);
        *flags = static_cast<int>((f & ~m) | (b & m));
    }
    return *flags;
}

// ---- Links to shared objects ----

template <class Link> Link VornScriptParser::getLinkOf(const char* message) {
    // Shared by all the typed link readers. After an unknown symbol the empty link is returned at
    // once and the error from gs() stands; a symbol that holds something else gets the message
    // passed in.
    ScriptSymbolCore* core = gs();
    Link link;
    if (!ok()) return link;
    // A symbol whose link is empty holds no object either.
    if (!core->get(link) || !link.get()) {
        link.release();
        if (execute) throwError(message);
    }
    return link;
}

SharedLinkAuto<Bitmap> VornScriptParser::getBitmapLink() {
    return getLinkOf<SharedLinkAuto<Bitmap>>("Bitmap required");
}

SharedLinkAuto<DisplaceMap> VornScriptParser::getDisplaceMapLink() {
    return getLinkOf<SharedLinkAuto<DisplaceMap>>("Displace map required");
}

SharedLinkAuto<ShadowMap> VornScriptParser::getShadowMapLink() {
    return getLinkOf<SharedLinkAuto<ShadowMap>>("Shadow map required");
}

SharedLinkAuto<FiberPack> VornScriptParser::getFiberPack() {
    return getLinkOf<SharedLinkAuto<FiberPack>>("Fiber pack required");
}

SharedLinkAuto<MiscSharedObject> VornScriptParser::getMiscObjectSharedLink() {
    return getLinkOf<SharedLinkAuto<MiscSharedObject>>("Shared object required");
}

VmapLink VornScriptParser::getVertexMapLink(int dim) {
    VmapLink link = getLinkOf<VmapLink>("Vertex map required");
    // A dim of 0 accepts a vertex map of any dimension. On a mismatch the link is released, so the
    // caller gets an empty link together with the error.
    if (dim != 0 && executing() && vertexMapBaseOf(link)->dimension != dim) {
        t_string message("Vertex map with dimension ");
        message += dim;
        message += " required";
        throwError(message.c_str());
        link.release();
    }
    return link;
}

// Enters the link in the current group. The callers hand out a raw pointer while their own link is
// destroyed on return, so this entry is what keeps the object tied to the group. They return null
// whenever this returns false, which includes every run without execution.
bool VornScriptParser::bindToCurrentHolder(SharedHolderLinkAutoBase const& link, int flags, int linkFlags) {
    if (!executing()) return false;
    ObjectHolder* group = currentHolder();
    if (!group) {
        throwError("No current object group");
        return false;
    }
    // The two bits are independent: with 0x300 the link goes into both lists, and with neither bit
    // it goes into none, though the result is still true.
    if (flags & 0x100) group->firstLinks.add(link, linkFlags);
    if (flags & 0x200) group->secondLinks.add(link, linkFlags);
    return true;
}

Bitmap* VornScriptParser::getBitmapLinkCurrentHolder(int flags, int linkFlags) {
    SharedLinkAuto<Bitmap> link = getBitmapLink();
    return bindToCurrentHolder(link, flags, linkFlags) ? link.get() : nullptr;
}

DisplaceMap* VornScriptParser::getDisplaceMapLinkCurrentHolder() {
    SharedLinkAuto<DisplaceMap> link = getDisplaceMapLink();
    return bindToCurrentHolder(link, 0x100, 0x800) ? link.get() : nullptr;
}

ShadowMap* VornScriptParser::getShadowMapLinkCurrentHolder() {
    SharedLinkAuto<ShadowMap> link = getShadowMapLink();
    return bindToCurrentHolder(link, 0x100, 0x1000) ? link.get() : nullptr;
}

FiberPack* VornScriptParser::getFiberPackLinkCurrentHolder() {
    SharedLinkAuto<FiberPack> link = getFiberPack();
    return bindToCurrentHolder(link, 0x100, 0) ? link.get() : nullptr;
}

MiscSharedObject* VornScriptParser::getMiscObjectLinkCurrentHolder() {
    SharedLinkAuto<MiscSharedObject> link = getMiscObjectSharedLink();
    // The 0x200 bit selects secondLinks here, while displace maps, shadow maps and fiber packs go
    // into firstLinks.
    return bindToCurrentHolder(link, 0x200, 0) ? link.get() : nullptr;
}

// ---- Data sections ----

bool VornScriptParser::readSectionValue(double& out) {
    // The readSectionValue() overloads are picked by the Read type of getDataSection(), so a
    // section of a new kind of value needs an overload of its own. Each returns whether the parser
    // is still free of errors.
    out = get_double();
    return ok();
}

bool VornScriptParser::readSectionValue(Vorn::Vector& out) {
    if (!getVector(out, 0)) out.len = 0;
    return ok() && finiteArgument(*this, out, "Vector");
}

bool VornScriptParser::readSectionValue(vec& out) {
    out = get_vec();
    return ok();
}

bool VornScriptParser::readSectionValue(vec_hpb_scl_pos& out) {
    Vorn::CoordSys cs;
    cs.clear();
    const bool got = source->getTo(cs);
    // A bare position converts to a coordinate system whose axes hold no rows.
    if (got && cs.axes.count == 0) ++placementsWithoutAxes();
    out = placementOf(*this, cs, got);
    return ok();
}

bool VornScriptParser::readSectionValue(ScriptSymbolCore*& out) {
    // Stricter than gs(): a symbol that exists but has no core is an error here too. The output is
    // set to null_core() in that case, not left as it was.
    ScriptSymbol* symbol = get_symbol();
    if (symbol && symbol->core) {
        out = symbol->core;
    } else {
        out = ScriptSymbolCore::null_core();
        if (execute) throwError(ParseError::UnknownSymbol);
    }
    return ok();
}

// Reads a braced section into target and returns how many values this call added, which with
// append is less than the stack may hold. Without an opening brace it reads one bare value if
// readSingle is set, and otherwise returns 0 without an error. After an error the result is 0,
// though values read before it stay on the stack.
template <class Store, class Read>
size_t VornScriptParser::getDataSection(ValueStack<Store>& target, bool readSingle, bool append) {
    if (!append) {
        target.clear();
        rowEnds.clear();
    }
    if (source->isSection(ParserInterface::sectionVectors) != ParserInterface::sectionOpens) {
        // The reference describes the section by one value marked as repeated.
        if (!readSingle && !prototyper()) return 0;
        Read value{};
        readSectionValue(value);
        // The value is pushed even when reading it failed, so the return value, not the stack's
        // count, tells whether there is something to use.
        target.push(storedAs<Store, Read>(value));
        return ok() ? 1 : 0;
    }
    const char* body = source->getSection(ParserInterface::sectionVectors);
    if (!body || !ok()) return 0;
    // getSection() has already moved the cursor past the whole section. That position is kept
    // while the cursor goes back to the body, and is restored once all values are read.
    const char* after = source->cursor();
    source->setCursor(body);
    size_t read = 0;
    while (ok() && source->isSection(ParserInterface::sectionVectors) != ParserInterface::sectionCloses) {
        const char* before = source->cursor();
        Read value{};
        readSectionValue(value);
        // A reader that succeeds without moving the cursor would otherwise keep this loop on the
        // same character for ever.
        if (ok() && source->cursor() == before) {
            // Nothing was consumed: the text there is no value of the section.
            source->throwError(nullptr, ParseError::UnexpectedCharacter, nullptr);
        }
        if (!ok()) break;
        ++read;
        // Each entry is the number of values read up to that line end, so a line of one value
        // followed by a line of two gives 1 and 3. A last row closed on its own line adds no
        // entry, which copyAnimAxis() relies on.
        if (source->getLineEnd(true)) rowEnds.push(static_cast<uint32_t>(read));
        target.push(storedAs<Store, Read>(value));
    }
    // The cursor is left where reading stopped instead of being moved behind the section.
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
    // With append set, the symbols of several sections gather in symbolCores; the result still
    // counts only those of this section.
    return getDataSection<ScriptSymbolCore*, ScriptSymbolCore*>(symbolCores, false, append != 0);
}

size_t VornScriptParser::getVectorSection(int dim, char single) {
    size_t read = getDataSection<Vorn::Vector, Vorn::Vector>(vectors, single != 0, false);
    // A dim of 0 or less accepts vectors of any length. The count is returned even after a
    // mismatch, so the caller has to check for the error as well.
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

size_t VornScriptParser::getAnimVectors(LowLevelAnimInfo& info, int index) {
    size_t count = getDataSection<vec_hpb_scl_pos, vec>(animElements, true, false);
    // An index outside the rows of info leaves info alone, but the section is still read and
    // counted.
    if (executing() && index >= 0 && index < LowLevelAnimInfo::rowCount)
        info.copy_pos(static_cast<int>(count), animElements.items, vec(0.0f, 0.0f, 0.0f), index);
    return count;
}

size_t VornScriptParser::getAnimVectorAxis(LowLevelAnimInfo& info) {
    // readSectionValue() only ever adds to this counter, so it is reset here to count for this
    // section alone.
    placementsWithoutAxes() = 0;
    size_t count = getDataSection<vec_hpb_scl_pos, vec_hpb_scl_pos>(animElements, true, false);
    if (!executing()) return 0;
    return copyAnimAxis(count, info, 1);
}

// Uses the row layout left by the last getDataSection() to tell a base placement from the animated
// ones. Returns the number of animated elements; 0 stands for a single fixed placement as well as
// for an error, and only the error state tells them apart.
size_t VornScriptParser::copyAnimAxis(size_t count, LowLevelAnimInfo& info, int withPosition) {
    if (!executing()) return 0;
    // The count must be covered by the stack, and it must fit an int because the copy functions
    // take one.
    if (count == 0 || count > animElements.count || count > 0x7fffffff) {
        throwError(badAnimAxisData);
        return 0;
    }
    const vec_hpb_scl_pos* e = animElements.items;
    const vec origin(0.0f, 0.0f, 0.0f);
    auto scaledRotation = [](const vec_hpb_scl_pos& element) {
        axis a;
        HPBrad2axis(element.hpb.x, element.hpb.y, element.hpb.z, &a);
        a.dot_multiply(element.scl);
        return a;
    };
    int n = static_cast<int>(count);
    // One element is a fixed placement: its rotation and scale go straight into the axes, and no
    // rotation or scale rows are filled.
    if (n == 1) {
        info.axes = scaledRotation(e[0]);
        if (withPosition) info.copy_pos(1, e, origin, 0);
        return 0;
    }
    // No line end was recorded, so all elements stand in one row and all are animated over an
    // identity base. The last argument of the copies is the row of info: 0 for position, 1 for
    // rotation, 2 for scale.
    if (rowEnds.count == 0) {
        info.axes = axis::identity();
        info.copy_hpb(n, e, 1);
        info.copy_scl(n, e, 2);
        if (withPosition) info.copy_pos(n, e, origin, 0);
        return count;
    }
    if (rowEnds.count == 1 && rowEnds.items[0] == 1) {
        // The first element alone in its row is the base of the others.
        info.axes = scaledRotation(e[0]);
        // Of five elements with the first alone in its row, the other four are copied and 4 is
        // returned. The position of the first is passed as the base where the other cases pass the
        // origin.
        info.copy_hpb(n - 1, e + 1, 1);
        info.copy_scl(n - 1, e + 1, 2);
        if (withPosition) info.copy_pos(n - 1, e + 1, e[0].pos, 0);
        return count - 1;
    }
    // Any other layout, such as a first row of two elements followed by another row, does not say
    // which element is the base and is refused.
    throwError(badAnimAxisData);
    return 0;
}
