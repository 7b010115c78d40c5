// The scope chain in which an interpreter looks names up.
//
// Minimal form: one flat table of owned symbols, enough for name lookup by
// the expression parser. The full scope stack (pushed scopes, external table
// slots) replaces it.
#pragma once

#include <vector>

class ScriptSymbol;

class SymbolsStack {
public:
    SymbolsStack() = default;
    SymbolsStack(const SymbolsStack&) = delete;
    SymbolsStack& operator=(const SymbolsStack&) = delete;
    ~SymbolsStack();

    // The symbol of that name (exact, case-sensitive), or null.
    ScriptSymbol* find(const char* name) const;
    // Defines the symbol under the name (at most 127 characters); an existing
    // symbol of that name is deleted first (its core loses one use).
    void replace(const char* name, ScriptSymbol* symbol);

private:
    std::vector<ScriptSymbol*> symbols;
};
