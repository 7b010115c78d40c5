// Keyword tokenizers: sorted lookup tables that turn a word into its number by bisection.
#include "script/tokenizer.h"

#include <cstring>

#include "core/quick_sorter.h"
#include "core/s2n.h"

namespace {

bool hasCapital(const char* s) {
    for (; *s; ++s)
        if (*s >= 'A' && *s <= 'Z') return true;
    return false;
}

} // namespace

Tokenizer::Tokenizer(const char** table, const char* groupName, bool lowercase) {
    setup(table, nullptr, groupName, 1, lowercase, false);
}

Tokenizer::~Tokenizer() {
    free();
    discardLookup();
}

// Entry keys may point into the name pool emptied here, so the destructor and setup both call
// discardLookup right afterwards.
void Tokenizer::free() {
    delete[] lowercaseCopies;
    lowercaseCopies = nullptr;
    namePool.free();
    // The flag is cleared together with the pointer, so a second call does not delete the array
    // again.
    if (flagBits & FlagOwnsTable) {
        delete[] keywords;
        keywords = nullptr;
        keywordCount = 0;
        flagBits &= ~static_cast<uint32_t>(FlagOwnsTable);
    }
}

void Tokenizer::discardLookup() {
    delete[] sorted;
    sorted = nullptr;
    delete[] byteRuns;
    byteRuns = nullptr;
    sortedCount = sortedCapacity = 0;
    delete[] entries;
    entries = nullptr;
    entriesCount = 0;
    built = false;
}

size_t Tokenizer::tableSize() const {
    size_t n = 0;
    if (keywords)
        while (keywords[n])
            ++n;
    return n;
}

bool Tokenizer::isLiveNumber(long n) const {
    // Numbers start at 1, so number n stands at index n - 1. The range test must come before the
    // read below, which finds an empty word for a retired number.
    if (n < 1 || !keywords || static_cast<size_t>(n) > keywordCount) return false;
    return keywords[n - 1][0] != 0;
}

