// The object a symbol argument holds when it belongs to the current object group: the readers of
// the content-building commands share it.
#pragma once

#include "instance/vorn_script_parser.h"
#include "script/script_symbol.h"

// The object of class T the symbol named next holds, when it belongs to the current group; the
// message when it holds none (after "Unknown symbol" or "Cross group reference" nothing more is
// recorded). Null after any error.
template <class T> T* groupObject(VornScriptParser& p, const char* message) {
    ScriptSymbolCore* core = p.gsch();
    T* object = nullptr;
    if (!core->get(object, p.currentHolder()) || !object) object = nullptr;
    if (!object && p.executing()) p.throwError(message);
    return p.ok() ? object : nullptr;
}
