// Symbol tables: every scope of the script language keeps its named symbols
// in a table that indexes them by name (a one-bucket hash, that is a single
// array sorted by name and searched by bisection) and keeps the symbols it
// owns in an insertion-ordered list (the order of listings and deletion).
//
// What a symbol holds is not the table's business: derived tables decide how
// a symbol is freed and copied.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/bst_table.h"
#include "core/dlister.h"
#include "core/fast_hash.h"
#include "core/s2n.h"
#include "core/t_string.h"
#include "script/symbol_name.h"

class QuickSorter;
class SymbolBaseHolder;

// The part of every symbol that a table uses: its owning table and its name.
class SymbolBase {
public:
    SymbolBase() : owner(nullptr) {}
    // A symbol with that owner and a copy of the name (at most 127 characters).
    SymbolBase(SymbolBaseHolder* holder, const char* text) : owner(holder), name(text) {}
    SymbolBase(const SymbolBase&) = delete;
    SymbolBase& operator=(const SymbolBase&) = delete;
    virtual ~SymbolBase() {}

    // Case-sensitive byte order of the names (bytes as signed characters).
    virtual int compare(const SymbolBase& other, const QuickSorter*) const {
        return s2n_strcmp(name.get(), other.name.get());
    }
    bool less_then(const SymbolBase& other) const { return compare(other, nullptr) < 0; }
    bool equal_to(const SymbolBase& other) const { return compare(other, nullptr) == 0; }
    uint64_t hash() const { return t_string::hashPtr(name.get()); }

    const char* getName() const { return name.get(); }

    SymbolBaseHolder* owner; // null until the symbol is added to a table
    SymbolName name;
};

class SymbolBaseHolder {
public:
    typedef FastHashBase<bst_table<SymbolBase>> hash_type;
    typedef dlister<SymbolBase> list_type;

    // Scope kinds (low three bits of the kind).
    enum : int {
        kindLocal = 1,     // a function body without an explicit scope, a nested parse
        kindGroup = 2,     // an object group's symbols
        kindMembers = 3,   // a class object's members
        kindArguments = 4, // a running function's arguments
        kindGlobals = 5    // the instance's global symbols
    };

    explicit SymbolBaseHolder(int kind);
    SymbolBaseHolder(const SymbolBaseHolder&) = delete;
    SymbolBaseHolder& operator=(const SymbolBaseHolder&) = delete;
    virtual ~SymbolBaseHolder();

    // Deletes a symbol the table owns (null is ignored).
    virtual void delsymbol(SymbolBase* symbol);
    // A new symbol with the same owner and name.
    virtual SymbolBase* copysymbol(SymbolBase* symbol);

    int kind() const { return tableKind; }
    int scopeKind() const { return tableKind & 7; }

    // The symbol with that name (case-sensitive), or null.
    SymbolBase* find(const char* name) const {
        if (!name) return nullptr;
        const uint64_t bit = nameBit(name);
        return (filter & bit) ? findIndexed(name, bit) : nullptr;
    }
    // The same with the name's bit (nameBit) known: a scope chain looks one name up in many tables.
    SymbolBase* find(const char* name, uint64_t bit) const {
        return name && (filter & bit) ? findIndexed(name, bit) : nullptr;
    }
    // The bit a name sets in the filter of a table that indexes it (the name cut at 127
    // characters, as the index compares names).
    static uint64_t nameBit(const char* name) {
        size_t length = 0;
        while (length < SymbolName::kMaxLength && name[length])
            ++length;
        if (!length) return 1;
        const unsigned first = static_cast<unsigned char>(name[0]);
        const unsigned last = static_cast<unsigned char>(name[length - 1]);
        return uint64_t(1) << ((first * 7u + last * 13u + static_cast<unsigned>(length) * 3u) & 63u);
    }
    // Position of the symbol with that name in the sorted array, or -1.
    long findi(const char* name) const;
    // The table takes the symbol: appended to the list, inserted in the sorted
    // array before symbols of an equal name. No check for an existing name.
    SymbolBase* add(SymbolBase* symbol);
    // Indexes a symbol the table does not own (not listed, never deleted by
    // the table, owner unchanged).
    SymbolBase* add_external(SymbolBase* symbol);
    // Deletes the symbol of that name (when there is one), then names and adds
    // the new symbol (when one is given). Returns the new symbol; without one,
    // removedMarker() when a symbol was deleted and null otherwise. A null name
    // changes nothing and returns null.
    SymbolBase* replace(const char* name, SymbolBase* symbol);
    // Removes exactly this symbol from the index and the list and deletes it.
    void del(SymbolBase* symbol);
    // Deletes every listed symbol in list order and empties the list; the
    // index is left to the caller.
    void delSymbols();
    // delSymbols, then frees the index.
    void free();
    // free, then an empty index again.
    void clear();
    // Becomes a copy of the other table: its index order, every entry (owned
    // or external) replaced by a copy that this table owns.
    void copy(const SymbolBaseHolder& other);

