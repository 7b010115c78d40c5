// User functions and classes of the script language: definitions, calls and methods.
#include "script/script_function.h"

#include <atomic>
#include <cstring>

#include "core/use_counted.h"
#include "script/nesting_budget.h"
#include "script/parser.h"
#include "script/symbols_stack.h"
#include "script/value_symbols.h"

namespace {

std::atomic<ScriptCallInterpreterMaker> maker{nullptr};

// The calls running on this thread, innermost first: the parser of each
// call's interpreter and the object whose method it runs.
struct CallFrame {
    const Parser* parser;
    sl_class_object* object;
    CallFrame* outer;
};
thread_local CallFrame* innermostCall = nullptr;
thread_local int runningCalls = 0;
// The failure of a call past the limit, while it makes its way out of the running calls (see
// ScriptFunction::passesRunaway); empty otherwise.
thread_local t_string runawayMessage;

class CallFrameGuard {
public:
    CallFrameGuard(const Parser* parser, sl_class_object* object) : frame{parser, object, innermostCall} {
        innermostCall = &frame;
        ++runningCalls;
    }
    ~CallFrameGuard() {
        innermostCall = frame.outer;
        // Out of the last call, the runaway is the business of the script that called.
        if (--runningCalls == 0) runawayMessage.free();
    }
    CallFrameGuard(const CallFrameGuard&) = delete;
    CallFrameGuard& operator=(const CallFrameGuard&) = delete;

private:
    CallFrame frame;
};

// A parser for a call made only to convert a value to text: the call's
// entries and its value stay off the asking parser's stack, whose values the
// asker may still point into.
class ConversionParser : public Parser {
public:
    explicit ConversionParser(const Parser& like)
        : Parser(nullptr, like.symbols, like.tokens, like.renderContext, like.random) {}
};

// A conversion that failed with a message (calls nested too deeply, somewhere inside a chain of
// conversions) hands the message on to the parser that asked, so that the error reported is the
// cause and not the missing text.
bool passOnFailure(Parser& parser, ConversionParser const& conversion, bool done) {
    if (!done && !conversion.message.isEmpty()) parser.throw_exec_error(conversion.message.c_str());
    return done;
}

} // namespace

// ================================================================ arguments

bool ScriptFunctionArgument::create(Parser& parser, ScriptSymbol* target, datatype* actual) const {
    if (!target || !actual) return false;
    ScriptSymbolCore* core = nullptr;
    switch (kind) {
    // "variable" declares a number everywhere else in the language, and binds as one here.
    case kindVariable:
    case kindNumber: {
        sl_double* c = new sl_double;
        actual->get(c->value.value);
        core = c;
        break;
    }
    case kindVector:
        core = new sl_vector;
        core->copy(parser, *actual);
        break;
    case kindAxes:
        core = new sl_axis;
        core->copy(parser, *actual);
        break;
    case kindString:
        core = new sl_string;
        core->copy(parser, *actual);
        break;
    case kindReference:
        core = actual->symbolcore();
        if (!core) return false;
        break;
    default:
        return false;
    }
    core->addUse();
    ScriptSymbolCore* old = target->core;
    target->core = core;
    if (old) old->dropUse();
    target->name.copyName(name);
    return true;
}

void ScriptFunctionArgs::allocargs(uint64_t n) {
    free();
    count = n;
    if (n > 0) args = new ScriptFunctionArgument[n];
}

void ScriptFunctionArgs::free() {
    delete[] args;
    args = nullptr;
    count = 0;
}

// ================================================================ ScriptFunction

const char* const ScriptFunction::depthMessage = "Function calls nested too deeply";

ScriptFunction::~ScriptFunction() {
    delete[] body;
}

void ScriptFunction::setBody(const char* text, size_t length) {
    delete[] body;
    body = new char[length + 1];
    if (length) memcpy(body, text, length);
    body[length] = 0;
}

void ScriptFunction::setInterpreterMaker(ScriptCallInterpreterMaker m) {
    maker.store(m);
}

ScriptCallInterpreterMaker ScriptFunction::interpreterMaker() {
    return maker.load();
}

sl_class_object* ScriptFunction::currentObject(const Parser* parser) {
    for (CallFrame* f = innermostCall; f; f = f->outer)
        if (f->parser == parser) return f->object;
    return nullptr;
}

int ScriptFunction::callDepth() {
    return runningCalls;
}

