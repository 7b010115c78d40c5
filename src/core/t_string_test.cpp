/*
 * Exercises t_string and StringId through their public interface with GoogleTest, comparing
 * results with literal texts and numbers. Much of it turns on the difference between a null text
 * and an allocated empty one: EXPECT_STREQ against "" fails for a null pointer, so such a check
 * also proves that an array exists. Pointer comparisons show whether a text was copied or handed
 * over. Larger groups of inputs sit in local Case tables that a loop walks, printing the input on
 * failure in most of them. The tests share no state, but within a test the same object is often
 * reused, so the order of its lines matters.
 */
#include "core/t_string.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(TString, NullIsTheEmptyString) {
    t_string s;
    EXPECT_EQ(s.get(), nullptr);
    EXPECT_STREQ(s.c_str(), "");
    EXPECT_EQ(s.length(), 0u);
    EXPECT_TRUE(s.isEmpty());
    EXPECT_TRUE(s.isWhite());
    EXPECT_TRUE(s == nullptr);
    EXPECT_TRUE(s == "");
    EXPECT_EQ(t_string::strlenSafe(nullptr), 0u);

    // An empty literal still gets its own array holding just the terminator. get() therefore tells
    // it apart from the null string, while ==, compare and isEmpty treat both the same.
    t_string e("");
    EXPECT_NE(e.get(), nullptr);
    EXPECT_TRUE(e == nullptr);
    EXPECT_TRUE(e == s);
    EXPECT_EQ(e.compare(s), 0);
    EXPECT_FALSE(t_string("a") == nullptr);

    // The in-place editors leave a null text null.
    s.replace('a', 'b').trimHeadWs().trimTailWs().replaceNonAscii('?').replaceWs('_').toUpper().cutOff(0);
    s.pathReplaceSlashes('/').pathRemoveRootDirFromFilename().pathAddLastSlash('/');
    s.replace("a", "b");
    EXPECT_EQ(s.get(), nullptr);
    EXPECT_EQ(s.pathFindFilename(), 0u);
    EXPECT_EQ(s.pathFindExtension(), 0u);
}

TEST(TString, CopiesOwnTheirText) {
    t_string a("abc");
    t_string b(a);
    EXPECT_NE(a.get(), b.get());
    b.toUpper();
    EXPECT_STREQ(a.get(), "abc");
    EXPECT_STREQ(b.get(), "ABC");

    t_string c;
    c = a;
    EXPECT_NE(c.get(), a.get());
    c = c; // self-assignment keeps the text
    EXPECT_STREQ(c.get(), "abc");

    // Keeping the old address proves that the move hands over the array itself. The source must
    // end up null, otherwise both destructors would delete the same array.
    const char* moved = a.get();
    t_string d(std::move(a));
    EXPECT_EQ(d.get(), moved);
    EXPECT_EQ(a.get(), nullptr);
    c = std::move(d);
    EXPECT_EQ(c.get(), moved);

    // A source inside the string itself stays valid while it is replaced.
    c = c.get() + 1;
    EXPECT_STREQ(c.get(), "bc");
    c.clone(nullptr);
    EXPECT_EQ(c.get(), nullptr);

    char* chars = t_string::allocCharsCopy("xy");
    EXPECT_STREQ(chars, "xy");
    t_string::freeChars(chars);
    EXPECT_EQ(t_string::allocCharsCopy(nullptr), nullptr);
}

