// The restrictions on script chunks carried inside scene files.
#include "instance/embedded_scripts.h"

#include <cstdlib>
#include <cstring>

#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "platform/text_stream.h"
#include "script/script_symbol.h"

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

namespace {
// The innermost scene file load of the thread.
thread_local EmbeddedSceneScope* currentScope = nullptr;
} // namespace

EmbeddedSceneScope::EmbeddedSceneScope(winstance& w)
    : outer(currentScope), w(w), chunkSymbols(new SymbolHolder(SymbolBaseHolder::kindGlobals)),
      userSymbols(w.swapGlobalSymbols(chunkSymbols)) {
    if (w.paths()) savedPaths.assign(*w.paths());
    currentScope = this;
}

bool EmbeddedSceneScope::userSymbolNamed(const char* name) {
    if (!name) return false;
    for (EmbeddedSceneScope* s = currentScope; s; s = s->outer)
        if (!s->ended && s->userSymbols && s->userSymbols->find(name)) return true;
    return false;
}

EmbeddedSceneScope::~EmbeddedSceneScope() {
    end();
}

void EmbeddedSceneScope::end() {
    if (ended) return;
    ended = true;
    if (currentScope == this) currentScope = outer;
    // The interpreters of the chunks are gone: nothing refers to their table any more.
    w.swapGlobalSymbols(userSymbols);
    delete chunkSymbols;
    chunkSymbols = nullptr;
    // Restored in place: the render scene's bitmap registry holds the instance's list.
    if (w.paths()) w.paths()->assign(savedPaths);
}
