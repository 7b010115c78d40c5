// The interpreter of the script language: statements, expressions and scripts run from texts
// and streams.
#include "instance/vorn_script_parser.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "cext/cext_stream.h"
#include "core/terminate_request.h"
#include "instance/deprecated_commands.h"
#include "instance/embedded_scripts.h"
#include "instance/scene_parser_async_buffer.h"
#include "instance/scene_content_parsers.h"
#include "instance/winstance.h"
#include "platform/text_stream.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "script/nesting_budget.h"
#include "script/parse_tools.h"
#include "script/parser_binary.h"
#include "script/parser_services.h"
#include "script/parser_text_readers.h"
#include "script/script_function.h"
#include "script/script_tokens.h"
#include "script/symbols_stack.h"

namespace {

// Debug flag that traces every statement.
constexpr int debugParseTrace = 0x40000;
// A line buffer that grew beyond this is released between chunks instead of kept.
constexpr unsigned long keptLineBufferLimit = 65536;

// The live interpreters (of every instance) form one list. A reset replaces the scene, the
// settings, the global table and the random generator of its instance, and an interpreter that
// waits for another (the includer of a file, the caller of a function body) still points at the
// old ones: the reset walks the list to re-point every interpreter of that instance.
// Instances may run on threads of their own (child instances): a walk touches nothing but the
// links and the instance of an interpreter of another instance, whose thread may be changing the
// rest at the same time.
std::mutex liveMutex;
VornScriptParser* liveHead = nullptr;

// A group's symbol table is about to be deleted: no interpreter may keep showing it.
void forgetSymbolTable(ObjectHolder* group, SymbolHolder* table) {
    Scene* scene = group ? group->sc() : nullptr;
    const winstance* owner = scene ? &winstance::of(scene->instance()) : nullptr;
    std::lock_guard<std::mutex> lock(liveMutex);
    for (VornScriptParser* p = liveHead; p; p = p->nextLiveParser()) {
        if (owner && p->owner() != owner) continue;
        if (p->symbh() && p->symbh()->get_external(VornScriptParser::slotGroup) == table)
            p->symbh()->set_external(VornScriptParser::slotGroup, nullptr);
    }
}

// The built-in functions clock and formatString read the instance clock and the render
// information of the interpreter's current view.
bool contextClock(RenderInfoPromptData const* context, uint32_t* milliseconds) {
    if (!context || !context->view) return false;
    *milliseconds = context->view->scene().instance().clock();
    return true;
}

bool contextRenderInfo(RenderInfoPromptData const* context, char const* format, t_string* out) {
    if (!context || !context->view) return false;
    RenderInfoData data;
    data.view = context->view;
    // The group is held for the call: a symbol's text conversion may run script code.
    typepointer<ObjectHolderPointer> group(context->group);
    data.group = group.get();
    data.file = nullptr;
    data.buffer = nullptr;
    data.imageFormat = 7;
    data.frame = RenderInfoData::noFrame;
    data.logo = 0;
    StringRenderInfo text;
    text.parseRenderInfo(format, data);
    *out += text;
    return true;
}

bool registerContextServices() {
    ParserServices& services = parserServices();
    services.renderClock = &contextClock;
    services.formatRenderInfo = &contextRenderInfo;
    ObjectHolder::setSymbolTableGoneHook(&forgetSymbolTable);
    return true;
}

} // namespace

RenderView* VornScriptParser::view() const {
    if (!scene_) return nullptr;
    RenderView* v = currentViewName_.isEmpty() ? nullptr : scene_->findView(currentViewName_.c_str(), false);
    return v ? v : scene_->getDefaultView();
}

void VornScriptParser::setView(RenderView* v) {
    if (v && v != scene_->getDefaultView())
        currentViewName_ = v->getName();
    else
        currentViewName_ = "";
    refreshContext();
}

void VornScriptParser::refreshContext() {
    context_.view = view();
    context_.group = currentGroup.get();
}

void VornScriptParser::refreshContexts(Scene& scene) {
    const winstance* owner = &winstance::of(scene.instance());
    std::lock_guard<std::mutex> lock(liveMutex);
    for (VornScriptParser* p = liveHead; p; p = p->nextLive_)
        if (p->instance_ == owner && p->scene_ == &scene) p->refreshContext();
}

