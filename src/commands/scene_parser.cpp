/*
 * Finds a script variable by name through the interpreter's scope stack, hands back its core when
 * the kind tag matches the requested type, and otherwise defines a new one.
 */
#include "commands/scene_parser.h"

#include "instance/vorn_script_parser.h"
#include "script/symbols_stack.h"
#include "script/value_symbols.h"

namespace {

template <class T> struct CoreKind;
template <> struct CoreKind<sl_double> {
    static constexpr int type = sstDouble;
};
template <> struct CoreKind<sl_array> {
    static constexpr int type = sstArray;
};

} // namespace

template <class T> T* scene_parser::findOrInitSymbol(const char* name) {
    SymbolsStack* stack = vsp->symbh();
    if (ScriptSymbol* found = stack && name ? stack->find(name) : nullptr) {
        ScriptSymbolCore* core = found->core;
        if (core && core->getType() == CoreKind<T>::type) return static_cast<T*>(core);
        if (vsp->executing()) vsp->throwError(ParseError::TypeMismatch);
        return nullptr;
    }
    // A null name or stack lands here too, since the lookup above is skipped for them.
    if (!vsp->executing() || !stack || !name) {
        vsp->throwError("Bad symbol id");
        return nullptr;
    }
    T* core = new T;
    stack->replace(name, new ScriptSymbol(core));
    return core;
}

// The template body is in this source file, so other files can link only against the kinds
// instantiated here.
template sl_double* scene_parser::findOrInitSymbol<sl_double>(const char* name);
template sl_array* scene_parser::findOrInitSymbol<sl_array>(const char* name);