TEST(TString, CloneVariants) {
    t_string s;
    char* a = s.alloc(3);
    EXPECT_EQ(a, s.get());
    // Only the terminator at index n is set by alloc; indexes 0 to 2 are still unset here and must
    // not be read.
    EXPECT_EQ(a[3], 0);

    const char* src = "hello\0world";
    s.cloneLimited(src + 1, src + 4);
    EXPECT_STREQ(s.get(), "ell");
    s.cloneLimited(src, src + 11); // stops at the NUL
    EXPECT_STREQ(s.get(), "hello");
    // A begin behind end gives an allocated empty text, not a null one and not a huge length from
    // the negative difference.
    s.cloneLimited(src + 4, src + 2);
    EXPECT_STREQ(s.get(), "");

    // The limit counts copied characters, not skipped ones. The six are i, t, quote, s, quote and
    // space, for which eight source characters are consumed because the second quote of each pair
    // is dropped.
    s.cloneLimitedQuotes("it''s'' ok", 6, '\'');
    EXPECT_STREQ(s.get(), "it's' ");
    s.cloneLimitedQuotes("ab", 5, '\''); // never past the source's end
    EXPECT_STREQ(s.get(), "ab");
    // The character after the final quote is the terminator. Skipping it like a doubled quote
    // would carry the read past the end of the source.
    s.cloneLimitedQuotes("a'", 5, '\'');
    EXPECT_STREQ(s.get(), "a'");

    char buf[8];
    std::memset(buf, '#', sizeof buf);
    t_string("abc").cloneTo(buf, sizeof buf);
    EXPECT_STREQ(buf, "abc");
    std::memset(buf, '#', sizeof buf);
    // With size 3 the buffer takes "abc" and no terminator, and the "#" at index 3 stays. A caller
    // whose text may fill the buffer cannot treat the result as a C string, which is why four raw
    // characters are compared.
    t_string("abcdef").cloneTo(buf, 3);
    EXPECT_EQ(std::string(buf, 4), "abc#");
    t_string().cloneTo(buf, sizeof buf);
    EXPECT_STREQ(buf, "");
}

TEST(TString, Concatenation) {
    t_string s;
    // The cast selects the text overload. A bare nullptr would fit the const void* overload
    // equally well and be ambiguous, and that overload appends "0" instead of nothing.
    s += static_cast<const char*>(nullptr);
    EXPECT_EQ(s.get(), nullptr);
    s += "ab";
    s.strct("cd");
    s.preConcat(">");
    s.preConcat(nullptr);
    EXPECT_STREQ(s.get(), ">abcd");

    const t_string sum = s + "!";
    EXPECT_STREQ(sum.get(), ">abcd!");
    EXPECT_STREQ(s.get(), ">abcd");
    EXPECT_STREQ((s + static_cast<const char*>(nullptr)).get(), ">abcd");
    EXPECT_STREQ((t_string() + "x").get(), "x");
    EXPECT_STREQ((s + sum).get(), ">abcd>abcd!");
}