void VornScriptParser::copyContext(RenderInfoPromptData const* data) {
    if (!data) return;
    setView(data->view);
    if (data->group != currentGroup.get()) {
        currentGroup.set(data->group);
        updateCurrentObjectHolderSymbols();
    }
    refreshContext();
}

const char* const VornScriptParser::sectionDepthMessage = "Script sections nested too deeply";

bool VornScriptParser::looksLikeUnknownCommand(const char* start) {
    if (source->error.code != ParseError::UnknownSymbol) return false;
    const char* p = start;
    if (!ParseToolBox::isNameStart(*p)) return false;
    while (ParseToolBox::isNameChar(*p))
        ++p;
    // The expression ended right after the first word, and the statement goes on with something
    // that is no operator: the shape of a command with arguments.
    const char* afterWord = p;
    BasicParseTools tools;
    tools.skipWsc(&p);
    if (p == afterWord) return false;
    return *p && *p != ';' && *p != '}' && *p != ')' && source->cursor() >= afterWord &&
           source->cursor() <= p;
}

VornScriptParser::VornScriptParser(Scene& scene)
    : SceneParserBase(nullptr), SceneVectorAxisParser(nullptr), scene_(&scene),
      instance_(&winstance::of(scene.instance())), tokens_(scene.instance().tokens()) {
    static const bool servicesRegistered = registerContextServices();
    (void)servicesRegistered;
    if (ObjectHolder* group = scene.defaultHolder()) currentGroup.set(group->handle);
    madeRestricted_ = EmbeddedScriptGuard::restricted(ki());
    execute = true;
    resetPifcs();
    updateSymbols();
    set_self(nullptr);
    refreshContext();
    std::lock_guard<std::mutex> lock(liveMutex);
    nextLive_ = liveHead;
    if (liveHead) liveHead->prevLive_ = this;
    liveHead = this;
}

VornScriptParser::~VornScriptParser() {
    if (async_) {
        // Every queued text runs before the interpreter goes.
        async_->waitEmpty();
        delete async_;
        async_ = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(liveMutex);
        if (prevLive_)
            prevLive_->nextLive_ = nextLive_;
        else
            liveHead = nextLive_;
        if (nextLive_) nextLive_->prevLive_ = prevLive_;
    }
    for (ParserInterface*& p : pifcs_) {
        delete p;
        p = nullptr;
    }
    source = nullptr;
    delete w2_;
    w2_ = nullptr;
    delete symbolStack_;
    symbolStack_ = nullptr;
}

winstance& VornScriptParser::ki() const {
    return winstance::of(scene_->instance());
}
wsettings& VornScriptParser::sett() const {
    return scene_->sett();
}
PGTextStream& VornScriptParser::pout() const {
    return ki().out();
}

ParserDtExprText* VornScriptParser::fullParser() {
    return static_cast<ParserDtExprText*>(pifcs_[modeExpression]);
}

Parser* VornScriptParser::getParser() {
    return &fullParser()->parser;
}

// ---- Argument sources ----

int VornScriptParser::getPifcMode() const {
    for (int m = 0; m < modeCount; ++m)
        if (source == pifcs_[m]) return m;
    return modeExpression;
}

void VornScriptParser::setPifcMode(int mode) {
    if (mode < 0 || mode >= modeCount) mode = modeExpression;
    source = pifcs_[mode];
}

void VornScriptParser::setTextPifcMode(int mode) {
    if (mode < 0 || mode >= modeCount) return;
    if (source == pifcs_[modeBinary]) return;
    ParserInterface* target = pifcs_[mode];
    if (target == source) return;
    const char* cursor = source->cursor();
    target->setCursor(cursor);
    if (target->error.ok()) target->error.errorPos = cursor;
    source = target;
}

void VornScriptParser::resetPifcs() {
    ++pifcsBuilt_; // a remembered section belongs to the sources that go now
    const char* cursor = source ? source->cursor() : nullptr;
    for (ParserInterface*& p : pifcs_) {
        delete p;
        p = nullptr;
    }
    pifcs_[modeExpression] = new ParserDtExprText(tokens_, &context_, ki().random());
    pifcs_[modeQuickText] = new ParserDtQuickTextExt;
    pifcs_[modeBinary] = new ParserDtBinary;
    source = pifcs_[modeExpression];
    source->setCursor(cursor);
    if (symbolStack_)
        for (ParserInterface* p : pifcs_)
            p->updateGlobalSymbols(symbolStack_, symbols);
    if (self_) set_self(self_);
}

