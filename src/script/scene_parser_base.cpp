// The base of every command parser: the typed argument getters and their messages.
#include "script/scene_parser_base.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "core/t_string.h"
#include "core/vorn_geometry.h"
#include "script/datatype.h"
#include "script/argument_values.h"
#include "script/parse_prototyper.h"
#include "script/script_symbol.h"
#include "script/symbol_name.h"
#include "script/symbol_table.h"
#include "script/tokenizer.h"

// Command handlers read their arguments here: each getter pulls a value from the current source,
// and on failure records an error there and hands back some fallback. Handlers therefore have to
// test ok() before they use a result. The range and shape checks raise errors only while execute
// is set, because displayCmds runs the same handlers with execute off and the prototype reader as
// source. Placements and orientations are split in double precision into angles and scales, tested
// for axes that span no space, and narrowed to floats for the renderer's records.
const char* const _parse_subt_bool = "bool";
const char* const _parse_subt_int = "int";
const char* const _parse_subt_id = "id";
const char* const _parse_subt_size = "uint";
const char* const _parse_subt_xy = "xy";
const char* const _parse_subt_xyz = "xyz";
const char* const _parse_subt_xyzt = "xyzt";
const char* const _parse_subt_xyzw = "xyzw";
const char* const _parse_subt_rgb = "rgb";
const char* const _parse_subt_rgba = "rgba";
const char* const _parse_subt_hpb = "hpb";

namespace {

// The cast is not checked at run time, so every symbol passed in must really be a ScriptSymbol.
ScriptSymbol* asScriptSymbol(SymbolBase* symbol) {
    return static_cast<ScriptSymbol*>(symbol);
}

// Reads three doubles whatever the caller holds, so a vector of variable length must have its
// length tested first, as get_vec does.
vec toVec(const double* d) {
    return vec(static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2]));
}

const char* const flatAxes =
    "Axes are degenerate: two of them are parallel or all three lie in one plane, so they span no space";

// Axes whose rows each have a length but which span no space (two parallel, or all three in one
// plane). Turned into heading, pitch, bank and scales they would come out as a proper rotation
// and the object or camera would point somewhere the script never said; a zero or non-finite row
// is left to the checks that name the argument.
bool flat(Vorn::Matrix3x3 const& m) {
    // Each row is divided by its own length so that scale does not enter the test. Axes of 0.001
    // along x, y and z have a raw determinant of 1e-9, which would fall under the 1e-6 limit,
    // while their unit rows give 1.
    double unit[3][3];
    for (int i = 0; i < 3; ++i) {
        const double l = std::sqrt(m.m[i][0] * m.m[i][0] + m.m[i][1] * m.m[i][1] + m.m[i][2] * m.m[i][2]);
        // Written as a negated comparison so that a NaN length leaves here too, along with zero;
        // the division below then has a usable divisor.
        if (!(l > 0.0) || !std::isfinite(l)) return false;
        for (int j = 0; j < 3; ++j)
            unit[i][j] = m.m[i][j] / l;
    }
    // The determinant of the unit rows is the signed volume they span. Rows (1,0,0), (2,0,0),
    // (0,0,1) become (1,0,0), (1,0,0), (0,0,1) and give 0, so they are flat.
    const double det = unit[0][0] * (unit[1][1] * unit[2][2] - unit[1][2] * unit[2][1]) -
                       unit[0][1] * (unit[1][0] * unit[2][2] - unit[1][2] * unit[2][0]) +
                       unit[0][2] * (unit[1][0] * unit[2][1] - unit[1][1] * unit[2][0]);
    // The absolute value keeps mirrored axes, whose determinant is negative, from counting as
    // flat.
    return std::fabs(det) < 1e-6;
}

bool flat(Vorn::Axes const& a) {
    Vorn::Matrix3x3 m;
    Vorn::Axes::toMatrix(a, m);
    return flat(m);
}

} // namespace