TEST(TString, AppendsNumbers) {
    t_string s("v");
    s += -42;
    s += " ";
    // This is 2^64 - 1, so the line relies on unsigned long having 64 bits.
    s += 18446744073709551615ul;
    s += " ";
    s += 7u;
    EXPECT_STREQ(s.get(), "v-42 18446744073709551615 7");

    // Each value is built by the operator+ overload for its operand type. 0.1f widens to about
    // 0.1000000015, which five decimals cut to 0.10000 and the dropped zeros to "0.1". Negative
    // zero loses its sign, and INT_MIN is included because its magnitude does not fit in an int.
    struct Case {
        t_string value;
        const char* expected;
    } cases[] = {
        {t_string() + 2.5, "2.5"},
        {t_string() + 0.1f, "0.1"},
        {t_string() + 1.0 / 3.0, "0.33333"},
        {t_string() + -0.0, "0"},
        {t_string() + 1e6, "1000000"},
        {t_string() + std::nan(""), "NaN"},
        {t_string() + -HUGE_VAL, "-inf"},
        {t_string() + static_cast<const void*>(nullptr), "0"},
        {t_string() + reinterpret_cast<const void*>(0xdeadbeefULL), "DEADBEEF"},
        {t_string("n") + 12, "n12"},
        {t_string("n") + 12u, "n12"},
        {t_string("n") + 12ul, "n12"},
        {t_string("x") + INT_MIN, "x-2147483648"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.value.get(), c.expected);

    int local = 0;
    t_string p;
    p += &local;
    char expected[32];
    // The address differs from run to run, so the expected text is formatted here, in upper case
    // and without a prefix like the string's own output.
    std::snprintf(expected, sizeof expected, "%llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&local)));
    EXPECT_STREQ(p.get(), expected);
}

TEST(TString, NumberInitialisers) {
    t_string s;
    // The fill goes in front of the sign, giving "00-5" and not "-005".
    EXPECT_STREQ(s.int_init(-5, 4, 10, '0').get(), "00-5");
    EXPECT_STREQ(s.int_init(255, 0, 16, '0').get(), "FF"); // no width: no fill
    // Width is a hard limit as well as a padding target: the leading characters stay and the rest
    // is cut, so the text no longer shows the value 12345.
    EXPECT_STREQ(s.int_init(12345, 3, 10, ' ').get(), "123");
    EXPECT_STREQ(s.int_init(42).get(), "42");
    EXPECT_STREQ(s.uint_init(18446744073709551615ull, 0, 16, 0).get(), "FFFFFFFFFFFFFFFF");
    EXPECT_STREQ(s.uint_init(7, 5, 2, '0').get(), "00111");
    EXPECT_STREQ(s.float_init(2.5, 6, 5, ' ').get(), "   2.5");
    // Surplus decimals are cut off, not rounded: rounding 0.123456 to five decimals would give
    // 0.12346.
    EXPECT_STREQ(s.float_init(0.123456).get(), "0.12345");
    EXPECT_STREQ(s.float_init(1.0 / 3.0, 0, 2, 'x').get(), "0.33");
}

TEST(TString, RepeatAndFill) {
    t_string s;
    EXPECT_STREQ(s.repeat("ab", 3).get(), "ababab");
    EXPECT_STREQ(s.repeat("ab", 0).get(), "");
    EXPECT_NE(s.get(), nullptr);
    EXPECT_STREQ(s.repeat(nullptr, 4).get(), "");

    s = "ab";
    EXPECT_STREQ(s.fillToLength(5, '.', true).get(), "...ab");
    EXPECT_STREQ(s.fillToLength(7, '-', false).get(), "...ab--");
    // The text already has seven characters, and a smaller length never shortens it.
    EXPECT_STREQ(s.fillToLength(3, '-', false).get(), "...ab--");
    t_string n;
    EXPECT_STREQ(n.fillToLength(2, '*', false).get(), "**");
}

TEST(TString, ReplaceText) {
    // Scanning resumes behind each match and never enters the inserted text. In "aaa" the match at
    // index 0 leaves a single "a", giving "ba", and "xx" with "x" to "xx" ends at "xxxx" instead
    // of growing forever. A null replacement deletes the matches.
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        const char* expected;
    } cases[] = {
        {"aaa", "aa", "b", "ba"},  {"a.b.c", ".", "::", "a::b::c"},
        {"abc", "x", "y", "abc"},  {"abcabc", "abc", "", ""},
        {"abc", "", "z", "abc"},   {"abc", "b", nullptr, "ac"},
        {"xx", "x", "xx", "xxxx"}, {"", "a", "b", ""},
    };
    for (const Case& c : cases) {
        t_string s(c.text);
        s.replace(c.from, c.to);
        EXPECT_STREQ(s.get(), c.expected) << c.text << " " << c.from;
    }
    t_string s("abc");
    s.replace(static_cast<const char*>(nullptr), "x");
    EXPECT_STREQ(s.get(), "abc");
    EXPECT_STREQ(s.replace('b', 'B').get(), "aBc");
}

TEST(TString, WhitespaceAndCharacterEditors) {
    t_string s(" \t\r\n\fab c \n");
    EXPECT_STREQ(s.trimHeadWs().get(), "ab c \n");
    EXPECT_STREQ(s.trimTailWs().get(), "ab c");
    t_string v("\vx\v");
    EXPECT_STREQ(v.trimHeadWs().trimTailWs().get(), "\vx\v"); // vertical tab is no whitespace
    t_string w(" \t\r\n\f");
    EXPECT_TRUE(w.isWhite());
    EXPECT_STREQ(w.trimHeadWs().get(), "");
    EXPECT_FALSE(t_string(" \v ").isWhite());

    // Replacement works byte by byte, so a character encoded in two bytes becomes two question
    // marks.
    EXPECT_STREQ(t_string("a\xe9\x80z").replaceNonAscii('?').get(), "a??z");
    EXPECT_STREQ(t_string("a b\tc\vd").replaceWs('_').get(), "a_b_c\vd");
    EXPECT_STREQ(t_string("abz\xe9_AZ").toUpper().get(), "ABZ\xe9_AZ");
    EXPECT_STREQ(t_string("abcd").cutOff(2).get(), "cd");
    // Cutting exactly the whole length empties the text, while one more than the length leaves it
    // untouched.
    EXPECT_STREQ(t_string("abcd").cutOff(4).get(), "");
    EXPECT_STREQ(t_string("abcd").cutOff(5).get(), "abcd");
}

TEST(TString, PathOperations) {
    EXPECT_STREQ(t_string("a\\b/c").pathReplaceSlashes(':').get(), "a:b:c");

    // Only ".." between forward slashes, or at the start or end of the text, is collapsed; a
    // backslash merely bounds the name being removed, as in "a\b/../c". Collapsing repeats:
    // "x/a/b/../../c" loses "b", then "a", leaving "x/c". A ".." with no name before it is
    // dropped, and "..b" is an ordinary name.
    struct Case {
        const char* text;
        const char* expected;
    } collapse[] = {
        {"a/b/../c", "a/c"},   {"../c", "c"},      {"a/b/..", "a/"},         {"a\\..\\b", "a\\..\\b"},
        {"../../c", "c"},      {"a/../../c", "c"}, {"x/a/b/../../c", "x/c"}, {"a/..b/c", "a/..b/c"},
        {"a\\b/../c", "a\\c"}, {"..", ""},         {"a/..\\c", "a/..\\c"},
    };
    for (const Case& c : collapse)
        EXPECT_STREQ(t_string(c.text).pathRemoveRootDirFromFilename().get(), c.expected) << c.text;

    // A dot counts only behind the last slash, so "dir.v/file" reports its length, 10, as having
    // no extension. In "a/b.tar.gz" the last dot, at index 7, wins.
    struct Index {
        const char* text;
        size_t extension;
        size_t filename;
    } indexes[] = {
        {"dir.v/file", 10, 6}, {"a/b.tar.gz", 7, 2}, {".hidden", 0, 0}, {"c:\\x\\y.png", 6, 5},
        {"noext", 5, 0},       {"dir/", 4, 4},       {"", 0, 0},
    };
    for (const Index& c : indexes) {
        t_string s(c.text);
        EXPECT_EQ(s.pathFindExtension(), c.extension) << c.text;
        EXPECT_EQ(s.pathFindFilename(), c.filename) << c.text;
    }

    EXPECT_STREQ(t_string("dir").pathAddLastSlash('/').get(), "dir/");
    // A trailing backslash already counts as a slash, so nothing is added. The empty text below
    // also stays empty; a slash there would turn it into the root path.
    EXPECT_STREQ(t_string("dir\\").pathAddLastSlash('/').get(), "dir\\");
    EXPECT_STREQ(t_string("").pathAddLastSlash('/').get(), "");
}

// Stores each piece as a std::string, since the pointer is valid only during the call.
struct Collect : t_string_split_listner {
    std::vector<std::string> pieces;
    void split(const char* piece) override { pieces.push_back(piece); }
};

TEST(TString, Split) {
    using V = std::vector<std::string>;
    // A trailing separator yields a final empty piece, and an empty text yields one empty piece,
    // unlike a null text, which yields none. With separator 0, line ends pair up from the left:
    // "\r\n\r\n" is two ends with one empty line between, and "\n\n" is also two because equal
    // characters do not pair.
    struct Case {
        const char* text;
        char separator;
        V expected;
    } cases[] = {
        {"a,,b,", ',', {"a", "", "b", ""}},
        {"abc", ',', {"abc"}},
        {"", ',', {""}},
        {"", 0, {""}},
        {"x\r\ny", 0, {"x", "y"}},
        {"x\n\ry", 0, {"x", "y"}},
        {"x\n\ny", 0, {"x", "", "y"}},
        {"x\r\n\r\ny\n", 0, {"x", "", "y", ""}},
        {"x\ry", 0, {"x", "y"}},
    };
    for (const Case& c : cases) {
        t_string s(c.text);
        Collect out;
        s.split(c.separator, out);
        EXPECT_EQ(out.pieces, c.expected) << c.text;
        EXPECT_STREQ(s.get(), c.text); // the separators are put back
    }
    t_string null;
    Collect none;
    null.split(',', none);
    EXPECT_TRUE(none.pieces.empty());
}

TEST(TString, CompareAndHashes) {
    // Bytes compare as signed values: 0xE9 is -23 and sorts before "a", which is 97.
    EXPECT_LT(t_string("\xe9").compare(t_string("a")), 0);
    EXPECT_GT(t_string("b").compare(t_string("a")), 0);
    EXPECT_LT(t_string().compare(t_string("a")), 0);
    EXPECT_TRUE(t_string("abc") == "abc");
    EXPECT_TRUE(t_string("abc") != "abd");
    EXPECT_TRUE(t_string("abc") == t_string("abc"));

    EXPECT_EQ(t_string::hashPtr(nullptr), 0u);
    EXPECT_EQ(t_string::hashPtr(""), 0u);
    // Exact values are pinned, so a change to the algorithm shows up even if equal texts still
    // hash alike.
    EXPECT_EQ(t_string::hashPtr("abc"), 0x728f16eu);
    EXPECT_EQ(t_string::hashPtr("\xe9x"), 0xbe01u); // bytes taken as signed
    EXPECT_EQ(t_string::fingerPrint(""), 0xADEFEDBCu);
    EXPECT_EQ(t_string::fingerPrint("abc"), 0xe4f31eebu);
    EXPECT_EQ(t_string::fingerPrint("\xe9x"), 0x53209af6u);
}

TEST(StringId, InlineUpTo14Characters) {
    // Fourteen characters and their terminator fill bytes 0 to 14, leaving byte 15 for the form
    // flag. One more character forces the heap form.
    const char* name14 = "abcdefghijklmn";
    const char* name15 = "abcdefghijklmno";
    StringId a(name14);
    StringId b(name15);
    EXPECT_TRUE(a.isInline());
    EXPECT_FALSE(b.isInline());
    EXPECT_STREQ(a.get(), name14);
    EXPECT_STREQ(b.get(), name15);
    EXPECT_GE(a.get(), reinterpret_cast<const char*>(&a));
    EXPECT_LT(a.get(), reinterpret_cast<const char*>(&a) + 16);

    // The same text compares equal in either form.
    StringId a2;
    char heapish[] = "abcdefghijklmn";
    a2.assign(heapish);
    EXPECT_EQ(a.compare(a2), 0);
    EXPECT_GT(b.compare(a), 0);
    EXPECT_LT(a.compare(b), 0);

    StringId empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.get(), nullptr);
    // The two sides differ in form, a null heap pointer against an inline empty text, yet must
    // compare equal.
    EXPECT_EQ(empty.compare(StringId("")), 0);
    EXPECT_TRUE(StringId("").isEmpty());
    EXPECT_FALSE(a.isEmpty());

    b.assign(nullptr);
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(b.get(), nullptr);
}

TEST(StringId, CopyMoveAndReassign) {
    StringId longName("a rather long identifier");
    StringId copy(longName);
    EXPECT_NE(copy.get(), longName.get());
    EXPECT_EQ(copy.compare(longName), 0);

    StringId moved(std::move(copy));
    EXPECT_TRUE(copy.isEmpty());
    EXPECT_STREQ(moved.get(), "a rather long identifier");

    // Assigning a text that lies inside the id itself.
    moved.assign(moved.get() + 9);
    EXPECT_STREQ(moved.get(), "long identifier");
    moved.assign(moved.get() + 5);
    EXPECT_STREQ(moved.get(), "identifier");
    EXPECT_TRUE(moved.isInline());
    moved.assign(moved.get() + 2);
    EXPECT_STREQ(moved.get(), "entifier");
    moved = moved;
    EXPECT_STREQ(moved.get(), "entifier");

    StringId target("short");
    target = longName;
    EXPECT_STREQ(target.get(), "a rather long identifier");
    target = StringId("tiny");
    EXPECT_STREQ(target.get(), "tiny");
    // The destructor calls free() again at the end of the test, so this call must also reset the
    // id to empty, not just release its memory.
    target.free();
    EXPECT_TRUE(target.isEmpty());
}

} // namespace
