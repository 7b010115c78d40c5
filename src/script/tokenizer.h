// Keyword tokenizers: a NULL-terminated table of keywords turned into a sorted
// lookup so that a word read from a script becomes its number by bisection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/fast_hash.h"
#include "core/multi_allocator.h"

// One looked-up keyword: its name (key; a lower-case copy in lower-case mode)
// and its number (value).
typedef HashPair<HashableCharPtr, unsigned long> TokenizerEntry;

class Tokenizer {
public:
    enum : uint32_t {
        FlagOwnsTable = 1, // the keyword-table array is deleted with array delete
        FlagLowercase = 2, // names are matched through lower-case copies
    };

    // Builds the lookup of the table (may be null) with base 1, not owned.
    explicit Tokenizer(const char** table = nullptr, const char* groupName = nullptr, bool lowercase = false);
    ~Tokenizer();
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;

    // (Re)builds the lookup: entry i (from 0) gets ids[i] when ids is given,
    // base + i otherwise; "" entries keep their number but are never found.
    // With owned set, the tokenizer deletes the table array with array delete.
    void setup(const char** table, const unsigned long* ids, const char* groupName, unsigned long base,
               bool lowercase, bool owned);
    // Lower-case copies of the current table's entries (only entries with a
    // capital letter are copied; the others point at the table's own text).
    void buildLowcaseTokens();
    // Drops the lower-case copies and, when owned, the table array.
    void free();

    // The entry named exactly `name` (byte for byte; in lower-case mode the
    // caller passes a lower-case name), or null.
    const TokenizerEntry* find(const char* name) const;
    // The number of `name`, or `notFound`.
    unsigned long lookup(const char* name, unsigned long notFound) const {
        const TokenizerEntry* e = find(name);
        return e ? e->value : notFound;
    }

    // Sorted index: count() pointers to the entries, ascending by name.
    size_t count() const { return sortedCount; }
    const TokenizerEntry* sortedAt(size_t i) const { return sorted[i].ptr; }
    // Entries in table order (empty entries left out).
    size_t entryCount() const { return entriesCount; }
    const TokenizerEntry* entryAt(size_t i) const { return &entries[i]; }

    const char** table() const { return keywords; }
    const char* groupName() const { return group; }
    uint32_t flags() const { return flagBits; }
    bool isLowercase() const { return (flagBits & FlagLowercase) != 0; }
    bool isBuilt() const { return built; }
    // Number of entries of the keyword table up to its terminator (0 for none).
    size_t tableSize() const;
    // True when n names a live entry of the table (1-based place, not "").
    bool isLiveNumber(long n) const;
    // The keyword of a live number as the table writes it (its own case), null otherwise.
    const char* keywordText(unsigned long n) const {
        return isLiveNumber(static_cast<long>(n)) ? keywords[n - 1] : nullptr;
    }

protected:
    void discardLookup();
    // Builds byteRuns over the sorted index.
    void indexFirstBytes();

    // Sorted index: pointers into `entries`, ordered by name.
    bst_comparable<TokenizerEntry>* sorted = nullptr;
    // The run of `sorted` whose names begin with each byte ([byteRuns[2b], byteRuns[2b + 1])), so
    // that a search compares only names of the same first byte. Null when the index
    // holds an equal name twice: a search over the whole index decides then which one is found.
    uint32_t* byteRuns = nullptr;
    size_t sortedCount = 0;
    size_t sortedCapacity = 0;
    // (name, number) pairs, one per non-empty table entry, in table order.
    TokenizerEntry* entries = nullptr;
    size_t entriesCount = 0;
    // Storage of the lower-case copies, freed all at once.
    MultiAllocator<char> namePool{1024, 64, 0};
    const char** keywords = nullptr;
    // Places of `keywords` before its terminator (a statement's command word is checked against
    // it every time).
    size_t keywordCount = 0;
    // One per table entry in lower-case mode: a copy from the pool or the
    // table's own text.
    const char** lowercaseCopies = nullptr;
    const char* group = nullptr;
    uint32_t flagBits = 0;
    bool built = false; // the lookup reflects the stored table
};

// A tokenizer that builds its lookup on the first `tokenize`.
class TokenizerLazy : public Tokenizer {
public:
    // Stores the table, group name and mode without building anything.
    explicit TokenizerLazy(const char** table = nullptr, const char* groupName = nullptr,
                           bool lowercase = false)
        : Tokenizer(nullptr, groupName, lowercase) {
        keywords = table;
        keywordCount = tableSize();
    }
    // The number of `name`, or `notFound`. Builds the lookup from the stored
    // table first when it is not built yet (that first call must not race
    // with other users).
    unsigned long tokenize(const char* name, unsigned long notFound);
};
