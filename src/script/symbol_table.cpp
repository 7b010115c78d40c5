// Symbol tables: adding, finding, copying and removing named symbols of a scope.
#include "script/symbol_table.h"

#include "core/s2n.h"

SymbolBaseHolder::SymbolBaseHolder(int k) : tableKind(k) {
    configureIndex();
}

SymbolBaseHolder::~SymbolBaseHolder() {
    delSymbols();
    names.free();
}

void SymbolBaseHolder::configureIndex() {
    // One bucket: a single array sorted by name. With factor 8 the shrink rule
    // (bucket count / factor != 0) never applies, and plain adds never grow.
    names.configure(1, 1, 32, 8);
}

void SymbolBaseHolder::delsymbol(SymbolBase* symbol) {
    delete symbol;
}

SymbolBase* SymbolBaseHolder::copysymbol(SymbolBase* symbol) {
    return symbol ? new SymbolBase(symbol->owner, symbol->name.get()) : nullptr;
}

SymbolBase* SymbolBaseHolder::removedMarker() {
    static SymbolBase marker;
    return &marker;
}

SymbolBase* SymbolBaseHolder::findIndexed(const char* name, uint64_t bit) const {
    if (names.getBucketCount() > 1) return searchIndexed(name);
    // The bisection compares names cut at the longest a symbol's name can be: a symbol found for
    // a name that compares equal to this one is what the bisection finds for this one as well.
    FoundName& slot = found[static_cast<unsigned>(__builtin_ctzll(bit)) % foundSlots];
    if (slot.version.load(std::memory_order_acquire) == indexVersion) {
        SymbolBase* kept = slot.symbol.load(std::memory_order_relaxed);
        if (kept && s2n_strncmp(kept->name.get(), name, SymbolName::kMaxLength) == 0) return kept;
    }
    SymbolBase* symbol = searchIndexed(name);
    if (symbol) {
        slot.symbol.store(symbol, std::memory_order_relaxed);
        slot.version.store(indexVersion, std::memory_order_release);
    }
    return symbol;
}

SymbolBase* SymbolBaseHolder::searchIndexed(const char* name) const {
    if (names.getBucketCount() > 1) {
        // The key lives on the stack: a lookup allocates nothing.
        SymbolBase key(nullptr, name);
        bst_comparable<SymbolBase>* slot = names.find(key);
        return slot ? slot->ptr : nullptr;
    }
    // The one bucket is searched in place: no key is copied and no hash is taken (every name
    // lands in that bucket). Names are ordered by their bytes, as SymbolBase::compare does, the
    // looked-up name cut at the length a symbol's name can have.
    const bst_table<SymbolBase>* bucket = names.getBucket(0);
    if (!bucket) return nullptr;
    const bst_comparable<SymbolBase>* items = bucket->getItems();
    unsigned long lo = 0, hi = bucket->getCount();
    while (lo < hi) {
        const unsigned long mid = lo + ((hi - lo) >> 1);
        if (s2n_strncmp(items[mid].ptr->name.get(), name, SymbolName::kMaxLength) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < bucket->getCount() && s2n_strncmp(items[lo].ptr->name.get(), name, SymbolName::kMaxLength) == 0)
        return items[lo].ptr;
    return nullptr;
}

long SymbolBaseHolder::findi(const char* name) const {
    if (!name) return -1;
    const bst_table<SymbolBase>* bucket = names.getBucket(0);
    if (!bucket) return -1;
    SymbolBase key(nullptr, name);
    return bucket->findPos(key);
}

SymbolBase* SymbolBaseHolder::add(SymbolBase* symbol) {
    if (!symbol) return nullptr;
    list.append(symbol);
    names.add(bst_comparable<SymbolBase>(symbol));
    filter |= nameBit(symbol->name.get());
    indexChanged();
    return symbol;
}

SymbolBase* SymbolBaseHolder::add_external(SymbolBase* symbol) {
    if (!symbol) return nullptr;
    names.add(bst_comparable<SymbolBase>(symbol));
    filter |= nameBit(symbol->name.get());
    indexChanged();
    return symbol;
}

bool SymbolBaseHolder::unindex(SymbolBase* symbol) {
    indexChanged();
    bst_table<SymbolBase>* bucket = names.getBucket(names.bucketOf(symbol->hash()));
    if (!bucket) return false;
    const unsigned long first = bucket->lowerBound(*symbol);
    unsigned long p = first;
    const unsigned long n = bucket->getCount();
    while (p < n && (*bucket)[p].ptr != symbol && bst_key_compare((*bucket)[p], *symbol) == 0)
        ++p;
    if (p >= n || (*bucket)[p].ptr != symbol) return false;
    // Among symbols of an equal name, move this one to the front (the others
    // keep their order) so that removing the first equal entry removes it.
    for (unsigned long k = p; k > first; --k)
        (*bucket)[k] = (*bucket)[k - 1];
    (*bucket)[first] = bst_comparable<SymbolBase>(symbol);
    return names.sub(*symbol, nullptr);
}

SymbolBase* SymbolBaseHolder::replace(const char* name, SymbolBase* symbol) {
    if (!name) return nullptr;
    SymbolBase key(nullptr, name);
    bool removed = false;
    if (SymbolBase* old = find(key.getName())) {
        if (old != symbol) {
            del(old);
            removed = true;
        }
    }
    if (!symbol) return removed ? removedMarker() : nullptr;
    if (symbol->owner == this && find(key.getName()) == symbol) return symbol; // already there
    symbol->owner = this;
    symbol->name.copyName(key.getName());
    return add(symbol);
}

void SymbolBaseHolder::del(SymbolBase* symbol) {
    if (!symbol) return;
    unindex(symbol);
    list.remove(symbol);
    delsymbol(symbol);
}

void SymbolBaseHolder::delSymbols() {
    // Unlink first: deleting a symbol may run code that looks at this table.
    indexChanged();
    while (!list.isEmpty()) {
        SymbolBase* s = list.unlink(list.head());
        delsymbol(s);
    }
}

void SymbolBaseHolder::free() {
    delSymbols();
    freeIndex();
}

void SymbolBaseHolder::clear() {
    free();
    names.init();
    indexChanged();
}

void SymbolBaseHolder::copy(const SymbolBaseHolder& other) {
    if (&other == this) return;
    free();
    names.copy(other.names);
    filter = other.filter;
    indexChanged();
    for (unsigned long b = 0; b < names.getBucketCount(); ++b) {
        bst_table<SymbolBase>* bucket = names.getBucket(b);
        if (!bucket) continue;
        for (unsigned long i = 0; i < bucket->getCount(); ++i) {
            SymbolBase* copied = copysymbol((*bucket)[i].ptr);
            // The copy belongs to this table (the original's table may go
            // before the copy does).
            copied->owner = this;
            (*bucket)[i] = bst_comparable<SymbolBase>(copied);
            list.append(copied);
            indexChanged();
        }
    }
}