SceneParserBase::SceneParserBase(SymbolBaseHolder* symbolTable) : symbols(symbolTable) {}

int SceneParserBase::executeCommand(int) {
    return -3;
}

// Having no source counts as not ok. This matters because throwError is silent without a source,
// so a getter called then can signal its failure through this result alone.
bool SceneParserBase::ok() const {
    return source && source->error.ok();
}

// Without a source the answer is false, so a loop that reads arguments while this holds comes to
// an end.
bool SceneParserBase::notLineEnd() {
    return source && !source->getLineEnd(false);
}

// Null stands both for a missing table and for an unknown name, and no error is raised; the caller
// decides whether that is a failure.
ScriptSymbol* SceneParserBase::findSymbol(const SymbolName& name) const {
    if (!symbols) return nullptr;
    SymbolBase* found = symbols->find(name.get());
    return found ? asScriptSymbol(found) : nullptr;
}

ParsePrototyper* SceneParserBase::prototyper() {
    return source ? source->prototyper() : nullptr;
}

void SceneParserBase::storeMeta(int id, const char* text, uint64_t value) {
    if (ParsePrototyper* p = prototyper()) p->storeMeta(id, text, value);
}

// Callers often pass the c_str() of a local string, so the text is good only for the duration of
// this call.
void SceneParserBase::throwError(const char* message) {
    if (source) source->throwError(message, ParseError::Message, nullptr);
}

void SceneParserBase::throwError(ParseError::Code code) {
    if (source) source->throwError(nullptr, code, nullptr);
}

void SceneParserBase::clearError() {
    if (source) source->error.clear();
}

// Writes into the error directly instead of going through throwError, so the code left by the
// nested parse is replaced. The old text is freed with it, or it would stay attached to the new
// code.
void SceneParserBase::rethrowError() {
    if (!source) return;
    source->error.code = ParseError::NestedError;
    source->error.message.free();
}

double SceneParserBase::get_double_unchecked() {
    double value = 0;
    if (!source || !source->getTo(value)) {
        // A failed read may have touched value, so it is set back to 0 and the caller gets a
        // defined number along with the error.
        throwError("Number required");
        value = 0;
    }
    return value;
}

// A refused NaN is still returned; the refusal shows only in ok(), so test that before using the
// number.
double SceneParserBase::get_double() {
    const double value = get_double_unchecked();
    // Not a number is no value of any argument: taken, it compares false with every bound and
    // would pass silently into a texture, a tolerance or a size.
    if (execute && ok() && std::isnan(value)) throwError("Value nan is not a finite number");
    return value;
}

namespace {

t_string boundsMessage(const char* what, const char* low, const char* high) {
    t_string message(what);
    message += " must be between ";
    message += low;
    message += " and ";
    message += high;
    return message;
}

} // namespace

bool SceneParserBase::checkNumber(double value, NumberRange const& range, const char* name) {
    // When execute is off or an error already stands, nothing is tested and the result is simply
    // ok(). A false can therefore come from an earlier argument's error and not from this value.
    if (!execute || !ok()) return ok();
    if (range.contains(value)) return true;
    throwError(range.refusal(name).c_str());
    return false;
}

// The value comes back even when the range refused it, unlike getNumberIn, which falls back to
// low.
double SceneParserBase::get_double(NumberRange const& range, const char* name) {
    // The range's own check names the argument, a value that is not a number too.
    const double value = get_double_unchecked();
    checkNumber(value, range, name);
    return value;
}

bool SceneParserBase::checkValue(double value, NumberRange const& range, const char* name) {
    if (!execute || !ok()) return ok();
    if (range.contains(value)) return true;
    throwError(range.refusal(name, value).c_str());
    return false;
}

double SceneParserBase::getValue(NumberRange const& range, const char* name) {
    const double value = get_double_unchecked();
    checkValue(value, range, name);
    return value;
}

