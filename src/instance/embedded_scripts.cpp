// The restrictions on script chunks carried inside scene files.
#include "instance/embedded_scripts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "platform/marked_text_stream.h"
#include "platform/text_stream.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"
#include "script/parser.h"
#include "script/parser_services.h"
#include "script/script_symbol.h"
#include "script/value_symbols.h"

namespace {
// The restriction of the chunk running on this thread, when one does.
thread_local bool chunkRestricted = false;

// The environment is the user's: a chunk reads none of it.
bool environmentHidden(char const* name) {
    if (!chunkRestricted) return false;
    t_string message = EmbeddedScriptGuard::refusal("read the environment variable", name);
    message += "; getEnv answers an empty string";
    EmbeddedScriptGuard::noteRefusal(message.c_str());
    return true;
}

const bool environmentHookSet = (parserServices().environmentHidden = &environmentHidden, true);
} // namespace

EmbeddedScriptGuard::EmbeddedScriptGuard(winstance& w)
    : w(w), active(!unrestricted()), budgetScope(active ? EmbeddedSceneScope::memoryBudget() : nullptr) {
    (void)environmentHookSet;
    ++w.embeddedScriptDepth;
    if (active) previous = cext_setOpenRestriction(this);
    wasRestricted = chunkRestricted;
    chunkRestricted = active;
    w.setLineMark(logMark);
}

EmbeddedScriptGuard::~EmbeddedScriptGuard() {
    chunkRestricted = wasRestricted;
    if (active) cext_setOpenRestriction(previous);
    --w.embeddedScriptDepth;
    // A chunk run from inside another chunk (a scene loaded by a chunk) leaves its lines marked.
    if (w.embeddedScriptDepth == 0) w.setLineMark(nullptr);
}

bool EmbeddedScriptGuard::unrestricted() {
    const char* v = std::getenv(settingName);
    return v && std::strcmp(v, "1") == 0;
}

unsigned long EmbeddedScriptGuard::budgetMegabytes(PGTextStream* out) {
    const char* v = std::getenv(budgetSettingName);
    if (!v) return budgetDefaultMegabytes;
    unsigned long megabytes = 0;
    const char* c = v;
    while (*c >= '0' && *c <= '9' && megabytes <= budgetMostMegabytes)
        megabytes = megabytes * 10 + static_cast<unsigned long>(*c++ - '0');
    if (c != v && !*c && megabytes >= 1 && megabytes <= budgetMostMegabytes) return megabytes;
    if (out)
        *out << "**! " << budgetSettingName << "='" << shownText(v)
             << "' is no whole number of megabytes from 1 to " << budgetMostMegabytes
             << ": the scripts of the scene file may take " << budgetDefaultMegabytes << " MB" << pgtsEndLine;
    return budgetDefaultMegabytes;
}

t_string EmbeddedScriptGuard::budgetPassed(const char* what, MemoryBudget const& budget) {
    char text[320];
    std::snprintf(
        text, sizeof text,
        "%s passes the memory budget of the scripts of a scene file, %llu MB for all of them together "
        "(set %s=<megabytes> to raise it)",
        what ? what : "", static_cast<unsigned long long>(budget.limit() >> 20), budgetSettingName);
    return t_string(text);
}

bool EmbeddedScriptGuard::restricted(winstance const& w) {
    return w.embeddedScriptDepth > 0 && !unrestricted();
}

t_string EmbeddedScriptGuard::refusal(const char* act, const char* what) {
    t_string message("A script inside a scene file may not ");
    message += act;
    message += " '";
    message += what ? what : "";
    message += "' (set ";
    message += settingName;
    message += "=1 to allow it)";
    return message;
}

namespace {
// The refusals noted on this thread: their count, and the message of the last.
struct NotedRefusals {
    unsigned long count = 0;
    t_string last;
};
thread_local NotedRefusals notedRefusals;
} // namespace

void EmbeddedScriptGuard::noteRefusal(const char* message) {
    ++notedRefusals.count;
    notedRefusals.last = message ? message : "";
}

unsigned long EmbeddedScriptGuard::refusalsNoted() {
    return notedRefusals.count;
}