// ---- Symbols ----

void VornScriptParser::updateSymbols() {
    delete symbolStack_;
    symbols = ki().globalSymbols();
    symbolStack_ = new SymbolsStack;
    // The instance's global table is always a script-symbol table.
    symbolStack_->set_external(slotGlobals, static_cast<SymbolHolder*>(symbols));
    symbolStack_->setDefaultSlot(slotGlobals);
    for (ParserInterface* p : pifcs_)
        p->updateGlobalSymbols(symbolStack_, symbols);
    updateCurrentObjectHolderSymbols();
}

void VornScriptParser::updateCurrentObjectHolderSymbols() {
    if (!symbolStack_) return;
    ObjectHolder* group = currentHolder();
    // A restricted scene file's script does not see the groups' names: they are the user's.
    const bool hidden = EmbeddedScriptGuard::restricted(ki());
    symbolStack_->set_external(slotGroup, group && !hidden ? group->symbols : nullptr);
}

SymbolHolder* VornScriptParser::getCurrentObjectHolderSymbols() {
    ObjectHolder* group = currentHolder();
    if (!group) return nullptr;
    if (!group->symbols) {
        group->symbols = new SymbolHolder(2);
        showNewSymbolTable(group);
    }
    if (symbolStack_ && !EmbeddedScriptGuard::restricted(ki()))
        symbolStack_->set_external(slotGroup, group->symbols);
    return group->symbols;
}

void VornScriptParser::showNewSymbolTable(ObjectHolder* group) {
    // The table is the group's, not this interpreter's: an interpreter that waits for this one
    // (the includer of a file, the caller of a function body) and shows the same group found no
    // table when it looked, and must find this one when it goes on. The interpreters of a scene
    // file's restricted chunks never show a group's table.
    std::lock_guard<std::mutex> lock(liveMutex);
    for (VornScriptParser* p = liveHead; p; p = p->nextLive_)
        if (p != this && p->instance_ == instance_ && !p->madeRestricted_ && p->symbolStack_ &&
            p->currentHolder() == group)
            p->symbolStack_->set_external(slotGroup, group->symbols);
}

void VornScriptParser::clear_symbols() {
    if (symbols) static_cast<SymbolHolder*>(symbols)->clear();
    sc().sh().clear_symbols();
    updateCurrentObjectHolderSymbols();
}

void VornScriptParser::show_symbols() {
    if (!symbolStack_) {
        pout() << "**! Current parser does not support symbols" << pgtsEndLine;
        return;
    }
    pout() << "--- Symbols" << pgtsEndLine;
    symbolStack_->display(pout());
}

ScriptSymbol* VornScriptParser::findSymbol(const char* name) {
    SymbolName n(name);
    return SceneParserBase::findSymbol(n);
}

void VornScriptParser::replace_symbol(SymbolHolder* table, const SymbolName& name, ScriptSymbol* symbol) {
    if (EmbeddedScriptGuard::restricted(ki())) {
        // A scene file's script names the objects it makes in its own table (the objects stay in
        // the scene); a name the user defined is its own there too, in place of the read-only
        // copy of the user's value.
        if (table && symbols) {
            static_cast<SymbolHolder*>(symbols)->replace(name.get(), symbol);
            return;
        }
    }
    if (table)
        table->replace(name.get(), symbol);
    else
        symbolStack_->replace(name.get(), symbol);
}

void VornScriptParser::init_new_symbol_end(ScriptSymbolCore* core) {
    if (!notLineEnd()) return;
    datatype* value = get_dt();
    Parser* converter = source->getParser() ? source->getParser() : getParser();
    if (executing()) {
        if (!value || !core->copy(*converter, *value)) throwError(ParseError::TypeMismatch);
    } else if (value && prototyper()) {
        // The copy into the describing core names the kind of the initial value.
        core->copy(*converter, *value);
    }
    freeDt();
}

