// User functions and classes of the script language. A function is a named
// piece of script text with typed formal arguments; a call runs the text in a
// fresh interpreter over the same scene, with the arguments bound as symbols,
// and hands back the value of its "return" statement. A class is a function
// whose text, run against an object's own member table, declares the object's
// members; a method is a function that runs with an object as its current
// object.
//
// The interpreter lives in a higher layer: it implements the two interfaces
// below (reading an argument list, running a call) and registers a maker of
// call interpreters with ScriptFunction::setInterpreterMaker.
#pragma once

#include <cstdint>

#include "core/t_string.h"
#include "core/use_counted.h"
#include "script/script_symbol.h"

class winstance;
class SymbolsStack;
struct RenderInfoPromptData;

// One formal argument.
struct ScriptFunctionArgument {
    // Kinds; the type word's id in the data-type keyword table gives the kind
    // (ids 2 and 3 both give a number).
    enum Kind : int32_t {
        kindNone = 0,
        kindVariable = 1, // "variable": keeps its own number, binds as a number
        kindNumber = 3,
        kindVector = 4,
        kindAxes = 5,
        kindString = 6,
        kindReference = 7
    };
    static constexpr int nameSize = 128;

    char name[nameSize];
    int32_t kind;

    ScriptFunctionArgument() : kind(kindNone) { name[0] = 0; }
    static int32_t kindOfTypeId(unsigned long id) {
        return id == 2 || id == 3 ? kindNumber : static_cast<int32_t>(id);
    }

    // Binds the actual value to the target symbol: a new core of the
    // argument's kind holding the converted value (a failed conversion leaves
    // what it wrote), or for a reference the actual value's own core. The
    // target releases its old core and takes the new one under the argument's
    // name. False for a reference to a literal and for kinds without binding.
    bool create(Parser& parser, ScriptSymbol* target, datatype* actual) const;
};

struct ScriptFunctionArgs {
    ScriptFunctionArgument* args = nullptr;
    uint64_t count = 0;

    ScriptFunctionArgs() = default;
    ScriptFunctionArgs(const ScriptFunctionArgs&) = delete;
    ScriptFunctionArgs& operator=(const ScriptFunctionArgs&) = delete;
    ~ScriptFunctionArgs() { free(); }

    // n arguments with empty names (no array for 0).
    void allocargs(uint64_t n);
    void free();
};

class sl_class_object;

// What reading a declaration's argument list needs of the interpreter that
// runs the declaration.
class ScriptFunctionDeclarer {
public:
    virtual ~ScriptFunctionDeclarer() {}
    // The instance whose current scene calls will run over (the scene itself is replaced by a
    // reset, which a function may outlive).
    virtual winstance* instance() = 0;
    // The address of the text cursor.
    virtual const char** ppc() = 0;
    // Before each argument: -3 at the end of the list, -2 for a malformed
    // list, 0 when an argument follows.
    virtual int isArgSection() = 0;
    // Reads the type word and the name of one argument (kind 0 when the type
    // word is unknown).
    virtual void getfnarg(ScriptFunctionArgument* argument) = 0;
};

// A nested interpreter that runs one call; made by the registered maker over
// the function's scene and deleted when the call ends.
class ScriptCallInterpreter {
public:
    virtual ~ScriptCallInterpreter() {}
    virtual SymbolsStack* symbh() = 0;
    // The expression parser of the interpreter's full reader.
    virtual Parser* getParser() = 0;
    // Takes the caller's render view and current object group (null: nothing).
    virtual void copyContext(RenderInfoPromptData const* context) = 0;
    // The parser on whose stack a "return" value is pushed.
    virtual void setReturnHandler(Parser* caller) = 0;
    // The object whose method runs.
    virtual void set_self(sl_class_object* object, const char* className) = 0;
    // Runs the text; code receives the last statement result (-6 after a
    // "return" with a value).
    virtual void parseSceneSynchronously(int& code, const char* text, const char* name) = 0;
    virtual bool ok() = 0;
    // The text of the error recorded by the last run; null when there is none or it has no text.
    virtual const char* errorMessage() = 0;
};

// Makes the interpreter of one call over the instance's current scene; null when it has none.
typedef ScriptCallInterpreter* (*ScriptCallInterpreterMaker)(winstance& instance);

// One function definition, shared by every function core assigned from it.
class ScriptFunction : public UseCounted<ScriptFunction> {
public:
    // Statement result of a body that ended with a "return" value.
    static constexpr int resultReturn = -6;
    // Calls nested deeper than this fail instead of exhausting the thread's
    // stack (each level runs an interpreter of its own).
    static constexpr int maxCallDepth = 256;
    static const char* const depthMessage;

    ScriptFunction() = default;
    virtual ~ScriptFunction();

    using UseCounted::useCount;

    t_string name;
    winstance* instance = nullptr;
    char* body = nullptr; // NUL-terminated, owned
    ScriptFunctionArgs arguments;

    // Replaces the body by a copy of length characters of the text.
    void setBody(const char* text, size_t length);