// True here means that no new refusal was raised: unlike checkNumber it also returns true when an
// error already stands. That is why getNumberIn tests ok() itself.
bool SceneParserBase::checkNumberIn(double value, const char* what, double low, double high) {
    return !execute || !ok() || checkNumber(value, NumberRange::between(low, high), what);
}

// The bounds are widened by one and exclusive, to match the later truncation. With low 0 and high
// 10, -0.5 passes and counts as 0, 10.9 passes and counts as 10, while -1 and 11 are refused. NaN
// fails both comparisons and is refused as well.
bool SceneParserBase::checkCountIn(double value, const char* what, int64_t low, int64_t high) {
    // Truncated toward zero like every whole number of a script.
    if (!execute || !ok() ||
        (value > static_cast<double>(low) - 1.0 && value < static_cast<double>(high) + 1.0))
        return true;
    char lowText[32], highText[32];
    std::snprintf(lowText, sizeof lowText, "%lld", static_cast<long long>(low));
    std::snprintf(highText, sizeof highText, "%lld", static_cast<long long>(high));
    throwError(boundsMessage(what, lowText, highText).c_str());
    return false;
}

bool SceneParserBase::checkPositive(double value, const char* what) {
    return !execute || !ok() || checkNumber(value, NumberRange::positive(), what);
}

bool SceneParserBase::checkFinite(double value, const char* what) {
    if (!execute || !ok() || std::isfinite(value)) return true;
    t_string message(what);
    message += " is not finite";
    throwError(message.c_str());
    return false;
}

double SceneParserBase::getNumberIn(const char* what, double low, double high) {
    double value = get_double_unchecked();
    // With execute off the check passes everything, so the number comes back as read, even outside
    // low..high.
    return ok() && checkNumberIn(value, what, low, high) ? value : low;
}

int64_t SceneParserBase::getCountIn(const char* what, int64_t low, int64_t high) {
    double value = get_double_unchecked();
    // The test of execute keeps unchecked values away from the cast below: converting a double
    // that is NaN or beyond the int64_t range is undefined, and with execute off checkCountIn lets
    // such values through.
    if (!ok() || !checkCountIn(value, what, low, high) || !execute) return low;
    return static_cast<int64_t>(value);
}

// The tests run from general to special: finite, then not zero, then able to be normalized; the
// last two apply to directions only. The length test is a negated less-than, so a NaN length is
// refused too.
bool SceneParserBase::checkVector(vec const& v, const char* name, bool direction) {
    if (!execute || !ok()) return ok();
    t_string message(name);
    if (!v.isFinite())
        message += " is not a finite vector";
    else if (direction && v.isZero())
        message += " must not be a zero vector";
    else if (direction && !(std::fabs(normalized(v).length() - 1.0f) < 1e-3f))
        // Its squared length leaves the float range: no unit vector comes of it.
        message += " is too short or too long to give a direction";
    else
        return true;
    throwError(message.c_str());
    return false;
}

bool SceneParserBase::checkAxes(axis const& a, const char* name) {
    if (!execute || !ok()) return ok();
    static const char* const rows[3] = {" x axis", " y axis", " z axis"};
    // The rows must be checked before flat() is asked, because flat() answers false for a zero or
    // non-finite row and would let it pass. Each row is checked under its own name, such as
    // "<name> y axis", and the first bad one ends the check.
    for (int i = 0; i < 3; ++i) {
        t_string row(name);
        row += rows[i];
        if (!checkVector(a.r[i], row.c_str(), true)) return false;
    }
    Vorn::Matrix3x3 m;
    for (int i = 0; i < 3; ++i) {
        m.m[i][0] = a.r[i].x;
        m.m[i][1] = a.r[i].y;
        m.m[i][2] = a.r[i].z;
    }
    if (!flat(m)) return true;
    t_string message(name);
    message += ": ";
    message += flatAxes;
    throwError(message.c_str());
    return false;
}