void VornScriptParser::flush() {
    rowEnds.release();
    numbers.release();
    vectors.release();
    vecs.release();
    symbolCores.release();
    animElements.release();
    resetPifcs();
}

void VornScriptParser::resetInstance() {
    winstance& w = ki();
    sc().stopPreviewer(0, 0);
    clear_symbols();
    rowEnds.release();
    numbers.release();
    vectors.release();
    vecs.release();
    animElements.release();
    w.defaults(0);
    followReset(w);
    // The argument sources are kept, not rebuilt: a reset inside a function body runs while the
    // call's frame and return receiver refer to them. Parsing goes on in the full text mode.
    if (source != pifcs_[modeExpression]) {
        const char* cursor = source->cursor();
        source = pifcs_[modeExpression];
        source->setCursor(cursor);
    }
}

void VornScriptParser::followReset(winstance& w) {
    // The instance runs its scripts on one thread, so none of its interpreters goes away while
    // they follow.
    std::vector<VornScriptParser*> followers;
    {
        std::lock_guard<std::mutex> lock(liveMutex);
        for (VornScriptParser* p = liveHead; p; p = p->nextLive_)
            if (p->instance_ == &w) followers.push_back(p);
    }
    for (VornScriptParser* p : followers)
        p->followInstance(w);
}

void VornScriptParser::followInstance(winstance& w) {
    scene_ = w.scene();
    symbols = w.globalSymbols();
    symbolStack_->set_external(slotGlobals, static_cast<SymbolHolder*>(symbols));
    for (ParserInterface* p : pifcs_)
        p->updateGlobalSymbols(symbolStack_, symbols);
    fullParser()->parser.random = w.random();
    ObjectHolder* group = scene_ ? scene_->defaultHolder() : nullptr;
    currentGroup.set(group ? group->handle : nullptr);
    updateCurrentObjectHolderSymbols();
    refreshContext();
}

void VornScriptParser::set_self(sl_class_object* object) {
    self_ = object;
    fullParser()->setSelf(object, nullptr);
}

void VornScriptParser::setReturnHandler(Parser* parser) {
    returnHandler_ = parser;
}

// ---- Statements ----

namespace {

// Where the last word before cursor ends, looking back no further than from: blanks, line
// comments and block comments in between are stepped over.
const char* lastWordEnd(const char* from, const char* cursor) {
    const char* p = cursor;
    for (;;) {
        while (p > from && (p[-1] == ' ' || p[-1] == '\t' || p[-1] == '\n' || p[-1] == '\r'))
            --p;
        if (p - from >= 2 && p[-1] == '/' && p[-2] == '*') {
            const char* q = p - 2;
            while (q - from >= 2 && !(q[-2] == '/' && q[-1] == '*'))
                --q;
            if (q - from < 2) return p;
            p = q - 2;
            continue;
        }
        // A line comment ending here starts at the first "//" of the line outside quotes.
        const char* line = p;
        while (line > from && line[-1] != '\n')
            --line;
        const char* comment = nullptr;
        char quote = 0;
        for (const char* c = line; c + 1 < p; ++c) {
            if (quote) {
                if (*c == quote) quote = 0;
            } else if (*c == '"' || *c == '\'') {
                quote = *c;
            } else if (c[0] == '/' && c[1] == '/') {
                comment = c;
                break;
            }
        }
        if (!comment) return p;
        p = comment;
    }
}

} // namespace

int VornScriptParser::noMemory() {
    // Whatever the statement recorded before is replaced: the failed allocation is the cause.
    try {
        source->freeDt();
    } catch (std::bad_alloc const&) {
    }
    source->error.clear();
    source->throwError(nullptr, ParseError::NoMemory, nullptr);
    return resultNested;
}

bool VornScriptParser::interruptPending() {
    return execute && ok() && pout().interrupted();
}

