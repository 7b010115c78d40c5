// The scope chain in which an interpreter resolves names, innermost scope first.
#include "script/symbols_stack.h"

#include "platform/text_stream.h"
#include "script/script_symbol.h"

SymbolsStack::SymbolsStack() : head(nullptr), scopeCount(0), usedSlots(0), defaultSlot(0), fallback(nullptr) {
    for (SymbolHolder*& t : external)
        t = nullptr;
}

SymbolsStack::~SymbolsStack() {
    while (head)
        pop();
    delete fallback;
}

void SymbolsStack::push(SymbolHolder* table) {
    Node* n = new Node{table, head, nullptr};
    if (head) head->newer = n;
    head = n;
    ++scopeCount;
}

void SymbolsStack::pop() {
    Node* n = head;
    if (!n) return;
    // The scope left innermost must drop its link to the node about to be freed.
    head = n->older;
    if (head) head->newer = nullptr;
    delete n;
    --scopeCount;
}

ScriptSymbol* SymbolsStack::find(const char* name) const {
    if (!name) return nullptr;
    // The filter bit is worked out once from the name and handed to each table searched, so a long
    // chain does not pay for it again at each scope. The first table holding the name ends the
    // search, which lets inner names hide outer ones.
    const uint64_t bit = SymbolBaseHolder::nameBit(name);
    for (Node* n = head; n; n = n->older)
        if (n->table)
            if (ScriptSymbol* s = n->table->find(name, bit)) return s;
    for (int i = 0; i < usedSlots; ++i)
        if (external[i])
            if (ScriptSymbol* s = external[i]->find(name, bit)) return s;
    return fallback ? fallback->find(name, bit) : nullptr;
}

ScriptSymbol* SymbolsStack::replace(const char* name, ScriptSymbol* symbol) {
    if (!name) {
        delete symbol;
        return nullptr;
    }
    // Once a scope is pushed the default slot plays no part: a scope with a null table sends its
    // definitions to the stack's own table.
    SymbolHolder* table = head ? head->table : external[defaultSlot];
    if (!table) {
        if (!fallback) fallback = new SymbolHolder(SymbolBaseHolder::kindLocal);
        table = fallback;
    }
    // Without a new symbol the table answers with a marker, not a symbol.
    SymbolBase* added = table->replace(name, symbol);
    return symbol ? static_cast<ScriptSymbol*>(added) : nullptr;
}

int SymbolsStack::set_external(int slot, SymbolHolder* table) {
    if (slot < 0 || slot >= externalSlots) return usedSlots;
    external[slot] = table;
    // Recounted from scratch, because emptying the highest slot can lower the count by more than
    // one: with slot 2 alone filled it is 3, and emptying that slot gives 0. Empty slots below the
    // highest stay in the count, so loops up to it test for null.
    usedSlots = 0;
    for (int i = 0; i < externalSlots; ++i)
        if (external[i]) usedSlots = i + 1;
    return usedSlots;
}

SymbolHolder* SymbolsStack::get_external(int slot) const {
    return slot >= 0 && slot < externalSlots ? external[slot] : nullptr;
}

void SymbolsStack::setDefaultSlot(int slot) {
    if (slot >= 0 && slot < externalSlots) defaultSlot = slot;
}

void SymbolsStack::display(PGTextStream& stream) const {
    // Levels count from the outermost scope, so two scopes print as 1, then 0.
    int level = scopeCount - 1;
    for (Node* n = head; n; n = n->older, --level) {
        stream << "     level=" << level << pgtsEndLine;
        if (n->table) n->table->display(stream, 6);
    }
    for (int i = 0; i < usedSlots; ++i) {
        if (!external[i] || external[i]->isEmpty()) continue;
        stream << "     basei=" << i << pgtsEndLine;
        external[i]->display(stream, 6);
    }
    if (fallback && !fallback->isEmpty()) {
        stream << "     basei=" << defaultSlot << pgtsEndLine;
        fallback->display(stream, 6);
    }
}

symbol_stack_nested::symbol_stack_nested(SymbolsStack* s, SymbolHolder* table, bool ownsTable)
    : stack(s), owned(ownsTable ? table : nullptr), scope(table) {
    if (stack) stack->push(table);
}

symbol_stack_nested::~symbol_stack_nested() {
    // The pop comes first, so the stack is not left pointing at a deleted table. It removes
    // whichever scope is innermost, so guards on one stack must end in the reverse order of their
    // making.
    if (stack) stack->pop();
    delete owned;
}
