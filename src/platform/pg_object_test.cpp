/*
 * Checks when use-counted objects die and how the toolkit's string copies, appends, compares and
 * assigns. A death is seen from outside, through a counter raised by a destructor, because the
 * object cannot be asked once it is gone. The string tests also pin down where a null text and an
 * empty one count as equal.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/pg_object.h"
#include "platform/pg_string.h"

namespace {

struct Counted : PGObject {
    // The counter belongs to the test and must outlive the object, whose destructor writes to it.
    explicit Counted(int* deaths) : deaths_(deaths) {}
    ~Counted() override { ++*deaths_; }
    int* deaths_;
};

TEST(PGObjectTest, UseCountDestroysOnExactlyZero) {
    int deaths = 0;
    Counted* never = new Counted(&deaths);
    never->decreaseUseCount(); // released without being taken: -1, alive
    EXPECT_EQ(never->useCount(), -1);
    EXPECT_EQ(deaths, 0);
    // At -1 a further drop only leads away from zero, so the creator has to delete the object.
    delete never;
    deaths = 0;

    Counted* o = new Counted(&deaths);
    o->increaseUseCount();
    o->increaseUseCount();
    o->decreaseUseCount();
    EXPECT_EQ(deaths, 0);
    o->decreaseUseCount();
    EXPECT_EQ(deaths, 1);
}

TEST(PGObjectTest, StackObjectSurvivesDrops) {
    int deaths = 0;
    Counted o(&deaths);
    o.setStackUseCount();
    EXPECT_EQ(static_cast<uint64_t>(o.useCount()), 0xC000000000000000ull);
    o.increaseUseCount();
    // One take and two drops end one below the start, still far from the zero that would delete a
    // stack object.
    o.decreaseUseCount();
    o.decreaseUseCount();
    EXPECT_EQ(deaths, 0);
}

TEST(PGObjectTest, HandlesTakeAndDropUses) {
    int deaths = 0;
    {
        PGHandle<Counted> empty(nullptr);
        EXPECT_EQ(empty.get(), nullptr);
    }
    Counted* o = new Counted(&deaths);
    {
        PGHandle<Counted> h(o);
        EXPECT_EQ(o->useCount(), 1);
        h.set(o); // storing the same object again is harmless
        EXPECT_EQ(o->useCount(), 1);
        pgHandle<Counted> a(o);
        pgHandle<Counted> b;
        // h, a and now b hold one use each, which makes 3.
        b = a;
        EXPECT_EQ(o->useCount(), 3);
        // The new use is taken before the old one is dropped, so the count goes 3, 4, 3.
        a = b; // self-like assignment keeps the object
        EXPECT_EQ(o->useCount(), 3);
    }
    // Leaving the block destroys b, a and h, taking the count from 3 to 0 with a single death.
    EXPECT_EQ(deaths, 1);
}

TEST(PgStringTest, CopyToBoundsTheBuffer) {
    pgString s("abcdef");
    char buf[8];
    memset(buf, 'x', sizeof buf);
    // Size 4 leaves room for three characters and the terminator.
    s.copyTo(buf, 4);
    EXPECT_STREQ(buf, "abc");
    memset(buf, 'x', sizeof buf);
    s.copyTo(buf, 0);
    EXPECT_EQ(buf[0], 'x');
    pgString empty;
    empty.copyTo(buf, 1);
    EXPECT_EQ(buf[0], 0);
    s.copyTo(buf, sizeof buf);
    EXPECT_STREQ(buf, "abcdef");
}

TEST(PgStringTest, AppendingAndConcatenation) {
    pgString a("a");
    pgString b = a + 5;
    EXPECT_STREQ(a.c_str(), "a");
    EXPECT_STREQ(b.c_str(), "a5");
    EXPECT_STREQ((a + 2.5).c_str(), "a2.5");
    EXPECT_STREQ((a + 0.25f).c_str(), "a0.25");
    EXPECT_STREQ((a + 7ul).c_str(), "a7");
    // Pointers are appended as upper-case hexadecimal without a prefix.
    EXPECT_STREQ((a + reinterpret_cast<void*>(0xBEEF)).c_str(), "aBEEF");
    EXPECT_STREQ((a + static_cast<const char*>(nullptr)).c_str(), "a");

    pgString c;
    c += "x";
    c += -3;
    c += 1.5f;
    c += 0.125;
    c += 10ul;
    c += static_cast<void*>(nullptr);
    // The pieces are "x", "-3", "1.5", "0.125", "10" and "0" for the null pointer: 1 + 2 + 3 + 5 +
    // 2 + 1 = 14 characters.
    EXPECT_STREQ(c.c_str(), "x-31.50.125100");
    EXPECT_EQ(c.length(), 14u);
}

TEST(PgStringTest, AssignmentFromItselfAndItsOwnText) {
    pgString s("hello world");
    s = s;
    EXPECT_STREQ(s.c_str(), "hello world");
    // The source points into the text being replaced, six characters in.
    s = s.get() + 6;
    EXPECT_STREQ(s.c_str(), "world");
    s = static_cast<const char*>(nullptr);
    EXPECT_EQ(s.get(), nullptr);
    EXPECT_EQ(s.length(), 0u);
}

TEST(PgStringTest, WhiteSpaceAndComparison) {
    pgString s(" \t\r\n\f");
    EXPECT_TRUE(s.isAllWhiteSpace());
    EXPECT_TRUE(pgString().isAllWhiteSpace());
    // Vertical tab does not count as white space here, unlike in the C library's isspace.
    EXPECT_FALSE(pgString("\v").isAllWhiteSpace());
    pgString t("  in  side \n");
    t.trimWhiteSpace();
    EXPECT_STREQ(t.c_str(), "in  side");
    EXPECT_TRUE(t == "in  side");
    EXPECT_TRUE(t != "in side");
    EXPECT_TRUE(pgString() == "");
    EXPECT_TRUE(pgString("") == pgString());
    t.setNull();
    EXPECT_EQ(t.get(), nullptr);
    char* p = t.alloc(3);
    // Only the three characters are written; the terminator comes from alloc.
    memcpy(p, "xyz", 3);
    EXPECT_STREQ(t.c_str(), "xyz");
}

TEST(PgStringTest, UseCountedFormIsFilledThroughItsStringPart) {
    PGString* s = new PGString();
    s->increaseUseCount();
    pgString& part = *s;
    // Assigning through the base reference fills the same text that the counted object returns.
    part = "filled";
    EXPECT_STREQ(s->c_str(), "filled");
    s->decreaseUseCount();
}

} // namespace
