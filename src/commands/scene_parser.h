// The interpreter of 2.x dialect blocks. This build has only the variable lookups that the
// dialect's number and array commands write through; the statements themselves come later.
#pragma once

class VornScriptParser;

class scene_parser {
public:
    // Bound to the interpreter that runs the block: its scope stack holds the variables.
    explicit scene_parser(VornScriptParser& interpreter) : vsp(&interpreter) {}

    // The core of the visible symbol of that name. A missing name is created (a number 0, an
    // empty array) and defined in the innermost scope when the interpreter executes; otherwise
    // "Bad symbol id" is recorded and null returned. A name bound to a core of another kind
    // records "Type mismatch" (when executing) and gives null, so that nothing is written into
    // a core that is no number or array. T is sl_double or sl_array.
    template <class T> T* findOrInitSymbol(const char* name);

private:
    VornScriptParser* vsp;
};