int VornScriptParser::parseLine(const char* end, datatype** value) {
    refreshContext();
    int result;
    const char* start;
    int section = source->isSection(ParserInterface::sectionCode);
    if (section == ParserInterface::sectionCloses) return resultNone;
    if (section == ParserInterface::sectionOpens) {
        start = source->cursor();
        const char* body;
        if (start == knownSection_.open && source == knownSection_.reader &&
            pifcsBuilt_ == knownSection_.readers && ok()) {
            // The same text read by the same source: getSection would find the same brace again.
            body = knownSection_.body;
            source->setCursor(knownSection_.after);
        } else {
            body = source->getSection(ParserInterface::sectionCode);
        }
        if (!ok() || !body) return resultNested;
        const int status = reParseScene(body, "section", end);
        // A user interrupt ends every enclosing level as an interrupt, not as an error.
        if (status == 3) return resultInterrupted;
        if (status != 0) return resultNested;
        // A return inside the block leaves the enclosing body too.
        if (returning_) return resultReturn;
        result = resultBlock;
    } else {
        if (end && source->cursor() >= end) return resultNone;
        start = source->cursor();
        // Refusals of a scene file's statement are noted while it runs (see EmbeddedScriptGuard).
        const unsigned long refusalsBefore = EmbeddedScriptGuard::refusalsNoted();
        // A statement that needs more memory than there is fails with "No memory", wherever in
        // its work the allocation failed; the program goes on.
        try {
            unsigned long id = source->getEnum(tokens_->w_commands);
            if (id && ok()) {
                result = executeCommand(static_cast<int>(id));
                // A return ran inside the command's branch, loop body or string: the body is left.
                if (returning_ && ok() && result > 0) result = resultReturn;
            } else {
                source->setCursor(start);
                datatype* v = source->getExpression();
                if (!v && ok()) source->throwError(nullptr, ParseError::UnknownCommand, start);
                if (looksLikeUnknownCommand(start)) {
                    // "word arguments...": the first word is neither a command nor a symbol.
                    source->error.clear();
                    source->throwError(nullptr, ParseError::UnknownCommand, start);
                }
                if (!ok() && std::strncmp(start, "LWSC", 4) == 0 &&
                    (start[4] == '\n' || start[4] == '\r' || start[4] == ' ' || start[4] == '\t'))
                    sceneFileAsScript_ = true;
                if (value)
                    *value = v;
                else
                    source->freeDt();
                result = resultDone;
                if (!ok()) {
                    // Not a command and no expression: perhaps a word of an earlier language version.
                    ParseError saved = source->error;
                    const char* failedAt = source->cursor();
                    source->setCursor(start);
                    clearError();
                    unsigned long old = source->getEnum(tokens_->w_deprec_cmds);
                    if (old && ok()) {
                        parseLineDeprecated(static_cast<int>(old));
                        result = resultSkipLine;
                    } else {
                        source->error = saved;
                        source->setCursor(failedAt);
                    }
                }
            }
        } catch (std::bad_alloc const&) {
            result = noMemory();
        }
        // A statement that failed once the program was asked to end gave up at the request (a
        // read or a write that stopped waiting for a pipe): the script ends as an interrupted
        // one, with the interruption's line, whatever the statement would have said.
        if (execute && !ok() && terminate_request::pending()) {
            const ParseError::Code code = source->error.code;
            if (code != ParseError::InterruptedByUser && code != ParseError::SilentError &&
                code != ParseError::NestedError) {
                clearError();
                throwError(ParseError::InterruptedByUser);
            }
        }
        t_string refused;
        if (EmbeddedScriptGuard::takeRefusals(refusalsBefore, refused))
            result = reportRefusedStatement(start, refused.c_str(), result);
        if (ok() && execute && (ki().debugFlags & debugParseTrace)) {
            PGTextStream& out = pout();
            out << "DBG parse=";
            if (!source->showCode(out, start, source->cursor())) out << "<undisplayable>";
            out << ";";
            if (result < 0) out << " // result=" << result;
            out << pgtsEndLine;
        }
    }

    if (result == resultReturn) {
        returning_ = true;
        return result;
    }
    if (result == resultEnd || result == resultInterrupted) return result;
    if (result == resultNested) {
        throwError(ParseError::NestedError);
    } else if (result == resultSkipLine) {
        source->gotoLineEnd();
        // The text ended before the line did: a statement of a stream, whose line goes on there.
        if (!*source->cursor()) discardLine_ = true;
        source->getLineEnd(true);
        return ok() ? resultDone : resultNested;
    } else {
        bool terminated = source->getLineEnd(true);
        if (!terminated && result != resultBlock && (!end || source->cursor() < end)) {
            // A statement missing its ";" is found out at the next one's first word; the user is
            // shown the line that lacks it, right after its last word.
            const char* at = nullptr;
            if (source != pifcs_[modeBinary] && start) {
                const char* last = lastWordEnd(start, source->cursor());
                if (std::memchr(last, '\n', static_cast<size_t>(source->cursor() - last))) at = last;
            }
            source->throwError(nullptr, ParseError::UnexpectedCharacter, at);
            if (at && source->error.errorPos == at) source->error.tokenStart = at;
        }
    }
    return ok() ? resultDone : resultNested;
}

