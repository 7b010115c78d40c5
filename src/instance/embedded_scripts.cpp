#include "instance/embedded_scripts.h"

#include <cstdlib>
#include <cstring>

#include "instance/winstance.h"
#include "platform/text_stream.h"

EmbeddedScriptGuard::EmbeddedScriptGuard(winstance& w) : w(w), active(!unrestricted()) {
    ++w.embeddedScriptDepth;
    if (active) previous = cext_setOpenRestriction(this);
}

EmbeddedScriptGuard::~EmbeddedScriptGuard() {
    if (active) cext_setOpenRestriction(previous);
    --w.embeddedScriptDepth;
}

bool EmbeddedScriptGuard::unrestricted() {
    const char* v = std::getenv(settingName);
    return v && std::strcmp(v, "1") == 0;
}

bool EmbeddedScriptGuard::restricted(winstance const& w) { return w.embeddedScriptDepth > 0 && !unrestricted(); }

void EmbeddedScriptGuard::report(winstance const& w, const char* act, const char* what) {
    w.out() << "!!! A script inside a scene file may not " << act << " '" << (what ? what : "") << "' (set "
            << settingName << "=1 to allow it)" << pgtsEndLine;
}

void EmbeddedScriptGuard::refused(char const* path, bool writing) {
    report(w, writing ? "write the file" : "open the network name", path);
}