bool EmbeddedScriptGuard::takeRefusals(unsigned long since, t_string& message) {
    if (notedRefusals.count == since) return false;
    notedRefusals.count = since;
    message = notedRefusals.last;
    return true;
}

void EmbeddedScriptGuard::refuse(VornScriptParser& p, const char* message) {
    noteRefusal(message);
    p.throwError(message);
}

void EmbeddedScriptGuard::report(winstance const&, const char* act, const char* what) {
    noteRefusal(refusal(act, what).c_str());
}

bool EmbeddedScriptGuard::mayChooseOutput(VornScriptParser& p, const char* act, const char* name) {
    if (!p.executing() || !restricted(p.ki())) return true;
    refuse(p, refusal(act, name).c_str());
    return false;
}

void EmbeddedScriptGuard::refused(char const* path, bool writing) {
    report(w, writing ? "write the file" : "open the network name", path);
}

cextFolderFence const* EmbeddedScriptGuard::readFence() const {
    return active ? EmbeddedSceneScope::fence() : nullptr;
}

void EmbeddedScriptGuard::refusedRead(char const* path, int why) {
    cextFolderFence const* f = readFence();
    // Noted like every other refusal: the statement that asked is skipped with a warning that
    // names the path and why.
    t_string message("A script inside a scene file may not read '");
    message += path ? path : "";
    message += "': ";
    message += cextFolderFence::reason(why, f ? f->folder() : "");
    message += " (set ";
    message += settingName;
    message += "=1 to allow it)";
    noteRefusal(message.c_str());
}

namespace {
// The innermost scene file load of the thread.
thread_local EmbeddedSceneScope* currentScope = nullptr;

const char* const readOnlyMessage =
    "A script inside a scene file may not change a value of the user's: it reads a copy";

// A copy of one of the user's plain values as a chunk sees it: read, never written (assignment,
// ++, --, a conversion into it and clearing are refused). Copies made from it, and a definition
// of the name, are the chunk's own.
template <class K> class ReadOnlyCopy : public K {
public:
    template <class... A> explicit ReadOnlyCopy(A&&... args) : K(static_cast<A&&>(args)...) {}
    bool execute(Parser& parser, parser_func f) override {
        if (f == pf_assign || f == pf_increment || f == pf_decrement) {
            EmbeddedScriptGuard::noteRefusal(readOnlyMessage);
            parser.throw_exec_error(readOnlyMessage);
            return false;
        }
        return K::execute(parser, f);
    }
    bool copy(Parser& parser, datatype const&) override {
        EmbeddedScriptGuard::noteRefusal(readOnlyMessage);
        parser.throw_exec_error(readOnlyMessage);
        return false;
    }
    bool clear() override {
        EmbeddedScriptGuard::noteRefusal(readOnlyMessage);
        return false;
    }
};

// The read-only copy of a user's value core; null for every kind that is no plain value.
ScriptSymbolCore* readOnlyCopy(ScriptSymbolCore const& core) {
    switch (core.getType()) {
    case sstString: {
        const char* text = nullptr;
        return core.get(text) ? new ReadOnlyCopy<sl_string>(text) : nullptr;
    }
    case sstDouble: {
        double d = 0;
        return core.get(d) ? new ReadOnlyCopy<sl_double>(d) : nullptr;
    }
    case sstVector: {
        Vorn::Vector v;
        return core.get(v) ? new ReadOnlyCopy<sl_vector>(v) : nullptr;
    }
    case sstAxes: {
        Vorn::Axes a;
        return core.get(a) ? new ReadOnlyCopy<sl_axis>(a) : nullptr;
    }
    case sstCoordSys: {
        Vorn::CoordSys cs;
        return core.get(cs) ? new ReadOnlyCopy<sl_coordsys>(cs) : nullptr;
    }
    default:
        return nullptr;
    }
}

// The folder part of a path, up to and including its last separator; "" without one.
std::string folderOf(const char* path) {
    std::string folder(path ? path : "");
    const size_t cut = folder.find_last_of("/\\");
    folder.resize(cut == std::string::npos ? 0 : cut + 1);
    return folder;
}
} // namespace

