/*
 * Checks the value kinds on their own and then on the parser's value stack. The first tests cover
 * type codes, conversions, heap copies and array growth, while a core that counts its deaths makes
 * the lifetime of symbol references visible. The stack tests push mixed values until the buffer
 * has moved several times and read them back from the top down. Each test makes its own Parser, so
 * no state passes from one to another.
 */
#include "script/datatype.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/text_stream.h"
#include "script/dt_geometry.h"
#include "script/parser.h"
#include "script/script_symbol.h"
#include "script/script_test_support.h"

namespace {

// A symbol core that reports its deletion through a counter owned by the test. Its value 42 and
// type 2 differ from what an empty reference returns, so an answer of 42 proves that dt_symbol
// forwarded the call.
class CountedCore : public ScriptSymbolCore {
public:
    explicit CountedCore(int* d) : deaths(d) {}
    ~CountedCore() override { ++*deaths; }
    using datatype::get;
    bool get(double& out) const override {
        out = 42;
        return true;
    }
    int getType() const override { return 2; }
    int dtSymbolType() const override { return 2; }
    // Present because the base leaves it pure; copying a dt_symbol makes a new reference to the
    // same core and does not come here.
    datatype* allocCopy(DtAllocator*) const override { return nullptr; }
    int* deaths;
};

std::string textOf(Parser& p, datatype const& v) {
    t_string s;
    // The marker keeps a refused conversion apart from an empty text.
    if (!v.get(p, s)) return "<none>";
    return s.c_str();
}

TEST(Datatype, KindsNamesAndDefaults) {
    Parser p;
    dt_void v;
    dt_double d(1.5);
    DtString s("abc");
    DtArray a;
    DtVector vec(2.0);
    DtAxes axes;
    DtCoordSys cs;
    // Ordered by type code, so the index doubles as the expected getType.
    const datatype* all[] = {&v, &s, &d, &vec, &axes, &cs, &a};
    const char* names[] = {"{unknown}", "string", "double", "vector", "axes", "coordSys", "array"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(all[i]->getType(), i);
        EXPECT_STREQ(all[i]->getTypeName(), names[i]);
        // DtArray overrides getType but not dtType, which therefore stays at the base value 0.
        EXPECT_EQ(all[i]->dtType(), i == 6 ? 0 : i);
        EXPECT_TRUE(all[i]->constant());
        EXPECT_EQ(all[i]->symbolcore(), nullptr);
    }
    // Index 34 is the last of the 35 names; together with one from the middle it reveals an entry
    // added or lost before them.
    EXPECT_STREQ(__prototyperNames[34], "{anim vectors}");
    EXPECT_STREQ(__prototyperNames[26], "shapeSelection");

    // Failed conversions give the empty result.
    double n = 7;
    // The variables in this part start with other contents, so the checks show that a failed
    // conversion resets its output.
    EXPECT_FALSE(v.get(n));
    EXPECT_EQ(n, 0);
    Vorn::Vector vv(1, 2, 3);
    EXPECT_FALSE(s.get(vv));
    EXPECT_EQ(vv.len, 0);
    Vorn::Axes ax;
    EXPECT_FALSE(d.get(ax));
    EXPECT_EQ(ax.count, -1);
    Vorn::CoordSys c;
    EXPECT_FALSE(d.get(c));
    EXPECT_EQ(c.axes.count, -1);
    const char* chars = "x";
    EXPECT_FALSE(d.get(chars));
    EXPECT_EQ(chars, nullptr);
    t_string t("x");
    EXPECT_FALSE(a.get(p, t));
    EXPECT_TRUE(t.isEmpty());
    // A kind with no member table answers -1, where 0 would mean an unknown name.
    EXPECT_EQ(v.member(p, "x"), -1);
    EXPECT_FALSE(v.clear());
}

TEST(Datatype, Conversions) {
    Parser p;
    dt_double d(3);
    Vorn::Vector vec;
    ASSERT_TRUE(d.get(vec));
    EXPECT_EQ(vec.len, 1);
    EXPECT_EQ(vec.v[0], 3);
    EXPECT_EQ(textOf(p, dt_double(1.5)), "1.5");
    EXPECT_EQ(textOf(p, dt_double(2)), "2");
    // Text keeps at most five decimals, and the lines above show that no trailing zeros are added.
    EXPECT_EQ(textOf(p, dt_double(1.0 / 3)), "0.33333");
    EXPECT_EQ(textOf(p, dt_void()), "<void>");
    EXPECT_TRUE(d.clear());
    EXPECT_EQ(d.value, 0);

    DtVector v3(Vorn::Vector(1, 2, 3));
    Vorn::CoordSys cs;
    // Three components serve as the position of a coordinate system; the single number further
    // down is refused.
    ASSERT_TRUE(v3.get(cs));
    EXPECT_EQ(cs.position[2], 3);
    EXPECT_TRUE(cs.isEyeAxes());
    EXPECT_FALSE(DtVector(2).get(cs));

    DtAxes axes(Vorn::Vector(0, 1, 0), Vorn::Vector(1, 0, 0), Vorn::Vector(0, 0, 1));
    ASSERT_TRUE(axes.get(cs));
    EXPECT_TRUE(cs.isCenteredAtZero());
    EXPECT_EQ(cs.axes.count, 3);
    // The first axis given is (0, 1, 0), so row 0 holds its 1 at index 1.
    EXPECT_EQ(cs.axes.m[0][1], 1);

    // DtData copy takes the converted value.
    dt_double target;
    EXPECT_TRUE(target.copy(p, dt_double(4)));
    EXPECT_EQ(target.value, 4);
    // A string is not parsed as a number, and the refused copy must leave the 4 from before.
    EXPECT_FALSE(target.copy(p, DtString("4")));
    EXPECT_EQ(target.value, 4);
    DtVector vt;
    // The source does the converting: a number offers itself as a vector of length 1.
    EXPECT_TRUE(vt.copy(p, dt_double(5)));
    EXPECT_EQ(vt.value.len, 1);
}

TEST(Datatype, HeapCopiesAreIndependent) {
    // The loop deletes each original itself, while the unique_ptr takes care of the copy.
    const datatype* values[] = {new dt_void,          new dt_double(2.5),
                                new DtString("heap"), new DtVector(Vorn::Vector(1, 2, 3)),
                                new DtAxes,           new DtCoordSys};
    Parser p;
    for (const datatype* v : values) {
        std::unique_ptr<datatype> copy(v->allocCopy(nullptr));
        EXPECT_EQ(copy->getType(), v->getType());
        EXPECT_EQ(textOf(p, *copy), textOf(p, *v));
        delete v;
    }
    DtString owned("abc");
    std::unique_ptr<datatype> c(owned.allocCopy(nullptr));
    // Destroying the original first shows that the copy has a text of its own.
    owned.destroy();
    EXPECT_STREQ(owned.text(), "");
    EXPECT_EQ(textOf(p, *c), "abc");
    t_string shared("kept");
    {
        // The view must not delete the text when its scope ends, because the text is a local
        // variable of the test.
        DtString view(&shared);
        EXPECT_STREQ(view.text(), "kept");
    }
    EXPECT_STREQ(shared.c_str(), "kept");
}

TEST(Datatype, InfoLine) {
    Parser p;
    CollectStream out;
    EXPECT_EQ(dt_void().info(p, out, 0, 0), 0);
    EXPECT_EQ(out.text, "--- {unknown} value=<void>\n");
    out.text.clear();
    DtArray().info(p, out, 0, 0);
    // With no text form there is neither a value part nor a line end.
    EXPECT_EQ(out.text, "--- array");
}

TEST(DtArray, GrowthCopyAndFree) {
    DtArray a;
    // Capacity after each append: a full array goes from c to 2c + 1, so the second append gives 3
    // and the eighth gives 15.
    const size_t caps[] = {1, 3, 3, 7, 7, 7, 7, 15};
    for (int i = 0; i < 8; ++i) {
        a.append(new dt_double(i));
        EXPECT_EQ(a.capacity(), caps[i]);
    }
    // A null element is allowed and counted; it becomes index 8, and the nested array below
    // becomes index 9.
    a.append(nullptr);
    DtArray inner;
    inner.append(new DtString("in"));
    a.append(inner.allocCopy(nullptr));

    DtArray b;
    // An element already present shows that copy replaces the old contents and does not append.
    b.append(new dt_double(99));
    b.copy(a);
    EXPECT_EQ(b.size(), 10u);
    // Ten elements need the step 15, reached through 1, 3 and 7.
    EXPECT_EQ(b.capacity(), 15u);
    EXPECT_EQ(b.at(8), nullptr);
    EXPECT_NE(b.at(3), a.at(3));
    double d = 0;
    ASSERT_TRUE(b.at(3)->get(d));
    EXPECT_EQ(d, 3);
    ASSERT_EQ(b.at(9)->getType(), 6);

    DtArray small;
    small.append(new dt_double(1));
    small.append(new dt_double(2));
    DtArray c;
    c.copy(small);
    EXPECT_EQ(c.capacity(), 3u);

    Parser p;
    EXPECT_FALSE(a.copy(p, small)); // bare arrays cannot be assigned
    EXPECT_TRUE(a.clear());
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.capacity(), 0u);
    EXPECT_EQ(a.member(p, "size"), 1);
    // Member names are case-sensitive, and a miss in an existing table gives 0.
    EXPECT_EQ(a.member(p, "Size"), 0);
}

