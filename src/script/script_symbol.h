// Script symbols: a named entry of a symbol table holding one use of a
// counted core, and the core, which is at the same time a script value.
//
// Minimal form: only what the expression parser needs of a core (its use
// count, its value part and the reference it pushes). The full symbol model
// (typed getters, clone, the kinds of cores) extends these classes.
#pragma once

#include <cstdint>

#include "script/datatype.h"
#include "script/symbol_name.h"

class ScriptSymbolCore : public DtRoot {
public:
    ScriptSymbolCore() = default;
    ScriptSymbolCore(const ScriptSymbolCore&) = delete;
    ScriptSymbolCore& operator=(const ScriptSymbolCore&) = delete;
    ~ScriptSymbolCore() override {}

    // Holders: a symbol, a value-stack reference, a held copy.
    uint64_t useCount = 0;
    void addUse() { ++useCount; }
    // Releases one use; the last one deletes the core.
    void dropUse() {
        if (useCount <= 1)
            delete this;
        else
            --useCount;
    }

    ScriptSymbolCore* symbolcore() const override { return const_cast<ScriptSymbolCore*>(this); }
    int dtType() const override { return 8; }
    // Pushes a reference to this core.
    bool put(Parser* parser) override;
};

// A name in a symbol table and one use of its core.
class ScriptSymbol {
public:
    explicit ScriptSymbol(ScriptSymbolCore* c) : core(c) {
        if (core) core->addUse();
    }
    ScriptSymbol(const ScriptSymbol&) = delete;
    ScriptSymbol& operator=(const ScriptSymbol&) = delete;
    ~ScriptSymbol() {
        if (core) core->dropUse();
    }

    SymbolName name;
    ScriptSymbolCore* core;
};