bool SceneParserBase::checkColour(rgb const& c, const char* name) {
    if (!execute || !ok()) return ok();
    t_string message(name);
    // Finiteness comes first because a NaN channel compares false with 0 and would slip through
    // the test for negative channels.
    if (!c.isFinite())
        message += " is not a finite color";
    else if (c.r < 0.0f || c.g < 0.0f || c.b < 0.0f)
        message += " must not be negative";
    else
        return true;
    throwError(message.c_str());
    return false;
}

// Returns whether all components are finite, but raises the error only while executing and if none
// stands yet. A caller must therefore act on a false result even in reference mode; get_vec
// returns a zero vector then.
bool finiteArgument(SceneParserBase& p, Vorn::Vector const& v, const char* kind) {
    const int n = v.validCount();
    bool finite = true;
    // Components are tested as the floats they will become, so a double such as 1e39, finite in
    // itself, is refused because it turns into infinity.
    for (int i = 0; i < n; ++i)
        finite = finite && std::isfinite(static_cast<float>(v.v[i]));
    if (finite || !p.execute || !p.ok()) return finite;
    // The message shows the whole vector as read, for instance "Vector (1, nan, 2) has a component
    // that is not a finite number".
    std::string text(kind);
    text += " (";
    for (int i = 0; i < n; ++i) {
        char shown[32];
        // A NaN shows no sign: -nan reads as a number of its own.
        if (std::isnan(v.v[i]))
            std::snprintf(shown, sizeof shown, "%snan", i ? ", " : "");
        else
            std::snprintf(shown, sizeof shown, "%s%g", i ? ", " : "", v.v[i]);
        text += shown;
    }
    text += ") has a component that is not a finite number";
    p.throwError(text.c_str());
    return false;
}

ScriptSymbol* SceneParserBase::get_symbol() {
    return source ? source->getSymbol() : nullptr;
}

// If the source can say why the conversion failed, that reason is reported in place of the general
// message. The output is freed on failure, so no earlier text survives in it.
void SceneParserBase::get_stringable(t_string& out) {
    if (!source || !source->getTo(out)) {
        const char* why = source ? source->conversionFailure() : nullptr;
        throwError(why ? why : "Stringable required");
        out.free();
    }
}

// The output is assigned only while executing without an error; otherwise it keeps what the caller
// put there, unlike in get_stringable, which empties it on failure.
void SceneParserBase::get_string(t_string& out) {
    if (!source) return;
    const char* text = nullptr;
    if (!source->getTo(text)) throwError("String required");
    // The text lives in the argument value: copy it before the value goes.
    if (ok() && execute) out = text ? text : "";
    source->freeDt();
}

void SceneParserBase::freeDt() {
    if (source) source->freeDt();
}

datatype* SceneParserBase::get_dt() {
    return source ? source->getDt() : nullptr;
}

bool SceneParserBase::getInitName(SymbolName& name) {
    if (source && source->getSymbolName(name)) return true;
    throwError(ParseError::BadArgument);
    return false;
}

// Handlers read through the members source and execute, so both are swapped for the run and put
// back afterwards. With execute off they describe their arguments and should not act. The two
// globalHead calls bracket the full listing, and a single command is shown without them.
void SceneParserBase::displayCmds(Tokenizer& tokenizer, ParsePrototyper& prototypeReader, int id) {
    ParserInterface* savedSource = source;
    const bool savedExecute = execute;
    execute = false;
    source = &prototypeReader;
    if (id >= 0) {
        prototypeReader.process(tokenizer, static_cast<unsigned long>(id), *this);
    } else {
        prototypeReader.globalHead(true, nullptr);
        for (size_t i = 0; i < tokenizer.count(); i++) {
            const TokenizerEntry* entry = tokenizer.sortedAt(i);
            // Entries with no key or an empty one have no name to list, so they are left out.
            if (!entry || !entry->key.ptr || !*entry->key.ptr) continue;
            prototypeReader.process(tokenizer, entry->value, *this);
        }
        prototypeReader.globalHead(false, nullptr);
    }
    source = savedSource;
    execute = savedExecute;
}