TEST(DtSymbol, CountsUsesOfTheCore) {
    int deaths = 0;
    auto* core = new CountedCore(&deaths);
    core->addUse(); // an owner
    {
        dt_symbol ref(core);
        // One use belongs to the owner above and one to the reference.
        EXPECT_EQ(core->useCount, 2u);
        EXPECT_EQ(ref.symbolcore(), core);
        EXPECT_EQ(ref.dtType(), 7);
        EXPECT_EQ(ref.dtSymbolType(), 2);
        EXPECT_STREQ(ref.getTypeName(), "double");
        double d = 0;
        EXPECT_TRUE(ref.get(d));
        EXPECT_EQ(d, 42);
        // The copy shares the core and adds a third use; it goes together with ref at the end of
        // the block, leaving the owner's.
        std::unique_ptr<datatype> copy(ref.allocCopy(nullptr));
        EXPECT_EQ(core->useCount, 3u);
    }
    EXPECT_EQ(core->useCount, 1u);
    Parser p;
    // Each push takes a use of its own, and each removal gives one back.
    p.putSymbol(core);
    p.putSymbol(core);
    EXPECT_EQ(core->useCount, 3u);
    p.get(1);
    EXPECT_EQ(core->useCount, 2u);
    core->dropUse(); // the owner lets go: the stack holds the last use
    EXPECT_EQ(deaths, 0);
    p.get(1);
    EXPECT_EQ(deaths, 1);

    // Without a core the base behaviour applies: the conversion fails and the type is 0.
    dt_symbol empty(nullptr);
    double d = 5;
    EXPECT_FALSE(empty.get(d));
    EXPECT_EQ(empty.getType(), 0);
}

