/*
 * Turns small keyword tables into lookups and checks which number each word gets. The last
 * argument of a lookup is its fallback, so a result equal to it means the word was not found.
 * Names that need no lower-case copy are read from the table's own text, so a table must outlive
 * the tokenizer that uses it. The later tests rebuild one tokenizer over several tables, sort a
 * large one and compare the deferred build with the immediate one.
 */
#include "script/tokenizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// With base 1 the live numbers are 1, 2 and 4: the empty third place is left out of the index but
// still uses up its number.
const char* kFour[] = {"alpha", "Beta", "", "gamma", nullptr};

TEST(Tokenizer, EmptyEntryKeepsItsNumberAndIsNeverFound) {
    Tokenizer t(kFour, "four", false);
    EXPECT_EQ(t.lookup("alpha", 0), 1u);
    EXPECT_EQ(t.lookup("Beta", 0), 2u);
    EXPECT_EQ(t.lookup("gamma", 0), 4u);
    EXPECT_EQ(t.lookup("", 99), 99u);
    EXPECT_EQ(t.count(), 3u);
    for (size_t i = 0; i < t.count(); ++i)
        EXPECT_NE(t.sortedAt(i)->value, 3u);
    EXPECT_TRUE(t.isLiveNumber(2));
    // Three ways to be no live number: 3 is in range but names "", 0 lies before the first place,
    // and 5 is past the table size of 4.
    EXPECT_FALSE(t.isLiveNumber(3));
    EXPECT_FALSE(t.isLiveNumber(0));
    EXPECT_FALSE(t.isLiveNumber(5));
    EXPECT_EQ(t.tableSize(), 4u);
    EXPECT_STREQ(t.groupName(), "four");
}

TEST(Tokenizer, LowercaseModeMatchesOnlyTheLowercaseForm) {
    const char* table[] = {"rem", "objectAdd", "render", nullptr};
    Tokenizer lower(table, nullptr, true);
    EXPECT_EQ(lower.lookup("objectadd", 0), 2u);
    EXPECT_EQ(lower.lookup("objectAdd", 0), 0u);
    EXPECT_EQ(lower.lookup("render", 0), 3u);
    // The table itself is left as it was.
    EXPECT_STREQ(table[1], "objectAdd");
    // Entries without capitals are not copied.
    EXPECT_EQ(lower.find("render")->key.ptr, table[2]);

    Tokenizer exact(table, nullptr, false);
    EXPECT_EQ(exact.lookup("objectAdd", 0), 2u);
    EXPECT_EQ(exact.lookup("objectadd", 0), 0u);
}

TEST(Tokenizer, LowercasingTouchesOnlyAsciiCapitals) {
    // C3 89 is a capital letter in UTF-8 but not in ASCII, so both bytes must pass unchanged. "["
    // directly follows "Z" in ASCII: a range one too wide would turn it into "{" and "[q]" would
    // not be found.
    const char* table[] = {"A\xC3\x89z", "[Q]", nullptr};
    Tokenizer t(table, nullptr, true);
    EXPECT_EQ(t.lookup("a\xC3\x89z", 0), 1u);
    EXPECT_EQ(t.lookup("[q]", 0), 2u);
}

TEST(Tokenizer, NullOrEmptyTableGivesDefaults) {
    const char* none[] = {nullptr};
    const char* blanks[] = {"", "", nullptr};
    Tokenizer a(nullptr, nullptr, true);
    Tokenizer b(none, nullptr, true);
    Tokenizer c(blanks, nullptr, false);
    for (Tokenizer* t : {&a, &b, &c}) {
        EXPECT_EQ(t->lookup("x", 7), 7u);
        EXPECT_EQ(t->lookup("", 7), 7u);
        EXPECT_EQ(t->lookup(nullptr, 7), 7u);
        EXPECT_EQ(t->count(), 0u);
    }
}

TEST(Tokenizer, NumberArrayAndBase) {
    const unsigned long ids[] = {100, 200, 300, 400};
    Tokenizer t;
    t.setup(kFour, ids, nullptr, 1, false, false);
    EXPECT_EQ(t.lookup("alpha", 0), 100u);
    EXPECT_EQ(t.lookup("Beta", 0), 200u);
    EXPECT_EQ(t.lookup("gamma", 0), 400u);
    EXPECT_EQ(t.entryCount(), 3u);
    // The empty place has no entry, so index 2 is "gamma", the table's fourth place, and carries
    // ids[3].
    EXPECT_EQ(t.entryAt(2)->value, 400u);

    t.setup(kFour, nullptr, nullptr, 10, false, false);
    EXPECT_EQ(t.lookup("alpha", 0), 10u);
    // "gamma" is at index 3 of the table, so it gets 10 + 3; the empty entry has used up 12.
    EXPECT_EQ(t.lookup("gamma", 0), 13u);
}

