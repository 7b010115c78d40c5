// The scope chain in which an interpreter resolves names: the tables of the
// scopes entered so far, searched innermost first, then up to sixteen
// external tables shared by the interpreters of an instance (slot 1 the
// current object group's symbols, slot 2 the instance's global symbols).
// The stack owns none of these tables. Definitions made while no scope is
// pushed and the default slot is empty go to a table of the stack's own
// (made on first need, searched after the external tables, freed with the
// stack), so that they are never lost.
#pragma once

#include <cstdint>

#include "core/block_recycler.h"

class PGTextStream;
class ScriptSymbol;
class SymbolHolder;

class SymbolsStack {
public:
    static constexpr int externalSlots = 16;

    // One pushed scope.
    struct Node {
        SymbolHolder* table;
        Node* older;
        Node* newer;
        // A loop's body pushes a scope on every pass.
        VORN_RECYCLED_BLOCKS(Node)
    };

    // No scopes, every external slot empty, default slot 0.
    SymbolsStack();
    SymbolsStack(const SymbolsStack&) = delete;
    SymbolsStack& operator=(const SymbolsStack&) = delete;
    // Frees the scope nodes, never the tables.
    ~SymbolsStack();

    // The table becomes the innermost scope.
    void push(SymbolHolder* table);
    // Removes the innermost scope (nothing when none is pushed).
    void pop();

    // The symbol of that name (exact, case-sensitive): the scopes innermost
    // first, then the external tables from slot 0 up; null when none.
    ScriptSymbol* find(const char* name) const;
    // Defines the symbol under the name (at most 127 characters) in the
    // innermost scope, or with no scope pushed in the default slot's table
    // (the stack's own table while that slot is empty); an existing symbol of
    // that name in that table is deleted first. Returns the symbol (null for a
    // null name: then the symbol is deleted; null also when only a removal was
    // asked for).
    ScriptSymbol* replace(const char* name, ScriptSymbol* symbol);

    // Stores the table (null allowed) in the slot (0 to 15; other slots
    // change nothing) and returns the used slot count: the highest filled
    // slot + 1, 0 when all are empty.
    int set_external(int slot, SymbolHolder* table);
    SymbolHolder* get_external(int slot) const;
    // The slot whose table takes definitions while no scope is pushed.
    void setDefaultSlot(int slot);

    int getScopeCount() const { return scopeCount; }
    // The innermost scope's table, null when none is pushed.
    SymbolHolder* innermost() const { return head ? head->table : nullptr; }

    // Lists every scope ("     level=N", innermost first) and every
    // non-empty external table ("     basei=i").
    void display(PGTextStream& stream) const;

private:
    Node* head; // innermost
    int32_t scopeCount;
    SymbolHolder* external[externalSlots];
    int32_t usedSlots;
    int32_t defaultSlot;
    SymbolHolder* fallback; // owned
};

// A scope guard: pushes a table on construction; its destruction pops the
// innermost scope and deletes the table when the guard owns it.
class symbol_stack_nested {
public:
    symbol_stack_nested(SymbolsStack* stack, SymbolHolder* table, bool ownsTable);
    symbol_stack_nested(const symbol_stack_nested&) = delete;
    symbol_stack_nested& operator=(const symbol_stack_nested&) = delete;
    ~symbol_stack_nested();

    SymbolHolder* table() const { return scope; }

private:
    SymbolsStack* stack;
    SymbolHolder* owned; // null when the table belongs to someone else
    SymbolHolder* scope;
};