    // Number of indexed symbols.
    unsigned long size() const { return names.getTotal(); }
    bool isEmpty() const { return names.getTotal() == 0; }
    // The symbols the table owns, in insertion order.
    const list_type& ordered() const { return list; }
    // The index, to read or resize: symbols are indexed through add and add_external only, which
    // keep the name filter.
    hash_type& hash() {
        indexChanged();
        return names;
    }

    // The non-null result of replace when only a removal was asked for.
    static SymbolBase* removedMarker();

protected:
    // Removes the exact symbol from the index; false when it is not indexed.
    bool unindex(SymbolBase* symbol);
    // Frees the index buckets.
    void freeIndex() {
        names.free();
        filter = 0;
        indexChanged();
    }
    // Every change of the index forgets the names found so far.
    void indexChanged() { ++indexVersion; }

private:
    void configureIndex();
    // The indexed symbol of that name (whose bit is given), or null.
    SymbolBase* findIndexed(const char* name, uint64_t bit) const;
    // The sorted array searched by bisection.
    SymbolBase* searchIndexed(const char* name) const;

    // The symbols found lately, by a slot of their name's bit: while the index does not change, a
    // name that was found is found again where it was (most lookups are of the few names a loop
    // uses, many times over). An entry of an older version of the index is void. A table that
    // does not change may be searched from several threads at once: an entry's version is
    // published after its symbol, and whichever symbol a reader sees is checked by its name.
    struct FoundName {
        std::atomic<SymbolBase*> symbol{nullptr};
        std::atomic<uint64_t> version{0};
    };
    static constexpr unsigned foundSlots = 16;
    mutable FoundName found[foundSlots];
    uint64_t indexVersion = 1;

    hash_type names;
    // One bit (nameBit) of every name indexed since the index was last emptied: a name whose bit
    // is clear is not in the table, which a scope chain learns without searching (most names it
    // looks up live in one of its outer tables, or are functions in none). A removal leaves the
    // bit set.
    uint64_t filter = 0;
    list_type list;
    int tableKind;
};

// A table of symbols of class T (derived from SymbolBase). T is freed with its
// own destructor and copied with its copy constructor from (owner, name,
// source symbol), which decides what the copy shares with the original.
template <class T> class SymbolHolderCastFilter : public SymbolBaseHolder {
public:
    explicit SymbolHolderCastFilter(int kind) : SymbolBaseHolder(kind) {}
    // The symbols are deleted here, while the table is still of this class.
    ~SymbolHolderCastFilter() override {
        delSymbols();
        freeIndex();
    }

    void delsymbol(SymbolBase* symbol) override { delete static_cast<T*>(symbol); }
    SymbolBase* copysymbol(SymbolBase* symbol) override {
        return symbol ? new T(*static_cast<T*>(symbol)) : nullptr;
    }

    T* find(const char* name) const { return static_cast<T*>(SymbolBaseHolder::find(name)); }
    T* find(const char* name, uint64_t bit) const {
        return static_cast<T*>(SymbolBaseHolder::find(name, bit));
    }
};
