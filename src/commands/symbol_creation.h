// Symbol arguments that must hand out a counted node of the shader graph.
#pragma once

#include "instance/vorn_script_parser.h"
#include "script/typepointer.h"

// Reads a symbol argument and asks it for a node of class T (for example MTexture). On success
// the node is returned; the symbol keeps it alive and the caller holds no use of it. Otherwise,
// when executing, the message is recorded (a missing symbol has recorded "Unknown symbol"
// already) and null returned.
template <class T> T* gettptr(VornScriptParser& parser, const char* message) {
    ScriptSymbolCore* core = parser.gs();
    typepointer<T> node;
    if (core && core->get(node) && node.get()) return node.get();
    if (parser.executing()) parser.throwError(message);
    return nullptr;
}