TEST(ValueStack, GrowsAndRelocatesValues) {
    Parser p;
    int deaths = 0;
    auto* core = new CountedCore(&deaths);
    core->addUse();
    std::string longText(300, 'x');
    const int n = 200;
    size_t lastCapacity = 0;
    unsigned refs = 0;
    for (int i = 0; i < n; ++i) {
        // Six kinds of entry take turns, so values of different sizes lie next to one another; the
        // last kind puts a control element on top of a void.
        switch (i % 6) {
        case 0:
            p.put(static_cast<double>(i));
            break;
        case 1:
            // Every second string is over 300 characters long, so the buffer also has to grow by
            // large amounts.
            p.put((std::to_string(i) + (i % 12 == 1 ? longText : "")).c_str());
            break;
        case 2:
            p.putValue(DtVector(Vorn::Vector(i, i, i)));
            break;
        case 3:
            p.putSymbol(core);
            ++refs;
            break;
        case 4:
            p.putValue(DtCoordSys());
            break;
        default:
            p.putVoid();
            p.putControl(i);
            break;
        }
        // One push may take several steps at once. Each step doubles c + 1, so the new value plus
        // one is a multiple of the old one plus one: from 3 to 15, 16 divides by 4.
        if (p.stack.capacity != lastCapacity) {
            // Capacity steps are 2c + 1.
            EXPECT_TRUE(lastCapacity == 0 || (p.stack.capacity + 1) % (lastCapacity + 1) == 0);
            lastCapacity = p.stack.capacity;
        }
        // The used length stays a multiple of 8 whatever the string lengths, so the next value
        // starts aligned.
        EXPECT_EQ(p.stack.used % 8, 0u);
    }
    // Moving the buffer must not count as copying: the uses are the owner's and one for each
    // pushed reference.
    EXPECT_EQ(core->useCount, 1u + refs);
    // Every value reads back after the buffer moved many times.
    for (int i = n - 1; i >= 0; --i) {
        if (i % 6 == 5) {
            // This kind left two elements: the control goes here, and the void under it at the end
            // of the loop body.
            EXPECT_EQ(p.peekNumber(0), i);
            p.get(1);
            EXPECT_EQ(p.peek(0)->getType(), 0);
        } else if (i % 6 == 0) {
            double d = -1;
            EXPECT_TRUE(p.peek(0)->get(d));
            EXPECT_EQ(d, i);
        } else if (i % 6 == 1) {
            t_string s;
            EXPECT_TRUE(p.peek(0)->get(p, s));
            EXPECT_EQ(std::string(s.c_str()), std::to_string(i) + (i % 12 == 1 ? longText : ""));
        } else if (i % 6 == 2) {
            Vorn::Vector v;
            EXPECT_TRUE(p.peek(0)->get(v));
            EXPECT_EQ(v.v[2], i);
        } else if (i % 6 == 3) {
            EXPECT_EQ(p.peek(0)->symbolcore(), core);
        } else {
            EXPECT_EQ(p.peek(0)->getType(), 5);
        }
        p.get(1);
    }
    EXPECT_EQ(p.depth(), 0u);
    EXPECT_EQ(p.stack.used, 0u);
    EXPECT_EQ(core->useCount, 1u);
    // Below the bottom: void and the constant element.
    EXPECT_EQ(p.peek(3)->getType(), 0);
    EXPECT_EQ(p.peekElement(0).kind, 42);
    EXPECT_EQ(p.peekNumber(0), 0);
    // Asking to remove more than there is must be harmless on an empty stack.
    p.get(5); // nothing to remove
    core->dropUse();
    EXPECT_EQ(deaths, 1);
}