EmbeddedSceneScope::EmbeddedSceneScope(winstance& w, const char* path,
                                       std::shared_ptr<cextFolderFence> opened)
    : outer(currentScope), w(w), isolated(!EmbeddedScriptGuard::unrestricted()), chunkSymbols(nullptr),
      userSymbols(w.globalSymbols()), folder(folderOf(path)) {
    if (isolated) {
        SymbolHolder* own = new SymbolHolder(SymbolBaseHolder::kindGlobals);
        if (userSymbols)
            for (auto* n = userSymbols->ordered().head(); n; n = n->next) {
                ScriptSymbol const* s = static_cast<ScriptSymbol const*>(n->item);
                if (ScriptSymbolCore* copy = s->core ? readOnlyCopy(*s->core) : nullptr)
                    own->replace(s->getName(), new ScriptSymbol(copy));
            }
        chunkSymbols = own;
        w.swapGlobalSymbols(chunkSymbols);
        // The default group (the first) is where a scene's objects go unless a chunk chooses
        // another: it is not hidden.
        if (Scene* scene = w.scene())
            for (auto* e = scene->sh().firstGroup(); e; e = e->next)
                if (e != scene->sh().firstGroup() && e->group && e->group->handle &&
                    !e->group->handle->name.isEmpty())
                    userGroups.emplace(e->group->handle->name.c_str(), std::string());
        readFence = opened ? std::move(opened) : std::make_shared<cextFolderFence>(folder.c_str());
        budget = std::make_shared<MemoryBudget>(
            static_cast<uint64_t>(EmbeddedScriptGuard::budgetMegabytes(&w.out())) << 20);
    }
    if (w.paths()) savedPaths.assign(*w.paths());
    currentScope = this;
}

void EmbeddedSceneScope::ownGroupName(VornScriptParser& p, t_string& name) {
    EmbeddedSceneScope* scope = currentScope;
    if (!scope || scope->ended || !scope->isolated || !EmbeddedScriptGuard::restricted(p.ki()) ||
        name.isEmpty())
        return;
    auto found = scope->userGroups.find(name.c_str());
    if (found == scope->userGroups.end()) return;
    if (found->second.empty()) {
        // A name no group has yet: the chunk's group is made under it when the statement asks.
        std::string prefix(name.c_str());
        prefix += " ";
        prefix += EmbeddedScriptGuard::logMark;
        t_string own;
        p.sc().sh().getUniqueName(own, prefix.c_str());
        found->second = own.c_str();
    }
    name = found->second.c_str();
}

t_string EmbeddedSceneScope::includePath(VornScriptParser& p, const char* name) {
    t_string path(name ? name : "");
    if (!EmbeddedScriptGuard::restricted(p.ki()) || !currentScope || !name || name[0] == '/') return path;
    // A name with a scheme ("http:", "dizavo:") names no file of the folder: the file layer decides.
    const char* c = name;
    while ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z'))
        ++c;
    if (*c == ':' && c > name) return path;
    path = currentScope->folder.c_str();
    path += name;
    return path;
}

cextFolderFence const* EmbeddedSceneScope::fence() {
    for (EmbeddedSceneScope* s = currentScope; s; s = s->outer)
        if (!s->ended && s->readFence) return s->readFence.get();
    return nullptr;
}

std::shared_ptr<cextFolderFence const> EmbeddedSceneScope::chunkFence() {
    if (!chunkRestricted) return nullptr;
    for (EmbeddedSceneScope* s = currentScope; s; s = s->outer)
        if (!s->ended && s->readFence) return s->readFence;
    return nullptr;
}

std::shared_ptr<MemoryBudget> EmbeddedSceneScope::memoryBudget() {
    for (EmbeddedSceneScope* s = currentScope; s; s = s->outer)
        if (!s->ended && s->budget) return s->budget;
    return nullptr;
}

EmbeddedSceneScope::~EmbeddedSceneScope() {
    end();
}

void EmbeddedSceneScope::end() {
    if (ended) return;
    ended = true;
    if (currentScope == this) currentScope = outer;
    // The interpreters of the chunks are gone: nothing refers to their table any more.
    if (isolated) {
        w.swapGlobalSymbols(userSymbols);
        delete chunkSymbols;
        chunkSymbols = nullptr;
    }
    readFence.reset();
    budget.reset();
    // Restored in place: the render scene's bitmap registry holds the instance's list.
    if (w.paths()) w.paths()->assign(savedPaths);
}