int VornScriptParser::reportRefusedStatement(const char* start, const char* why, int result) {
    // An interrupt or a "stop" met on the way ends the script as it would anyway.
    const ParseError::Code code = source->error.code;
    if (code == ParseError::InterruptedByUser || code == ParseError::SilentError) return result;
    const bool failed = !ok() || result == resultNested;
    if (failed && !source->skipStatement(start)) return result;
    PGTextStream& out = pout();
    ScriptText const& script = scriptText_;
    const char* name = script.name && *script.name ? script.name : "<unnamed script>";
    out << "**! " << (failed ? "Skipped " : "");
    if (script.text && start >= script.text && start <= script.text + script.length) {
        const int64_t line = script.lineOffset + BasicParseTools::countLines(script.text, start, nullptr) + 1;
        out << (failed ? "line " : "Line ") << static_cast<unsigned long>(line) << " of '" << name << "'";
    } else {
        // A text the script made itself (a parsed string).
        out << (failed ? "a statement" : "A statement") << " run by '" << name << "'";
    }
    out << ": " << why << pgtsEndLine;
    if (!failed) return result;
    clearError();
    // A statement that ends with its braced body needs no ";".
    const char* after = source->cursor();
    return after > start && after[-1] == '}' ? resultBlock : resultDone;
}

VornScriptParser::KnownSection VornScriptParser::rememberSection(const char* open, const char* body,
                                                                 const char* after) {
    const KnownSection before = knownSection_;
    knownSection_ = KnownSection();
    // A binary program's sections are no text: only the text sources remember one.
    if (open && source != pifcs_[modeBinary]) {
        knownSection_.open = open;
        knownSection_.body = body;
        knownSection_.after = after;
        knownSection_.reader = source;
        knownSection_.readers = pifcsBuilt_;
    }
    return before;
}

int VornScriptParser::runStatements(const char* end) {
    // Every section (braces, the code of if, for and while, a parsed string, an included file, a
    // function body) runs its statements here: one level of the thread's nesting budget each.
    NestingBudget level;
    if (level.exceeded()) {
        throwError(sectionDepthMessage);
        return resultNested;
    }
    source->getLineEnd(true);
    int result;
    do {
        result = parseLine(end, nullptr);
        if (result > 0 && interruptPending()) return resultInterrupted;
    } while (result > 0);
    return result;
}

namespace {

// The error of a statement that grew past the bound of one statement: the script and the line
// where the statement began.
std::string statementTooLong(const char* name, int64_t linesParsed) {
    std::string message = "The statement of '";
    message += name && *name ? name : "<unnamed script>";
    message += "' that begins on line " + std::to_string(linesParsed + 1) + " is longer than " +
               std::to_string(ParserInterface::maxStatementBytes) + " bytes, the most one statement may hold";
    return message;
}

} // namespace

