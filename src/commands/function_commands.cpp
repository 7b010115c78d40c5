// The commands that define user functions, classes, methods and class objects, and "return".
#include "commands/function_commands.h"

#include <cstring>

#include "core/s2n.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "script/parse_tools.h"
#include "script/parser.h"
#include "script/parser_text_readers.h"
#include "script/script_function.h"
#include "script/script_tokens.h"
#include "script/command_numbers.h"

namespace {

const char* const helpFunction =
    "Defines a function.\nexample:\nfunction fntest(string text,var num){\n   echo "
    "'Function args are '+text+' and '+num;\n}\nfntest('abc',123); // displays "
    "'Function args are abc and 123'";
const char* const helpClass = "Creates class definition.";
const char* const helpReturn = "Ends function/method execution and retuns function value.";
const char* const helpClassObject =
    "Creates a reference to custom class object (a class takes no arguments when an object is made).\n"
    "example:\nclass myClass { var size = 2; };\nclassObject myObject=myClass;\necho myObject.size; // "
    "displays 2";
const char* const helpMethod = "Defines a class method.";

// The interpreter of one call, made over the function's scene. The interpreters of the calls
// running on this thread form a chain, innermost first, through which "return" finds its
// receiver.
class CallInterpreter : public ScriptCallInterpreter {
public:
    explicit CallInterpreter(Scene& scene) : parser(scene), outer(innermost) { innermost = this; }
    ~CallInterpreter() override { innermost = outer; }
    CallInterpreter(const CallInterpreter&) = delete;
    CallInterpreter& operator=(const CallInterpreter&) = delete;

    SymbolsStack* symbh() override { return parser.symbh(); }
    Parser* getParser() override { return parser.getParser(); }
    // The call sees its caller's render view and object group.
    void copyContext(RenderInfoPromptData const* context) override { parser.copyContext(context); }
    void setReturnHandler(Parser* caller) override {
        receiver = caller;
        parser.setReturnHandler(caller);
    }
    void set_self(sl_class_object* object, const char* className) override {
        parser.set_self(object);
        parser.fullParser()->setSelf(object, className);
    }
    void parseSceneSynchronously(int& code, const char* text, const char* name) override {
        parser.parseSceneSynchronously(code, text, name, VornScriptParser::modeExpression);
    }
    bool ok() override { return parser.ok(); }
    const char* errorMessage() override { return parser.errorMessage(); }

    static Parser* receiverOf(const VornScriptParser& p) {
        for (CallInterpreter* c = innermost; c; c = c->outer)
            if (&c->parser == &p) return c->receiver;
        return nullptr;
    }

private:
    static thread_local CallInterpreter* innermost;

    VornScriptParser parser;
    Parser* receiver = nullptr;
    CallInterpreter* outer;
};

thread_local CallInterpreter* CallInterpreter::innermost = nullptr;

ScriptCallInterpreter* makeCallInterpreter(winstance& instance) {
    Scene* scene = instance.scene();
    return scene ? new CallInterpreter(*scene) : nullptr;
}

// Calls can run once this file is part of the program.
const bool makerRegistered = (ScriptFunction::setInterpreterMaker(&makeCallInterpreter), true);

// Reads argument lists for the function cores.
class Declarer : public ScriptFunctionDeclarer {
public:
    explicit Declarer(VornScriptParser& p) : parser(p) {}