// ================================================================ SceneVectorAxisParser

bool SceneVectorAxisParser::getVector(Vorn::Vector& out, int length) {
    if (source && source->getTo(out, length)) return true;
    throwError(ParseError::TypeMismatch);
    return false;
}

vec SceneVectorAxisParser::get_vec() {
    Vorn::Vector v;
    const bool got = source && source->getTo(v, 3);
    // The hint is stored before the failure test, so the argument is described even when no value
    // could be read.
    storeMeta(ParserInterface::metaTypeHint, _parse_subt_xyz);
    if (!got) {
        throwError(ParseError::TypeMismatch);
        return vec(0, 0, 0);
    }
    // Tested before toVec, which reads three components. In reference mode a different length
    // yields a zero vector without an error.
    if (v.len != 3) {
        if (ok() && execute) throwError("Vector of length 3 required");
        return vec(0, 0, 0);
    }
    if (!finiteArgument(*this, v, "Vector")) return vec(0, 0, 0);
    return toVec(v.v);
}

// The matrix rows are taken as they are, with no test for flat axes and no passage through angles
// as in getOrientation. A caller that needs axes spanning space runs checkAxes on the result.
axis SceneVectorAxisParser::get_axis() {
    Vorn::Axes a;
    const bool got = source && source->getTo(a);
    storeMeta(ParserInterface::metaTypeHint, _parse_subt_hpb);
    if (!got) {
        throwError(ParseError::TypeMismatch);
        return axis::identity();
    }
    Vorn::Matrix3x3 m;
    Vorn::Axes::toMatrix(a, m);
    return axis(toVec(m.m[0]), toVec(m.m[1]), toVec(m.m[2]));
}

vec_hpb_scl SceneVectorAxisParser::get_hpbscl() {
    Vorn::Axes a;
    const bool got = source && source->getTo(a);
    storeMeta(ParserInterface::metaTypeHint, _parse_subt_hpb);
    Vorn::AxesHpb hpb;
    // The conversion below still runs after this refusal, so the returned angles and scales mean
    // something only if ok() holds.
    if (got && flat(a) && execute) throwError(flatAxes);
    if (got)
        Vorn::Axes::toAxesHpb(a, hpb);
    else
        throwError(ParseError::TypeMismatch);
    vec_hpb_scl out;
    out.hpb = toVec(hpb.m[0]);
    out.scl = toVec(hpb.m[1]);
    return out;
}

vec_hpb_scl_pos SceneVectorAxisParser::get_hpbsclpos(double* scaleRead) {
    Vorn::CoordSys cs;
    // Cleared before the read, so placementOf is not handed an uninitialized system if the read
    // fails.
    cs.clear();
    const bool got = source && source->getTo(cs);
    return placementOf(*this, cs, got, scaleRead);
}

// The counter is separate for each thread, and returning a reference lets a caller both read and
// reset it.
size_t& placementsWithoutAxes() {
    thread_local size_t count = 0;
    return count;
}

namespace {

// A finite component that no float holds would be kept as an infinity: the placement is refused
// with the values read and the bounds, before the conversion hides what was given.
bool placementFitsFloats(SceneParserBase& p, double const* v, const char* kind) {
    // True means that no new refusal was raised, which includes an error already standing and
    // execute being off.
    if (!p.execute || !p.ok()) return true;
    bool fits = true;
    // Only finite values beyond the largest float are refused here, such as 1e39. Infinities and
    // NaN pass, and checkPlacement can refuse those later under the argument's name.
    for (int i = 0; i < 3; ++i)
        fits = fits && !(std::isfinite(v[i]) && std::fabs(v[i]) > 3.4028234663852886e38);
    if (fits) return true;
    char text[200];
    std::snprintf(text, sizeof text,
                  "%s (%g, %g, %g) is too large: each component must be between -3.4e+38 and 3.4e+38", kind,
                  v[0], v[1], v[2]);
    p.throwError(text);
    return false;
}

} // namespace