int VornScriptParser::parseScene(cext_stream* stream, const char* name, int mode) {
    ScriptRun run;
    // The text of an enclosing run (this interpreter may run a stream inside one) comes back.
    struct RestoreText {
        ScriptText& place;
        ScriptText saved;
        ~RestoreText() { place = saved; }
    } restoreText{scriptText_, scriptText_};
    setPifcMode(mode);
    clearError();
    static const char empty[] = "";
    if (!stream) {
        source->setCursor(empty);
        throwError("No script stream");
        return postParse(empty, name, 0);
    }
    returning_ = false;
    bool interrupted = false;
    ScriptLineBuffer line;
    int64_t linesParsed = 0;
    const char* text = empty;
    for (;;) {
        line.text.clear();
        line.lineCount = 0;
        int more;
        bool appended;
        try {
            more = source->readLine(stream, line);
            appended = more >= 0 && line.text.append('\0');
        } catch (std::bad_alloc const&) {
            // The statement's text did not fit in memory: what it holds goes before the report.
            line.text.freeBuffer();
            more = 0;
            appended = false;
        }
        if (more < 0) {
            line.text.freeBuffer();
            source->setCursor(empty);
            if (more == ParserInterface::readLineInterrupted)
                return postParse(empty, name, linesParsed, true);
            if (more == ParserInterface::readLineNul)
                throwError("Script contains a NUL character");
            else if (more == ParserInterface::readLineTooLong)
                throwError(statementTooLong(name, linesParsed).c_str());
            else
                throwError("Scripts of this parse mode cannot be read from a stream");
            return postParse(empty, name, linesParsed);
        }
        if (!appended) {
            source->setCursor(empty);
            throwError(ParseError::NoMemory);
            return postParse(empty, name, linesParsed);
        }
        text = line.text.getData();
        source->setCursor(text);
        discardLine_ = false;
        scriptText_ = ScriptText{text, line.text.getSize() - 1, linesParsed, name};
        int result = runStatements(nullptr);
        interrupted = result == resultInterrupted;
        if (interrupted || result < resultNone) break;
        linesParsed += line.lineCount;
        if (discardLine_) {
            // A comment or retired word skips the rest of its line, which the stream has not
            // handed out yet: read it away.
            discardLine_ = false;
            int c;
            unsigned long skipped = 0;
            do {
                // An endless line stops at a terminate request.
                if ((++skipped & 0xffff) == 0 && terminate_request::pending()) {
                    interrupted = true;
                    break;
                }
                c = stream->get();
            } while (c > 0 && c != '\n' && c != '\r');
            if (interrupted) break;
            if (c > 0) ++linesParsed;
            if (c < 0) break;
        }
        text = empty;
        if (line.text.getCapacity() > keptLineBufferLimit)
            line.text.freeBuffer();
        else
            line.text.clear();
        if (more <= 0) break;
    }
    return postParse(text, name, linesParsed, interrupted);
}

int VornScriptParser::parseScene(const char* text, const char* name, int mode) {
    if (async_) {
        ParserInterface* reader = pifcs_[mode >= 0 && mode < modeCount ? mode : modeExpression];
        int64_t length = reader->getProgramLengthFromHeader(text);
        if (length < 0) length = 0;
        return async_->add(text, static_cast<unsigned long>(length), mode) ? 0 : 4;
    }
    int code = 0;
    return parseSceneSynchronously(code, text, name, mode);
}

int VornScriptParser::parseSceneSynchronously(int& code, const char* text, const char* name, int mode) {
    ScriptRun run;
    if (!text) text = "";
    returning_ = false;
    setPifcMode(mode);
    clearError();
    struct RestoreText {
        ScriptText& place;
        ScriptText saved;
        ~RestoreText() { place = saved; }
    } restoreText{scriptText_, scriptText_};
    scriptText_ = ScriptText{text, std::strlen(text), 0, name};
    if (source == pifcs_[modeBinary]) static_cast<ParserBinary*>(source)->setProgram(text, 0);
    source->setCursor(text);
    source->readHeader();
    code = ok() ? runStatements(nullptr) : resultNested;
    return postParse(text, name, 0, code == resultInterrupted);
}

int VornScriptParser::parseScene(const char* end) {
    int result = runStatements(end);
    if (result == resultInterrupted) return 3;
    return ok() ? 0 : 1;
}

int VornScriptParser::reParseScene(const char* text, const char* name, const char* end) {
    const char* saved = source->cursor();
    int status;
    {
        // The section's own scope: what it declares goes with it.
        symbol_stack_nested scope(symbolStack_, new SymbolHolder(SymbolBaseHolder::kindLocal), true);
        source->setCursor(text);
        int result = runStatements(end);
        status = result == resultInterrupted ? 3 : (ok() ? 0 : 1);
    }
    status = postReParse(text, name, status);
    source->setCursor(saved);
    return status;
}

