// The restrictions on script chunks carried inside scene files.
#include "instance/embedded_scripts.h"

#include <cstdlib>
#include <cstring>

#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "platform/text_stream.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"
#include "script/parser.h"
#include "script/script_symbol.h"
#include "script/value_symbols.h"

EmbeddedScriptGuard::EmbeddedScriptGuard(winstance& w) : w(w), active(!unrestricted()) {
    ++w.embeddedScriptDepth;
    if (active) previous = cext_setOpenRestriction(this);
    w.setLogMark(logMark);
}

EmbeddedScriptGuard::~EmbeddedScriptGuard() {
    if (active) cext_setOpenRestriction(previous);
    --w.embeddedScriptDepth;
    // A chunk run from inside another chunk (a scene loaded by a chunk) leaves its lines marked.
    if (w.embeddedScriptDepth == 0) w.setLogMark(nullptr);
}

bool EmbeddedScriptGuard::unrestricted() {
    const char* v = std::getenv(settingName);
    return v && std::strcmp(v, "1") == 0;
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

void EmbeddedScriptGuard::report(winstance const& w, const char* act, const char* what) {
    w.out() << "!!! " << refusal(act, what).c_str() << pgtsEndLine;
}

bool EmbeddedScriptGuard::mayChooseOutput(VornScriptParser& p, const char* act, const char* name) {
    if (!p.executing() || !restricted(p.ki())) return true;
    p.throwError(refusal(act, name).c_str());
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
    std::string folder = f ? f->folder() : "";
    if (folder.empty()) folder = "./";
    w.out() << "!!! A script inside a scene file may not read '" << (path ? path : "") << "': ";
    switch (why) {
    case cextFolderFence::outside:
        w.out() << "it lies outside the scene file's folder '" << folder.c_str() << "'";
        break;
    case cextFolderFence::leadsOut:
        w.out() << "it leads out of the scene file's folder '" << folder.c_str() << "'";
        break;
    default:
        w.out() << "it is a pipe or a device, not a file";
        break;
    }
    w.out() << " (set " << settingName << "=1 to allow it)" << pgtsEndLine;
}

namespace {
// The innermost scene file load of the thread.
thread_local EmbeddedSceneScope* currentScope = nullptr;

const char* const readOnlyMessage =
    "A script inside a scene file may not change a value of the user's: it reads a copy";

// A copy of one of the user's plain values as a chunk sees it: read, never written (assignment,
// ++, --, a conversion into it and clearing fail). Copies made from it are the chunk's own.
template <class K> class ReadOnlyCopy : public K {
public:
    template <class... A> explicit ReadOnlyCopy(A&&... args) : K(static_cast<A&&>(args)...) {}
    bool execute(Parser& parser, parser_func f) override {
        if (f == pf_assign || f == pf_increment || f == pf_decrement) {
            parser.throw_exec_error(readOnlyMessage);
            return false;
        }
        return K::execute(parser, f);
    }
    bool copy(Parser& parser, datatype const&) override {
        parser.throw_exec_error(readOnlyMessage);
        return false;
    }
    bool clear() override { return false; }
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

void addNames(std::unordered_set<std::string>& names, SymbolBaseHolder const* table) {
    if (!table) return;
    for (auto* n = table->ordered().head(); n; n = n->next)
        names.insert(n->item->getName());
}

// The folder part of a path, up to and including its last separator; "" without one.
std::string folderOf(const char* path) {
    std::string folder(path ? path : "");
    const size_t cut = folder.find_last_of("/\\");
    folder.resize(cut == std::string::npos ? 0 : cut + 1);
    return folder;
}
} // namespace

EmbeddedSceneScope::EmbeddedSceneScope(winstance& w, const char* path)
    : outer(currentScope), w(w), isolated(!EmbeddedScriptGuard::unrestricted()), chunkSymbols(nullptr),
      userSymbols(w.globalSymbols()), setAside(new SymbolHolder(SymbolBaseHolder::kindLocal)),
      folder(folderOf(path)) {
    if (isolated) {
        SymbolHolder* own = new SymbolHolder(SymbolBaseHolder::kindGlobals);
        addNames(userNames, userSymbols);
        if (Scene* scene = w.scene())
            for (auto* e = scene->sh().firstGroup(); e; e = e->next)
                if (e->group) addNames(userNames, e->group->symbols);
        if (userSymbols)
            for (auto* n = userSymbols->ordered().head(); n; n = n->next) {
                ScriptSymbol const* s = static_cast<ScriptSymbol const*>(n->item);
                if (ScriptSymbolCore* copy = s->core ? readOnlyCopy(*s->core) : nullptr)
                    own->replace(s->getName(), new ScriptSymbol(copy));
            }
        chunkSymbols = own;
        w.swapGlobalSymbols(chunkSymbols);
        readFence = new cextFolderFence(folder.c_str());
    }
    if (w.paths()) savedPaths.assign(*w.paths());
    currentScope = this;
}

bool EmbeddedSceneScope::userSymbolNamed(const char* name) {
    if (!name) return false;
    for (EmbeddedSceneScope* s = currentScope; s; s = s->outer)
        if (!s->ended && s->isolated && s->userNames.count(name)) return true;
    return false;
}

bool EmbeddedSceneScope::refuseUserName(VornScriptParser& p, const char* name, const char* act,
                                        ScriptSymbol* symbol) {
    if (!EmbeddedScriptGuard::restricted(p.ki()) || !userSymbolNamed(name)) return false;
    t_string message("A script inside a scene file may not ");
    message += act;
    message += " '";
    message += name;
    message += "', which the user defined (set ";
    message += EmbeddedScriptGuard::settingName;
    message += "=1 to allow it)";
    p.throwError(message.c_str());
    if (symbol) currentScope->setAside->add(symbol);
    return true;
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
        if (!s->ended && s->readFence) return s->readFence;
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
    delete setAside;
    setAside = nullptr;
    delete readFence;
    readFence = nullptr;
    // Restored in place: the render scene's bitmap registry holds the instance's list.
    if (w.paths()) w.paths()->assign(savedPaths);
}