bool ScriptFunction::passesRunaway(const char* message) {
    return runningCalls > 0 && message && !runawayMessage.isEmpty() &&
           std::strcmp(message, runawayMessage.c_str()) == 0;
}

bool ScriptFunction::execute(Parser* caller, unsigned long n, int b, SymbolHolder* table,
                             sl_class_object* object) {
    if (!instance) return false;
    ScriptCallInterpreterMaker make = maker.load();
    NestingBudget level;
    if (!make) {
        if (caller) caller->throw_exec_error("Function calls are not available");
        return false;
    }
    if (runningCalls >= maxCallDepth || level.exceeded()) {
        if (caller) {
            // Which function ran away, and how deep: the one report of it says both.
            t_string message(depthMessage);
            message += ": '";
            message += name.c_str() ? name.c_str() : "";
            message += "'";
            // Outside any call the limit met is that of the sections around the call.
            if (runningCalls > 0) {
                message += " called at a depth of ";
                message += static_cast<unsigned long>(runningCalls);
                message += runningCalls == 1 ? " call" : " calls";
                runawayMessage = message;
            }
            caller->throw_exec_error(message.c_str());
        }
        return false;
    }
    if (caller && n != arguments.count) {
        caller->throw_exec_error("Wrong number of arguments");
        return false;
    }
    // The body may redefine the function or rebuild the object while it runs.
    UseHold<ScriptFunction> holdRecord(this);
    UseHold<ScriptSymbolCore> holdObject(object);
    ScriptCallInterpreter* in = make(*instance);
    if (!in) return false;
    if (caller) {
        in->copyContext(caller->renderContext);
        in->setReturnHandler(caller);
    }
    SymbolsStack* stack = in->symbh();
    if (object) {
        const char* className = nullptr;
        if (ScriptSymbolCore* c = object->getClass())
            if (symbol_oo_core* o = c->oocore())
                if (o->fn()) className = o->fn()->name.c_str();
        in->set_self(object, className);
        stack->push(&object->members());
    }
    CallFrameGuard frame(in->getParser(), object);

    SymbolHolder argumentTable(SymbolBaseHolder::kindArguments);
    ScriptSymbol** bound = nullptr;
    const uint64_t count = caller ? arguments.count : 0;
    bool bindingFailed = false;
    if (caller) {
        bound = new ScriptSymbol*[count ? count : 1];
        for (uint64_t i = 0; i < count; ++i)
            bound[i] = new ScriptSymbol(nullptr);
        for (uint64_t i = 0; i < count; ++i) {
            // The first argument lies deepest.
            datatype* actual = caller->peek(static_cast<long>(n) + b - 1 - static_cast<long>(i));
            if (!arguments.args[i].create(*caller, bound[i], actual)) {
                t_string m("Argument ");
                m += static_cast<unsigned long>(i);
                m += " is inappropriate";
                caller->throw_exec_error(m.c_str());
                bindingFailed = true;
                break;
            }
            argumentTable.add_external(bound[i]);
        }
        caller->get(static_cast<long>(n) + b + 1);
        stack->push(&argumentTable);
    }

    if (!bindingFailed) {
        const size_t depthBefore = caller ? caller->depth() : 0;
        int code = 0;
        const char* text = body ? body : "";
        if (table) {
            stack->push(table);
            in->parseSceneSynchronously(code, text, name.c_str());
        } else {
            symbol_stack_nested local(stack, new SymbolHolder(SymbolBaseHolder::kindLocal), true);
            in->parseSceneSynchronously(code, text, name.c_str());
        }
        if (caller) {
            // Exactly one value answers the call: the first one returned (a "return" inside a
            // nested section may not end the body), or void when the body returned none.
            const size_t pushed = caller->depth() > depthBefore ? caller->depth() - depthBefore : 0;
            if (pushed > 1) caller->get(static_cast<long>(pushed - 1));
            if (pushed == 0) caller->putVoid();
        }
    }

    if (bound) {
        for (uint64_t i = 0; i < count; ++i)
            delete bound[i];
        delete[] bound;
    }
    // A call whose arguments did not bind fails even though its body never
    // ran into an error.
    const bool answer = !bindingFailed && in->ok();
    // The body passed a runaway recursion on without reporting it: so does this call, in place of
    // the caller's "Function call failed".
    if (!answer && caller && passesRunaway(in->errorMessage()))
        caller->throw_exec_error(runawayMessage.c_str());
    delete in;
    return answer;
}