namespace {

// The sections (braces, branches, loop bodies, parsed strings) on this thread whose report of an
// error reported further in was left out; the next report of a whole script names their count.
thread_local long sectionsNotShown = 0;

// A user interrupt ends every script level on the thread, and each would say so: the line is
// printed once, by the level that stops first, until the outermost script run ends.
thread_local int scriptRuns = 0;
thread_local bool interruptShown = false;

} // namespace

VornScriptParser::ScriptRun::ScriptRun() {
    ++scriptRuns;
}

VornScriptParser::ScriptRun::~ScriptRun() {
    if (--scriptRuns == 0) interruptShown = false;
}

bool VornScriptParser::takeInterruptError() {
    // A statement that stopped at the interrupt (a render, a read, a plot) ends its script as an
    // interrupt between statements does, with the same line: where the request landed changes
    // nothing for the user.
    if (source->error.code != ParseError::InterruptedByUser) return false;
    clearError();
    return true;
}

void VornScriptParser::showInterrupt() {
    if (interruptShown) return;
    // Outside a script run (a line typed at the console) each interrupt is said.
    if (scriptRuns > 0) interruptShown = true;
    pout() << "!!! Script parsing interrupted by user." << pgtsEndLine;
}

void VornScriptParser::forgetSectionsNotShown() {
    sectionsNotShown = 0;
}

const char* VornScriptParser::errorMessage() const {
    if (!source || source->error.code != ParseError::Message) return nullptr;
    return source->error.message.c_str();
}

bool VornScriptParser::passesRunaway() const {
    return ScriptFunction::passesRunaway(errorMessage());
}

int VornScriptParser::postReParse(const char* text, const char* name, int status) {
    if (takeInterruptError()) status = 3;
    if (passesRunaway()) return 1;
    if (source->error.code == ParseError::NestedError) {
        // The error was reported where it happened; every enclosing section would only quote the
        // same line again (thousands of levels deep, megabytes each), so it is counted instead.
        ++sectionsNotShown;
        return 1;
    }
    if (showError(text, name, 0)) {
        rethrowError();
        return 1;
    }
    if (status == 3) showInterrupt();
    return status;
}

int VornScriptParser::postParse(const char* text, const char* name, int64_t lineOffset, bool interrupted) {
    if (takeInterruptError()) interrupted = true;
    if (passesRunaway()) return 1;
    if (showError(text, name, lineOffset)) return 1;
    if (interrupted) {
        showInterrupt();
        return 3;
    }
    // "stop" records the silent error: the script and whoever ran it end without a report.
    if (source->error.code == ParseError::SilentError) return 2;
    if (respawnPending_) {
        t_string parameters = respawnText_;
        const int mode = respawnMode_;
        respawnPending_ = false;
        respawnText_ = "";
        ki().respawn(parameters.c_str() ? parameters.c_str() : "", mode);
    }
    return 0;
}

void VornScriptParser::setPendingRespawn(const char* parameters, int mode) {
    respawnText_ = parameters ? parameters : "";
    respawnMode_ = mode;
    respawnPending_ = true;
}

bool VornScriptParser::showError(const char* text, const char* name, int64_t lineOffset) {
    const bool nested = source->error.code == ParseError::NestedError;
    const long notShown = nested ? sectionsNotShown : 0;
    if (source->error.code != ParseError::NoError) sectionsNotShown = 0;
    // The nested script printed its own report; this one would only add lines of ours.
    if (!reportNested_ && nested) return true;
    if (!source->reportError(pout(), text, name && *name ? name : "<unnamed script>", lineOffset))
        return false;
    if (sceneFileAsScript_ && source->error.code == ParseError::UnknownCommand) {
        const char* shown = name && *name ? name : "scene.lws";
        pout() << "!!! '" << shown
               << "' is a LightWave scene file, not a script: a script loads it with lw sceneLoad '" << shown
               << "'; and renders it with anim renderFrame 0;" << pgtsEndLine;
    }
    sceneFileAsScript_ = false;
    if (notShown > 0)
        pout() << "!!! (" << notShown << (notShown == 1 ? " enclosing section" : " enclosing sections")
               << " not shown)" << pgtsEndLine;
    return true;
}

void VornScriptParser::parseLineDeprecated(int id) {
    printDeprecatedCommand(pout(), id);
}
