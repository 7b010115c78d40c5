/*
 * Checks how a scope chain resolves, defines, lists and frees symbols. Each test builds its own
 * stack, fills the external slots or pushes guarded scopes, and then reads numbers back through
 * the chain to see which table answered. Cores given a shared counter show when a replaced or
 * abandoned symbol is destroyed. The tables are declared by the tests themselves, apart from one
 * handed to a guard and one the stack makes for itself.
 */
#include "script/symbols_stack.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/text_stream.h"
#include "script/parser.h"
#include "script/script_test_support.h"
#include "script/value_symbols.h"

namespace {

double numberOf(ScriptSymbol* s) {
    // A missing symbol and a core that gives no number both yield -1, so the tests define only
    // positive values.
    double d = -1;
    if (!s || !s->core->get(d)) return -1;
    return d;
}

TEST(SymbolsStack, ExternalSlotCount) {
    SymbolsStack stack;
    SymbolHolder t1(SymbolBaseHolder::kindGroup), t2(SymbolBaseHolder::kindGlobals);
    EXPECT_EQ(stack.set_external(2, &t2), 3);
    // Slot 2 was the only one filled, so the count drops from 3 straight to 0; below, with slot 1
    // filled too, the same call leaves 2.
    EXPECT_EQ(stack.set_external(2, nullptr), 0);
    EXPECT_EQ(stack.set_external(1, &t1), 2);
    EXPECT_EQ(stack.set_external(2, &t2), 3);
    EXPECT_EQ(stack.set_external(2, nullptr), 2);
    EXPECT_EQ(stack.set_external(16, &t2), 2); // outside the slots: nothing changes
    EXPECT_EQ(stack.set_external(-1, &t2), 2);
    EXPECT_EQ(stack.get_external(1), &t1);
}

TEST(SymbolsStack, ResolvesInnermostFirstThenGroupThenGlobals) {
    SymbolsStack stack;
    SymbolHolder group(SymbolBaseHolder::kindGroup), globals(SymbolBaseHolder::kindGlobals);
    stack.set_external(1, &group);
    stack.set_external(2, &globals);
    stack.setDefaultSlot(2);

    // Without a scope, definitions land in the default table.
    stack.replace("a", new ScriptSymbol(new sl_double(2)));
    stack.replace("b", new ScriptSymbol(new sl_double(2)));
    EXPECT_NE(globals.find("a"), nullptr);
    group.replace("a", new ScriptSymbol(new sl_double(1)));
    EXPECT_EQ(numberOf(stack.find("a")), 1); // the group's table comes first
    EXPECT_EQ(numberOf(stack.find("b")), 2);
    EXPECT_EQ(stack.find("A"), nullptr);
    EXPECT_EQ(stack.find("missing"), nullptr);

    int deaths = 0;
    {
        // Declared before the guards, so the table is still alive when the outer guard pops it.
        SymbolHolder members(SymbolBaseHolder::kindMembers);
        members.replace("b", new ScriptSymbol(new sl_double(3)));
        symbol_stack_nested outer(&stack, &members, false);
        symbol_stack_nested inner(&stack, new SymbolHolder(SymbolBaseHolder::kindLocal), true);
        EXPECT_EQ(stack.getScopeCount(), 2);
        // The innermost table is still empty, so the search moves out to the members and finds 3
        // before it can reach the 2 among the globals.
        EXPECT_EQ(numberOf(stack.find("b")), 3);
        // Definitions go to the innermost scope and hide outer names.
        stack.replace("a", new ScriptSymbol(new MortalCore(4, &deaths)));
        stack.replace("local", new ScriptSymbol(new MortalCore(5, &deaths)));
        EXPECT_EQ(numberOf(stack.find("a")), 4);
        EXPECT_EQ(inner.table()->find("local")->owner, inner.table());

        CollectStream s;
        stack.display(s);
        // Names are padded to 32 columns: "a" takes 31 spaces and "local" 27. Scopes come
        // innermost first, followed by the external slots in rising order.
        const std::string expected =
            std::string("     level=1\n") + "      a" + std::string(31, ' ') + " : double uc:1\n" +
            "      local" + std::string(27, ' ') + " : double uc:1\n" + "     level=0\n" + "      b" +
            std::string(31, ' ') + " : double uc:1\n" + "     basei=1\n" + "      a" + std::string(31, ' ') +
            " : double uc:1\n" + "     basei=2\n" + "      a" + std::string(31, ' ') + " : double uc:1\n" +
            "      b" + std::string(31, ' ') + " : double uc:1\n";
        EXPECT_EQ(s.text, expected);
    }
    // The owned local table went with its guard, and its symbols with it.
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(stack.getScopeCount(), 0);
    // With both scopes popped, the global 2 is visible again.
    EXPECT_EQ(numberOf(stack.find("b")), 2);
    EXPECT_EQ(stack.find("local"), nullptr);

    // Empty external tables are not listed.
    SymbolHolder empty(SymbolBaseHolder::kindGroup);
    stack.set_external(1, &empty);
    CollectStream s;
    stack.display(s);
    EXPECT_EQ(s.text.find("basei=1"), std::string::npos);
    EXPECT_NE(s.text.find("basei=2"), std::string::npos);
}

TEST(SymbolsStack, DeclarationReadsTheEarlierDefinitionBeforeReplacingIt) {
    SymbolsStack stack;
    SymbolHolder globals(SymbolBaseHolder::kindGlobals);
    stack.set_external(2, &globals);
    stack.setDefaultSlot(2);
    ParseError error;
    Parser parser(&error, &stack);

    int deaths = 0;
    stack.replace("x", new ScriptSymbol(new MortalCore(1, &deaths)));
    // The new core takes its initial value first, then is defined.
    sl_double* second = new sl_double;
    ScriptSymbol* symbol = new ScriptSymbol(second);
    const char* text = "x + 1";
    // The initial value must be computed while the old x is still defined: it reads 1, adds 1 and
    // stores 2 in the new core. Replacing first would delete the symbol the expression needs.
    ASSERT_TRUE(second->copy(parser, *parser.parseDt(&text, false)));
    parser.clearStack();
    EXPECT_EQ(stack.replace("x", symbol), symbol);
    // The old symbol dies in the replacement, not during the evaluation.
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(numberOf(stack.find("x")), 2);
}

TEST(SymbolsStack, DefinitionsWithoutATableAreKept) {
    int deaths = 0;
    {
        SymbolsStack stack;
        stack.replace("lost", new ScriptSymbol(new MortalCore(8, &deaths)));
        EXPECT_EQ(numberOf(stack.find("lost")), 8);
        CollectStream s;
        stack.display(s);
        EXPECT_NE(s.text.find("     basei=0\n      lost"), std::string::npos);
        // A null name defines nothing, yet the symbol handed over is still deleted, which accounts
        // for the first death.
        EXPECT_EQ(stack.replace(nullptr, new ScriptSymbol(new MortalCore(9, &deaths))), nullptr);
        EXPECT_EQ(deaths, 1);
    }
    // The second death is the symbol in the stack's own table, freed by the stack's destructor.
    EXPECT_EQ(deaths, 2);
}

} // namespace