// ================================================================ function cores

sl_function::sl_function() : record(new ScriptFunction) {
    record->addUse();
}

sl_function::sl_function(ScriptFunction* shared) : record(shared) {
    if (record) record->addUse();
}

sl_function::~sl_function() {
    if (record) record->dropUse();
}

bool sl_function::execute(Parser& parser, parser_func f) {
    if (f == pf_assign) return ScriptSymbolCore::execute(parser, f);
    if (f != pf_call || !record) return false;
    const int64_t n = parser.peekNumber(0);
    if (n < 0) return false;
    return record->execute(&parser, static_cast<unsigned long>(n), 1, nullptr, nullptr);
}

bool sl_class_method::execute(Parser& parser, parser_func f) {
    if (f != pf_call) return sl_function::execute(parser, f);
    sl_class_object* self = ScriptFunction::currentObject(&parser);
    if (!self || !record) return false;
    const int64_t n = parser.peekNumber(0);
    if (n < 0) return false;
    return record->execute(&parser, static_cast<unsigned long>(n), 1, nullptr, self);
}

bool sl_function::copy(Parser&, datatype const& source) {
    ScriptSymbolCore* core = source.symbolcore();
    symbol_oo_core* o = core ? core->oocore() : nullptr;
    if (!o || o->sub_type() != sub_type() || !o->fn()) return false;
    ScriptFunction* shared = o->fn();
    shared->addUse();
    if (record) record->dropUse();
    record = shared;
    return true;
}

bool sl_function::get(Parser& parser, t_string& out) const {
    if (!record) return false;
    // A function that returns itself (or another function) converts its answer again, inside
    // this conversion: the nesting is bounded although no call stays open.
    NestingBudget level;
    if (level.exceeded()) {
        parser.throw_exec_error(ScriptFunction::depthMessage);
        return false;
    }
    ConversionParser conversion(parser);
    if (!record->execute(&conversion, 0, -1, nullptr, nullptr))
        return passOnFailure(parser, conversion, false);
    const bool done = conversion.peek(0)->get(conversion, out);
    conversion.get(1);
    return passOnFailure(parser, conversion, done);
}

void sl_function::init_args_pattern(ScriptFunctionDeclarer& interpreter) {
    record->instance = interpreter.instance();
    record->arguments.free();
}

bool sl_function::get_args_pattern(ScriptFunctionDeclarer& interpreter) {
    record->instance = interpreter.instance();
    const char** cursor = interpreter.ppc();
    const char* start = *cursor;
    uint64_t count = 0;
    for (;;) {
        const char* before = *cursor;
        const int section = interpreter.isArgSection();
        if (section == -3) break;
        if (section == -2) return false;
        ScriptFunctionArgument scratch;
        interpreter.getfnarg(&scratch);
        if (scratch.kind == ScriptFunctionArgument::kindNone) return false;
        // A reader that stopped moving (after an error) ends the list.
        if (*cursor == before) return false;
        ++count;
    }
    record->arguments.allocargs(count);
    *cursor = start;
    for (uint64_t i = 0; i < count; ++i) {
        interpreter.isArgSection();
        interpreter.getfnarg(&record->arguments.args[i]);
    }
    return true;
}

// ================================================================ class objects

sl_class_object::sl_class_object() : shared(new ClassMembers) {
    shared->addUse();
}

sl_class_object::~sl_class_object() {
    setTextMethod(nullptr);
    ClassMembers* m = shared;
    shared = nullptr;
    m->dropUse();
    setClass(nullptr);
}

datatype* sl_class_object::allocCopy(DtAllocator*) const {
    sl_class_object* c = new sl_class_object;
    c->shared->dropUse();
    c->shared = shared;
    shared->addUse();
    c->setClass(classCore);
    c->setTextMethod(toText);
    return c;
}

void sl_class_object::setClass(ScriptSymbolCore* core) {
    if (core) core->addUse();
    ScriptSymbolCore* old = classCore;
    classCore = core;
    if (old) old->dropUse();
}

void sl_class_object::setTextMethod(sl_class_method* method) {
    if (method) method->addUse();
    sl_class_method* old = toText;
    toText = method;
    if (old) old->dropUse();
}