    winstance* instance() override { return &parser.ki(); }
    const char** ppc() override { return parser.ppc(); }
    // Steps over the comma before an argument.
    int isArgSection() override {
        BasicParseTools tools;
        tools.skipWsc(parser.ppc());
        if (**parser.ppc() == ',') ++*parser.ppc();
        return parser.source->isSection(ParserInterface::sectionArguments);
    }
    void getfnarg(ScriptFunctionArgument* argument) override {
        const int id = parser.get_enum(parser.tokens().s_data_types);
        argument->kind = ScriptFunctionArgument::kindOfTypeId(static_cast<unsigned long>(id));
        SymbolName name;
        parser.getInitName(name);
        s2n_strncpy(argument->name, name.get(), ScriptFunctionArgument::nameSize - 1);
        argument->name[ScriptFunctionArgument::nameSize - 1] = 0;
    }

private:
    VornScriptParser& parser;
};

// The text of the parenthesised argument list that follows (the cursor moves past it), null
// when none follows.
const char* getArgsSection(VornScriptParser& p) {
    // The reference describes the list without reading one.
    if (p.prototyper()) return p.source->getSection(ParserInterface::sectionArguments);
    if (p.source->isSection(ParserInterface::sectionArguments) != ParserInterface::sectionOpens)
        return nullptr;
    return p.source->getSection(ParserInterface::sectionArguments);
}

// Takes the code block that follows (in braces, or the rest of the statement) and, when
// executing, stores a copy of its text as the function's body.
void copyCodeSection(VornScriptParser& p, ScriptFunction* record) {
    if (p.prototyper()) {
        p.source->getSection(ParserInterface::sectionCode);
        return;
    }
    BasicParseTools tools;
    const char* at = p.pc();
    tools.skipWsc(&at);
    const bool braced = *at == '{';
    const char* end = braced ? nullptr : tools.findLineEnd(at);
    if (!braced && end == at) {
        if (p.executing()) p.throwError("Code section expected");
        return;
    }
    const char* text = p.source->getSection(ParserInterface::sectionCode);
    if (!text || !p.ok()) return;
    if (braced) end = tools.matchBracket(at, "{}");
    if (!p.executing() || !record || !end || end < text) return;
    record->setBody(text, static_cast<size_t>(end - text));
}

// "function", "class" and "method".
template <class T> int defineFunction(VornScriptParser& p, const char* help, const char* missingArguments) {
    p.storeMeta(ParserInterface::metaDescription, help);
    SymbolName name;
    p.getInitName(name);
    const char* arguments = getArgsSection(p);
    ScriptFunction* record = nullptr;
    if (p.executing()) {
        if (!arguments && missingArguments) {
            p.throwError(missingArguments);
            return VornScriptParser::resultDone;
        }
        ScriptSymbol* symbol = p.newSymbol<T>(name, true);
        T* core = static_cast<T*>(symbol->core);
        Declarer declarer(p);
        if (arguments) {
            const char* after = p.pc();
            p.source->setCursor(arguments);
            core->get_args_pattern(declarer);
            p.source->setCursor(after);
        } else {
            core->init_args_pattern(declarer);
        }
        record = core->fn();
        record->name = name.get();
    }
    copyCodeSection(p, record);
    return VornScriptParser::resultBlock;
}

int returnCommand(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, helpReturn);
    datatype* value = p.notLineEnd() ? p.get_dt() : nullptr;
    if (value && p.executing()) {
        Parser* receiver = functionReturnHandler(p);
        if (!receiver)
            p.throwError("Returning value outside function or method");
        else if (!value->put(receiver))
            p.throwError(ParseError::TypeMismatch);
    }
    p.freeDt();
    // Without a value the statement result only ends the current section: the mark makes every
    // enclosing branch, block and loop of the body stop as well.
    if (!value && p.executing()) p.markReturning();
    return value ? VornScriptParser::resultReturn : VornScriptParser::resultEnd;
}

int classObjectCommand(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, helpClassObject);
    SymbolName name;
    p.getInitName(name);
    ScriptSymbol* symbol = p.newSymbol<sl_class_object>(name, false);
    p.initNewSymbolTail<sl_class_object>(name, symbol);
    return VornScriptParser::resultDone;
}

} // namespace

Parser* functionReturnHandler(const VornScriptParser& parser) {
    return CallInterpreter::receiverOf(parser);
}

int parseFunctionCommand(VornScriptParser& p, int id) {
    (void)makerRegistered;
    switch (id) {
    case cmdFunction:
        return defineFunction<sl_function>(p, helpFunction, "Missing function argument list");
    case cmdClass:
        return defineFunction<sl_class>(p, helpClass, nullptr);
    case cmdMethod:
        return defineFunction<sl_class_method>(p, helpMethod, "Missing method argument list");
    case cmdReturn:
        return returnCommand(p);
    case cmdClassObject:
        return classObjectCommand(p);
    default:
        return 0;
    }
}
