// The built-in start-up script, deciphered only when it runs.
#include "instance/startup_script.h"

#include <cstring>

#include "cext/cext_scrypt.h"

namespace {
const EmbeddedStartupScript* programScript = nullptr;
}

void setEmbeddedStartupScript(const EmbeddedStartupScript* script) {
    // Keeps the pointer only, so the object must outlive its use.
    programScript = script;
}

const EmbeddedStartupScript* embeddedStartupScript() {
    return programScript;
}

bool decipherStartupScript(const EmbeddedStartupScript* script, std::vector<char>& text) {
    // Done before the check, so a failed call still leaves an empty, terminated string.
    text.assign(1, 0);
    if (!script || !script->data) return false;
    text.assign(script->length + 1, 0);
    std::memcpy(text.data(), script->data, script->length);
    // Works on the copy, so the script can be deciphered again.
    cext_scrypt::decrypt(text.data(), script->key, script->length);
    text[script->length] = 0;
    return true;
}