    // Runs the function. caller: the parser on whose stack the call lies (null
    // when none); n: the number of actual arguments; b: the entries of the
    // call above the arguments (1 plain call, 2 member call, -1 nothing of the
    // call on the stack); table: the only scope of the run (class
    // construction), else a fresh local table; object: the current object.
    bool execute(Parser* caller, unsigned long n, int b, SymbolHolder* table, sl_class_object* object);

    static void setInterpreterMaker(ScriptCallInterpreterMaker maker);
    static ScriptCallInterpreterMaker interpreterMaker();
    // The current object of the call whose interpreter owns the parser (null
    // outside method calls); the number of calls running on this thread.
    static sl_class_object* currentObject(const Parser* parser);
    static int callDepth();
    // True when the message is that of a recursion that ran past the call limit, on its way out
    // while calls still run. Such a call fails with a message that names the function and the
    // depth; each call level hands it on to its caller without a report of its own (nor do the
    // sections inside the bodies), so that the script that made the first call reports it once.
    static bool passesRunaway(const char* message);
};

// Base of the four user-function kinds.
class symbol_oo_core : public ScriptSymbolCore {
public:
    enum SubType { subFunction = 0, subClass = 1, subObject = 2, subMethod = 3 };

    symbol_oo_core* oocore() override { return this; }
    virtual int sub_type() const = 0;
    virtual ScriptFunction* fn() const { return nullptr; }
};

// A function: one use of its record.
class sl_function : public symbol_oo_core {
public:
    sl_function();
    explicit sl_function(ScriptFunction* shared);
    ~sl_function() override;

    int sub_type() const override { return subFunction; }
    ScriptFunction* fn() const override { return record; }
    char const* getTypeName() const override { return "function"; }

    // "=" assigns through copy; a call runs the record.
    bool execute(Parser& parser, parser_func f) override;
    // Shares the source's record when the source is a core of the same sub-type.
    bool copy(Parser& parser, datatype const& source) override;
    // Calls the function with no arguments and converts its value to text.
    using ScriptSymbolCore::get;
    bool get(Parser& parser, t_string& out) const override;
    ScriptSymbolCore* clone() const override { return new sl_function; }
    datatype* allocCopy(DtAllocator*) const override { return new sl_function(record); }

    // Reading the declaration: the scene only, no arguments.
    void init_args_pattern(ScriptFunctionDeclarer& interpreter);
    // The formal argument list at the cursor; false for a malformed list or
    // an unknown type word.
    bool get_args_pattern(ScriptFunctionDeclarer& interpreter);
    // Where the declaration stores the body text.
    char** get_body_holder() { return &record->body; }

protected:
    ScriptFunction* record;
};

class sl_class : public sl_function {
public:
    sl_class() = default;
    explicit sl_class(ScriptFunction* shared) : sl_function(shared) {}
    int sub_type() const override { return subClass; }
    char const* getTypeName() const override { return "class"; }
    ScriptSymbolCore* clone() const override { return new sl_class; }
    datatype* allocCopy(DtAllocator*) const override { return new sl_class(record); }
};

class sl_class_method : public sl_function {
public:
    sl_class_method() = default;
    explicit sl_class_method(ScriptFunction* shared) : sl_function(shared) {}
    int sub_type() const override { return subMethod; }
    char const* getTypeName() const override { return "method"; }
    // A call runs only from inside a method, with that method's object.
    bool execute(Parser& parser, parser_func f) override;
    ScriptSymbolCore* clone() const override { return new sl_class_method; }
    datatype* allocCopy(DtAllocator*) const override { return new sl_class_method(record); }
};

// The member table of an object, shared by the object and its value copies
// (the last holder frees it).
class ClassMembers : public UseCounted<ClassMembers> {
public:
    ClassMembers() : table(SymbolBaseHolder::kindMembers) {}

    SymbolHolder table;
    using UseCounted::useCount;
};

// An object of a user class.
class sl_class_object : public symbol_oo_core {
public:
    // No class, an empty member table, no text method.
    sl_class_object();
    ~sl_class_object() override;

    int sub_type() const override { return subObject; }
    char const* getTypeName() const override { return "classObject"; }

    // A class constructs the object, another object is copied (values copied,
    // functions shared).
    bool copy(Parser& parser, datatype const& source) override;
    // 1 + the member's place in the member table's insertion order; 0 when
    // there is no such member.
    long member(Parser const& parser, char const* name) override;
    // Member access and method calls; otherwise only "=".
    bool execute(Parser& parser, parser_func f) override;
    // The text of the "toString" method; false without one.
    using ScriptSymbolCore::get;
    bool get(Parser& parser, t_string& out) const override;
    ScriptSymbolCore* clone() const override { return new sl_class_object; }
    datatype* allocCopy(DtAllocator*) const override;

    SymbolHolder& members() const { return shared->table; }
    ScriptSymbolCore* getClass() const { return classCore; }

private:
    // Takes one use of the new class, then releases the old one.
    void setClass(ScriptSymbolCore* core);
    void setTextMethod(sl_class_method* method);
    void findTextMethod();
    ScriptSymbol* memberAt(long place) const;

    ScriptSymbolCore* classCore = nullptr; // counted
    ClassMembers* shared;                  // counted
    sl_class_method* toText = nullptr;     // counted
};
