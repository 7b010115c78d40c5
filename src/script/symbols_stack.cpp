#include "script/symbols_stack.h"

#include <cstring>

#include "script/script_symbol.h"

SymbolsStack::~SymbolsStack() {
    for (ScriptSymbol* s : symbols)
        delete s;
}

ScriptSymbol* SymbolsStack::find(const char* name) const {
    if (!name) return nullptr;
    for (ScriptSymbol* s : symbols)
        if (strcmp(s->name.get(), name) == 0) return s;
    return nullptr;
}

void SymbolsStack::replace(const char* name, ScriptSymbol* symbol) {
    SymbolName key(name);
    for (size_t i = 0; i < symbols.size(); ++i) {
        if (strcmp(symbols[i]->name.get(), key.get()) == 0) {
            delete symbols[i];
            symbols.erase(symbols.begin() + static_cast<long>(i));
            break;
        }
    }
    if (!symbol) return;
    symbol->name.copyName(key.get());
    symbols.push_back(symbol);
}
