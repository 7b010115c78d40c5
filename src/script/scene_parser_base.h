// The base of every command parser: command handlers read their arguments
// through its typed getters (which report fixed messages when an argument has
// the wrong kind), test ok() and the execute flag before acting, and describe
// each argument with storeMeta. While the command reference is produced the
// argument source is the prototype reader and the execute flag is off, so one
// handler serves both execution and documentation.
#pragma once

#include <cstdint>

#include "core/rgb.h"
#include "core/vec.h"
#include "script/number_range.h"
#include "script/parse_error.h"
#include "script/parser_interface.h"

class ParsePrototyper;
class ScriptSymbol;
class SymbolBaseHolder;
class SymbolName;
class Tokenizer;
class datatype;
class t_string;

// Type hints handed to storeMeta (meta id 1).
extern const char* const _parse_subt_bool;
extern const char* const _parse_subt_int;
extern const char* const _parse_subt_id;
extern const char* const _parse_subt_size;
extern const char* const _parse_subt_xy;
extern const char* const _parse_subt_xyz;
extern const char* const _parse_subt_xyzt;
extern const char* const _parse_subt_xyzw;
extern const char* const _parse_subt_rgb;
extern const char* const _parse_subt_rgba;
extern const char* const _parse_subt_hpb;

class SceneParserBase {
public:
    explicit SceneParserBase(SymbolBaseHolder* symbolTable);
    SceneParserBase(const SceneParserBase&) = delete;
    SceneParserBase& operator=(const SceneParserBase&) = delete;
    virtual ~SceneParserBase() {}

    // Runs the command of that id; the base knows none (-3).
    virtual int executeCommand(int commandId);

    bool ok() const;
    // True while more arguments follow before the statement end.
    bool notLineEnd();
    ScriptSymbol* findSymbol(const SymbolName& name) const;
    ParsePrototyper* prototyper();
    // Records help data; does nothing unless the command reference is produced.
    void storeMeta(int id, const char* text, uint64_t value = 0);
    void throwError(const char* message);
    void throwError(ParseError::Code code);
    void clearError();
    // After a nested parse printed its own report: the outer report says "Nested error".
    void rethrowError();

    // A number; while executing, one that is not a number ("0/0") fails the statement with
    // "Value nan is not a finite number". The readers below that check a range or bound name
    // the argument in their own refusal instead.
    double get_double();
    // The number as read, for a reader whose own check follows and names the argument: unlike
    // get_double, a value that is not a number is left to that check.
    double get_double_unchecked();

    // Numbers that size work or memory (counts, loop lengths, sizes of buffers or filters). A NaN
    // passes every comparison, so such a number is never tested with a bare < or >: these readers
    // and checks refuse what is not finite or lies outside low..high. While executing, a refused
    // value fails the statement with "<what> must be between <low> and <high>" (checkPositive:
    // "<what> must be a positive finite number", checkFinite: "<what> is not finite"); the reader
    // then returns low. When not executing
    // (the command reference) every value passes.
    double getNumberIn(const char* what, double low, double high);
    // A whole count, truncated toward zero (so -0.5 counts as 0).
    int64_t getCountIn(const char* what, int64_t low, int64_t high);
    bool checkNumberIn(double value, const char* what, double low, double high);
    bool checkCountIn(double value, const char* what, int64_t low, int64_t high);
    bool checkPositive(double value, const char* what);
    bool checkFinite(double value, const char* what);
    // The general form of these checks (checkNumberIn and checkPositive are two of its ranges),
    // for the numbers that feed geometry, light and colour too: a value outside the range fails
    // the statement with a message naming it and what it must be (see NumberRange). Only while
    // executing; the first error wins. True when the statement may go on.
    bool checkNumber(double value, NumberRange const& range, const char* name);
    // A number read and checked at once.
    double get_double(NumberRange const& range, const char* name);
    // The same two with the refused value shown after its name.
    bool checkValue(double value, NumberRange const& range, const char* name);
    double getValue(NumberRange const& range, const char* name);
    // The same for vectors, axes and colours (the reference mode passes every value):

    ScriptSymbol* get_symbol();
    void get_stringable(t_string& out);
    void get_string(t_string& out);
    void freeDt();
    datatype* get_dt();
    bool getInitName(SymbolName& name);

    // a finite vector; a direction must also have a length a unit vector can be made from.
    bool checkVector(vec const& v, const char* name, bool direction = false);
    // Axes whose rows are each a finite direction (none of zero length).
    bool checkAxes(axis const& a, const char* name);
    // A finite colour whose channels are not negative.
    bool checkColour(rgb const& c, const char* name);

    // The reference of one command (id >= 0) or of every named command of the
    // tokenizer (id < 0), produced by running the handlers under the prototype reader.
    void displayCmds(Tokenizer& tokenizer, ParsePrototyper& prototypeReader, int id);

    ParserInterface* source = nullptr;
    SymbolBaseHolder* symbols;
    bool execute = true;
};

// Heading, pitch, bank (radians), the three scales, then the position.
struct vec_hpb_scl_pos {
    vec hpb;
    vec scl;
    vec pos;
};

// Getters that turn vectors, axes and coordinate systems into the renderer's
// single-precision records.
class SceneVectorAxisParser : public virtual SceneParserBase {
public:
    explicit SceneVectorAxisParser(SymbolBaseHolder* symbolTable) : SceneParserBase(symbolTable) {}

    bool getVector(Vorn::Vector& out, int length);
    vec get_vec();
    axis get_axis();
    vec_hpb_scl get_hpbscl();
    // scaleRead, when given, receives the three scales before they become floats.
    vec_hpb_scl_pos get_hpbsclpos(double* scaleRead = nullptr);
    void getPosOri(vec& position, axis& orientation);
    // Axes as an orientation the way getPosOri makes one: through heading, pitch, bank and
    // scales, so that axes written the same way place an object or camera the same way.
    axis getOrientation();
    static axis axesThroughHpb(Vorn::Axes const& axes);
    // A placement whose position, angles and scales are finite (only while executing); the
    // statement ends with a message naming it otherwise.
    bool checkPlacement(vec_hpb_scl_pos const& placement, const char* name);
};