TEST(ValueStack, RemovingControlsKeepsTheUsedLength) {
    Parser p;
    p.put(1.0);
    const size_t used = p.stack.used;
    p.putControl(3);
    p.putControl(4);
    p.get(2);
    EXPECT_EQ(p.stack.used, used);
    EXPECT_EQ(p.depth(), 1u);
    p.put("a");
    p.putControl(1);
    // One call removes a control and the string below it, and the used length must return to that
    // of the number alone.
    p.get(2);
    EXPECT_EQ(p.stack.used, used);
}

TEST(ValueStack, StringPushingItsOwnText) {
    // A string on the stack pushes a copy of itself while the buffer grows.
    Parser p;
    p.put("abcdefghijklmnopqrstuvwxyz");
    for (int i = 0; i < 6; ++i)
        p.peek(0)->put(&p);
    EXPECT_EQ(p.depth(), 7u);
    t_string s;
    p.peek(0)->get(p, s);
    EXPECT_STREQ(s.c_str(), "abcdefghijklmnopqrstuvwxyz");
    // A removed value pushing a copy of itself into the room it occupied.
    p.get(1);
    // Removal leaves the bytes in place, so the used length is now the offset where the removed
    // string begins. Its put then copies the text onto itself.
    datatype* removed = static_cast<datatype*>(p.stack.at(p.stack.used));
    removed->put(&p);
    p.peek(0)->get(p, s);
    EXPECT_STREQ(s.c_str(), "abcdefghijklmnopqrstuvwxyz");
}

} // namespace

namespace {

TEST(DtString, AssignmentWritesOnlyIntoHeapText) {
    Parser p;
    p.put(12.5);
    DtString heap("old");
    // The number on the stack is converted to text before it is stored.
    EXPECT_TRUE(heap.execute(p, pf_assign));
    EXPECT_STREQ(heap.text(), "12.5");
    EXPECT_EQ(p.depth(), 1u); // the right side stays as the statement's value
    // An inline string is no assignment target.
    p.put("inline");
    // The pointer is kept across the removal, which brings 12.5 back to the top as the right side;
    // the refusal is thus due to the target.
    datatype* target = p.peek(0);
    p.get(1);
    EXPECT_FALSE(target->execute(p, pf_assign));
    // Text operators on a heap string.
    p.clearStack();
    p.put("B");
    // The left operand need not be on the stack; only the right one is read from there.
    EXPECT_TRUE(DtString("a").execute(p, pf_less));
    double d = 0;
    ASSERT_TRUE(p.peek(0)->get(d));
    EXPECT_EQ(d, 0); // "a" sorts after "B" byte-wise
    p.clearStack();
    // Size takes no right operand, so it works on the stack just cleared.
    EXPECT_TRUE(DtString("four").execute(p, pf_size));
    ASSERT_TRUE(p.peek(0)->get(d));
    EXPECT_EQ(d, 4);
}

} // namespace