TEST(Tokenizer, SetupAgainReplacesEverythingAndFreesOwnedTable) {
    Tokenizer t(kFour, nullptr, true);
    // Must come from new[], since the tokenizer releases it with array delete. Only the array is
    // handed over; the literals it points at are not.
    const char** owned = new const char* [3] { "Xray", "yank", nullptr };
    t.setup(owned, nullptr, "owned", 1, true, true);
    EXPECT_EQ(t.lookup("alpha", 0), 0u);
    EXPECT_EQ(t.lookup("xray", 0), 1u);
    EXPECT_EQ(t.flags(), static_cast<uint32_t>(Tokenizer::FlagOwnsTable | Tokenizer::FlagLowercase));
    // Rebuilding over the same owned array keeps it alive.
    t.setup(owned, nullptr, "owned", 1, true, true);
    EXPECT_EQ(t.lookup("yank", 0), 2u);
    // Replacing it frees it (the sanitizer build reports a leak otherwise).
    t.setup(kFour, nullptr, nullptr, 1, false, false);
    EXPECT_EQ(t.lookup("Beta", 0), 2u);
    EXPECT_EQ(t.flags(), 0u);

    const char** owned2 = new const char* [2] { "zed", nullptr };
    t.setup(owned2, nullptr, nullptr, 1, false, true);
    // The destructor still runs after this, so free must also forget the array, or it would be
    // deleted twice.
    t.free();
    EXPECT_EQ(t.table(), nullptr);
}

TEST(Tokenizer, SortedIndexIsOrderedAndEveryEntryIsFound) {
    // Enough names, in an unfriendly order, to exercise the sort.
    std::string storage[300];
    const char* table[301];
    for (int i = 0; i < 300; ++i) {
        // 7919 leaves 119 modulo 300, which shares no factor with 300, so k takes each value from
        // 0 to 299 once: 0, 119, 238, 57 and so on. The names are therefore distinct, which the
        // strict ordering check below relies on.
        int k = (i * 7919) % 300;
        storage[i] = "Kw" + std::to_string(k) + (k % 3 ? "x" : "");
        // Places 5, 22, 39 and so on are blank, so numbers and sorted positions drift apart. The
        // pointers stay valid because storage never moves its strings.
        table[i] = i % 17 == 5 ? "" : storage[i].c_str();
    }
    table[300] = nullptr;
    Tokenizer t(table, nullptr, true);
    for (size_t i = 1; i < t.count(); ++i)
        EXPECT_LT(std::strcmp(t.sortedAt(i - 1)->key.ptr, t.sortedAt(i)->key.ptr), 0);
    for (int i = 0; i < 300; ++i) {
        if (!table[i][0]) continue;
        std::string lower = table[i];
        lower[0] = 'k';
        EXPECT_EQ(t.lookup(lower.c_str(), 0), static_cast<unsigned long>(i + 1)) << lower;
    }
    // A prefix of the indexed names must not count as a match.
    EXPECT_EQ(t.lookup("kw", 0), 0u);
    EXPECT_EQ(t.lookup("kw99999", 0), 0u);
}

TEST(TokenizerLazy, BuildsOnFirstUseLikeAnEagerTokenizer) {
    const char* table[] = {"one", "Two", "", "four", nullptr};
    TokenizerLazy lazy(table, "lazy", true);
    EXPECT_FALSE(lazy.isBuilt());
    EXPECT_EQ(lazy.count(), 0u);
    Tokenizer eager(table, "lazy", true);
    // The first word triggers the build and the rest use it. "Two" and "" must miss in both
    // tokenizers.
    for (const char* w : {"one", "two", "Two", "four", "", "three"})
        EXPECT_EQ(lazy.tokenize(w, 0), eager.lookup(w, 0)) << w;
    EXPECT_TRUE(lazy.isBuilt());
    EXPECT_EQ(lazy.tokenize("two", 0), 2u);
    EXPECT_STREQ(lazy.groupName(), "lazy");

    TokenizerLazy never;
    EXPECT_EQ(never.tokenize("one", 5), 5u);
}

} // namespace