void Tokenizer::buildLowcaseTokens() {
    delete[] lowercaseCopies;
    lowercaseCopies = nullptr;
    size_t n = tableSize();
    if (n == 0) return;
    lowercaseCopies = new const char*[n];
    for (size_t i = 0; i < n; ++i) {
        const char* word = keywords[i];
        if (!hasCapital(word)) {
            // A word without capitals is shared with the caller's table rather than copied, so the
            // table's strings must outlive the lookup.
            lowercaseCopies[i] = word;
            continue;
        }
        size_t len = std::strlen(word);
        char* copy = static_cast<char*>(namePool.allocAligned(len + 1, 0));
        if (!copy) {
            lowercaseCopies[i] = word; // out of memory: the word keeps its capitals
            continue;
        }
        // The loop runs up to and including len, so the terminating zero is copied too.
        for (size_t k = 0; k <= len; ++k) {
            char c = word[k];
            copy[k] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        lowercaseCopies[i] = copy;
    }
}

void Tokenizer::setup(const char** table, const unsigned long* ids, const char* groupName, unsigned long base,
                      bool lowercase, bool owned) {
    if (table == keywords)
        flagBits &= ~static_cast<uint32_t>(FlagOwnsTable); // rebuilding over the same array: keep it
    free();
    discardLookup();
    keywords = table;
    keywordCount = tableSize();
    group = groupName;
    flagBits = (owned ? FlagOwnsTable : 0u) | (lowercase ? FlagLowercase : 0u);
    if (!table) return;
    if (lowercase) buildLowcaseTokens();

    // Counting first lets the entries be allocated once at their final size; the sorted array
    // holds pointers to them, so they must not move.
    size_t named = 0;
    for (size_t i = 0; table[i]; ++i)
        if (table[i][0]) ++named;

    entries = new TokenizerEntry[named > 0 ? named : 1];
    for (size_t i = 0; table[i]; ++i) {
        if (!table[i][0]) continue; // a retired number: consumes its place, never found
        TokenizerEntry& e = entries[entriesCount++];
        e.key = HashableCharPtr(lowercase ? lowercaseCopies[i] : table[i]);
        // Without ids the number follows the position in the table: with base 1, "box", "ball",
        // "cone" become 1, 2, 3. An empty word still advances i, so "a", "", "c" gives 1 and 3.
        e.value = ids ? ids[i] : base + i;
    }

    sortedCapacity = entriesCount;
    sorted = new bst_comparable<TokenizerEntry>[entriesCount > 0 ? entriesCount : 1];
    for (size_t i = 0; i < entriesCount; ++i)
        sorted[i] = bst_comparable<TokenizerEntry>(&entries[i]);
    sortedCount = entriesCount;
    if (sortedCount >= 2)
        QuickSorter::doQuickSort(static_cast<const QuickSorter*>(nullptr), sorted, sortedCount);
    indexFirstBytes();
    built = true;
}

void Tokenizer::indexFirstBytes() {
    // Two equal names leave the byte index unbuilt, and find then bisects the whole array. Which
    // of two equal entries a bisection meets depends on its starting range, so narrowing the range
    // could change the answer.
    for (size_t i = 1; i < sortedCount; ++i)
        if (s2n_strcmp(sorted[i - 1]->key.ptr, sorted[i]->key.ptr) == 0) return;
    if (sortedCount > UINT32_MAX) return;
    // Names order by their first byte first (as signed characters), so the names of one first
    // byte stand together: [runs[2b], runs[2b + 1]).
    uint32_t* runs = new uint32_t[512];
    for (int k = 0; k < 512; ++k)
        runs[k] = 0;
    // Going downwards, the last write for a byte is its lowest position; the upward loop after it
    // leaves the highest position plus one. For the sorted names "ball", "box", "cone", the run of
    // 'b' is [0, 2) and that of 'c' is [2, 3). A byte that starts no name keeps the empty run [0,
    // 0).
    for (size_t i = sortedCount; i-- > 0;)
        runs[2 * static_cast<unsigned char>(sorted[i]->key.ptr[0])] = static_cast<uint32_t>(i);
    for (size_t i = 0; i < sortedCount; ++i)
        runs[2 * static_cast<unsigned char>(sorted[i]->key.ptr[0]) + 1] = static_cast<uint32_t>(i + 1);
    byteRuns = runs;
}

const TokenizerEntry* Tokenizer::find(const char* name) const {
    if (!name) return nullptr;
    if (byteRuns) {
        // The names are unique: only those of the same first byte can match, and the search among
        // them finds the one entry that does.
        const unsigned b = static_cast<unsigned char>(name[0]);
        // An empty name has first byte 0, whose run is empty because setup skips empty words, so
        // the loop does not read past its terminator. Within a run the first bytes are equal and
        // the comparison starts at the second: "box" among "ball" and "box" is met at the first
        // middle, 1.
        size_t low = byteRuns[2 * b];
        size_t high = byteRuns[2 * b + 1];
        while (low != high) {
            const size_t middle = (low + high) / 2;
            const int c = s2n_strcmp(sorted[middle]->key.ptr + 1, name + 1);
            if (c < 0)
                low = middle + 1;
            else if (c == 0)
                return sorted[middle].ptr;
            else
                high = middle;
        }
        return nullptr;
    }
    const HashableCharPtr key(name);
    size_t low = 0, high = sortedCount;
    while (low != high) {
        size_t middle = (low + high) / 2;
        int c = sorted[middle]->key.compare(key, nullptr);
        if (c < 0)
            low = middle + 1;
        else if (c == 0)
            return sorted[middle].ptr;
        else
            high = middle;
    }
    return nullptr;
}

unsigned long TokenizerLazy::tokenize(const char* name, unsigned long notFound) {
    // The lookup is built on the first call that finds a table, and built then keeps later calls
    // from repeating it. The ownership flag is read as an argument before setup clears it, so an
    // owned array survives the rebuild and stays owned.
    if (!built && keywords)
        setup(keywords, nullptr, group, 1, isLowercase(), (flagBits & FlagOwnsTable) != 0);
    return lookup(name, notFound);
}