// The coordinate system is taken by value, so clearing it after a failed read leaves the caller's
// own untouched. A record is returned even after a refusal, so test ok() before using it.
vec_hpb_scl_pos placementOf(SceneParserBase& p, Vorn::CoordSys cs, bool got, double* scaleRead) {
    Vorn::AxesHpb hpb;
    vec_hpb_scl_pos out;
    if (got) {
        if (flat(cs.axes) && p.execute) p.throwError(flatAxes);
        Vorn::Axes::toAxesHpb(cs.axes, hpb);
    } else {
        p.throwError(ParseError::TypeMismatch);
        cs.clear();
    }
    out.hpb = toVec(hpb.m[0]);
    out.scl = toVec(hpb.m[1]);
    out.pos = toVec(cs.position);
    // An instance's scale has its own bounds, said by its command.
    if (got && placementFitsFloats(p, cs.position, "Position") && !scaleRead)
        placementFitsFloats(p, hpb.m[1], "Scale");
    // Handed over as doubles, so the command can test its own bounds on the scales as given,
    // before narrowing could turn a huge one into infinity.
    if (scaleRead)
        for (int i = 0; i < 3; ++i)
            scaleRead[i] = hpb.m[1][i];
    return out;
}

// Both outputs are assigned at the very end, after every refusal. On an error, or with execute
// off, they keep their former contents, so the caller must initialize them.
void SceneVectorAxisParser::getPosOri(vec& position, axis& orientation) {
    Vorn::CoordSys cs;
    cs.clear();
    if (!source || !source->getTo(cs)) throwError(ParseError::TypeMismatch);
    if (!ok() || !execute) return;
    if (flat(cs.axes)) {
        throwError(flatAxes);
        return;
    }
    if (!placementFitsFloats(*this, cs.position, "Position")) return;
    // This split serves the scale test alone; axesThroughHpb makes its own when it builds the
    // orientation.
    Vorn::AxesHpb hpb;
    Vorn::Axes::toAxesHpb(cs.axes, hpb);
    if (!placementFitsFloats(*this, hpb.m[1], "Scale")) return;
    position = toVec(cs.position);
    orientation = axesThroughHpb(cs.axes);
}

// The axes are split into three angles and three scales and rebuilt from them in single precision.
// Those six numbers cannot hold a shear, so axes that are not perpendicular come back changed.
axis SceneVectorAxisParser::axesThroughHpb(Vorn::Axes const& axes) {
    Vorn::AxesHpb hpb;
    Vorn::Axes::toAxesHpb(axes, hpb);
    axis orientation;
    HPBrad2axis(static_cast<float>(hpb.m[0][0]), static_cast<float>(hpb.m[0][1]),
                static_cast<float>(hpb.m[0][2]), &orientation);
    orientation.dot_multiply(toVec(hpb.m[1]));
    return orientation;
}

// The vectors are not checked as directions, so zeros pass: a position at the origin or a rotation
// of zero is ordinary. The names and the pointers are matched by index and must stay in the same
// order.
bool SceneVectorAxisParser::checkPlacement(vec_hpb_scl_pos const& placement, const char* name) {
    static const char* const parts[3] = {" position", " rotation", " scale"};
    vec const* values[3] = {&placement.pos, &placement.hpb, &placement.scl};
    for (int i = 0; i < 3; ++i) {
        t_string part(name);
        part += parts[i];
        if (!checkVector(*values[i], part.c_str())) return false;
    }
    return true;
}

axis SceneVectorAxisParser::getOrientation() {
    Vorn::Axes a;
    if (!source || !source->getTo(a)) {
        throwError(ParseError::TypeMismatch);
        return axis::identity();
    }
    // With execute off flat axes raise no error and go on through the conversion; while executing,
    // the identity is returned so that the caller still holds usable axes.
    if (flat(a) && execute) {
        throwError(flatAxes);
        return axis::identity();
    }
    return axesThroughHpb(a);
}