void sl_class_object::findTextMethod() {
    sl_class_method* found = nullptr;
    if (ScriptSymbol* s = members().find("toString"))
        if (s->core)
            if (symbol_oo_core* o = s->core->oocore())
                if (o->sub_type() == subMethod && o->fn() && o->fn()->arguments.count == 0)
                    found = static_cast<sl_class_method*>(o);
    setTextMethod(found);
}

bool sl_class_object::copy(Parser& parser, datatype const& source) {
    ScriptSymbolCore* core = source.symbolcore();
    symbol_oo_core* o = core ? core->oocore() : nullptr;
    if (!o) return false;
    if (o->sub_type() == subClass) {
        ScriptFunction* record = o->fn();
        if (!record) return false;
        // A class whose text constructs an object of itself would nest without end.
        if (runningCalls >= ScriptFunction::maxCallDepth) {
            parser.throw_exec_error(ScriptFunction::depthMessage);
            return false;
        }
        setClass(core);
        setTextMethod(nullptr);
        // The member table outlives a run that rebuilds this object again.
        UseHold<ClassMembers> hold(shared);
        SymbolHolder& table = members();
        table.clear();
        record->execute(nullptr, 0, 0, &table, nullptr);
        findTextMethod();
        return true;
    }
    if (o->sub_type() != subObject) return false;
    sl_class_object* from = static_cast<sl_class_object*>(o);
    if (from == this || from->shared == shared) return true;
    SymbolHolder& table = members();
    table.copy(from->members());
    setTextMethod(nullptr);
    for (auto* node = table.ordered().head(); node; node = node->next) {
        ScriptSymbol* member = static_cast<ScriptSymbol*>(node->item);
        ScriptSymbolCore* fresh = member->core ? member->core->clone() : nullptr;
        if (fresh) {
            fresh->addUse();
            if (!fresh->copy(parser, *member->core)) {
                fresh->dropUse();
                fresh = nullptr;
            }
        }
        if (!fresh) {
            table.clear();
            return false;
        }
        ScriptSymbolCore* old = member->core;
        member->core = fresh;
        old->dropUse();
    }
    setClass(from->classCore);
    findTextMethod();
    return true;
}

long sl_class_object::member(Parser const&, char const* name) {
    SymbolBase* symbol = members().SymbolBaseHolder::find(name);
    if (!symbol) return 0;
    // Places count in insertion order, the order execute resolves them in.
    long place = 1;
    for (auto* node = members().ordered().head(); node; node = node->next, ++place)
        if (node->item == symbol) return place;
    return 0;
}

ScriptSymbol* sl_class_object::memberAt(long place) const {
    if (place < 1) return nullptr;
    auto* node = members().ordered().head();
    for (long i = 1; node && i < place; ++i)
        node = node->next;
    return node ? static_cast<ScriptSymbol*>(node->item) : nullptr;
}

bool sl_class_object::execute(Parser& parser, parser_func f) {
    if (f != pf_member) return ScriptSymbolCore::execute(parser, f);
    const int64_t n = parser.peekNumber(0);
    const int64_t m = parser.peekNumber(1);
    if (n < 0) return false;
    ScriptSymbol* member = memberAt(static_cast<long>(m));
    if (!member || !member->core) return false;
    ScriptSymbolCore* core = member->core;
    UseHold<ScriptSymbolCore> hold(core);
    if (symbol_oo_core* o = core->oocore()) {
        const int sub = o->sub_type();
        if ((sub == subMethod || sub == subFunction) && o->fn())
            return o->fn()->execute(&parser, static_cast<unsigned long>(n), 2, nullptr,
                                    sub == subMethod ? this : nullptr);
    }
    parser.get(static_cast<long>(n) + 3);
    return core->put(&parser);
}

bool sl_class_object::get(Parser& parser, t_string& out) const {
    if (!toText || !toText->fn()) return false;
    NestingBudget level;
    if (level.exceeded()) {
        parser.throw_exec_error(ScriptFunction::depthMessage);
        return false;
    }
    UseHold<ScriptSymbolCore> hold(toText);
    ConversionParser conversion(parser);
    if (!toText->fn()->execute(&conversion, 0, -1, nullptr, const_cast<sl_class_object*>(this)))
        return passOnFailure(parser, conversion, false);
    const bool done = conversion.peek(0)->get(conversion, out);
    conversion.get(1);
    return passOnFailure(parser, conversion, done);
}
