#include "script/symbol_table.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A symbol that shares a counted payload with its copies and reports its
// deletion, so the tests see what a table frees and when.
struct Payload {
    int uses = 0;
    int* freed = nullptr;
};

class TestSymbol : public SymbolBase {
public:
    explicit TestSymbol(Payload* p) : payload(p) { ++payload->uses; }
    TestSymbol(const TestSymbol& o) : SymbolBase(o.owner, o.name.get()), payload(o.payload) {
        ++payload->uses;
    }
    ~TestSymbol() override {
        if (--payload->uses == 0 && payload->freed) ++*payload->freed;
    }
    Payload* payload;
};

typedef SymbolHolderCastFilter<TestSymbol> TestTable;

std::vector<std::string> listed(const SymbolBaseHolder& t) {
    std::vector<std::string> names;
    for (auto* n = t.ordered().head(); n; n = n->next)
        names.push_back(n->item->getName());
    return names;
}

std::vector<std::string> sorted(SymbolBaseHolder& t) {
    std::vector<std::string> names;
    auto* bucket = t.hash().getBucket(0);
    for (unsigned long i = 0; bucket && i < bucket->getCount(); ++i)
        names.push_back((*bucket)[i]->getName());
    return names;
}

TEST(SymbolTable, FindsReplacesAndDeletes) {
    int freed = 0;
    Payload pa{0, &freed}, pb{0, &freed}, pc{0, &freed};
    TestTable t(SymbolBaseHolder::kindGlobals);
    EXPECT_EQ(t.find("x"), nullptr);
    EXPECT_EQ(t.findi("x"), -1);
    EXPECT_EQ(t.replace("x", nullptr), nullptr);

    auto* b = new TestSymbol(&pb);
    auto* a = new TestSymbol(&pa);
    EXPECT_EQ(t.replace("beta", b), b);
    EXPECT_EQ(t.replace("alpha", a), a);
    EXPECT_EQ(b->owner, &t);
    EXPECT_EQ(t.find("alpha"), a);
    EXPECT_EQ(t.findi("alpha"), 0);
    EXPECT_EQ(t.findi("beta"), 1);
    EXPECT_EQ(t.find("Alpha"), nullptr); // case-sensitive

    // Replacing a present name deletes the old symbol; the new one takes the
    // old sorted place but goes last in the list.
    auto* c = new TestSymbol(&pc);
    EXPECT_EQ(t.replace("alpha", c), c);
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(pa.uses, 0);
    EXPECT_EQ(t.find("alpha"), c);
    EXPECT_EQ(listed(t), (std::vector<std::string>{"beta", "alpha"}));
    EXPECT_EQ(sorted(t), (std::vector<std::string>{"alpha", "beta"}));

    // Removal only: the result says whether something was removed.
    EXPECT_NE(t.replace("beta", nullptr), nullptr);
    EXPECT_EQ(t.replace("beta", nullptr), nullptr);
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(t.size(), 1u);

    // Replacing a symbol by itself keeps it.
    EXPECT_EQ(t.replace("alpha", c), c);
    EXPECT_EQ(t.find("alpha"), c);
    EXPECT_EQ(pc.uses, 1);
}

TEST(SymbolTable, EqualNamesAreKeptAndDeletedExactly) {
    Payload p1, p2, p3;
    TestTable t(SymbolBaseHolder::kindLocal);
    TestSymbol* s[3] = {new TestSymbol(&p1), new TestSymbol(&p2), new TestSymbol(&p3)};
    for (TestSymbol* x : s) {
        x->name.copyName("same");
        t.add(x);
    }
    auto* z = new TestSymbol(&p1);
    z->name.copyName("zz");
    t.add(z);
    EXPECT_EQ(t.size(), 4u);
    EXPECT_NE(t.find("same"), nullptr);
    t.del(s[1]);
    EXPECT_EQ(p2.uses, 0);
    EXPECT_EQ(p1.uses, 2);
    EXPECT_EQ(p3.uses, 1);
    EXPECT_EQ(t.size(), 3u);
    t.del(s[2]);
    t.del(s[0]);
    EXPECT_EQ(t.find("same"), nullptr);
    EXPECT_EQ(listed(t), (std::vector<std::string>{"zz"}));
}

// A name looked up, then indexed again under a new symbol, removed or the table emptied: the next
// lookup answers from the table as it is now.
TEST(SymbolTable, LookupsFollowEveryChangeOfTheIndex) {
    Payload p;
    TestTable t(SymbolBaseHolder::kindLocal);
    auto named = [&p](const char* name) {
        auto* s = new TestSymbol(&p);
        s->name.copyName(name);
        return s;
    };
    TestSymbol* older = named("same");
    t.add(older);
    EXPECT_EQ(t.find("same"), older);
    // An equal name goes before the ones indexed already: it is the one found.
    TestSymbol* newer = named("same");
    t.add(newer);
    EXPECT_EQ(t.find("same"), newer);
    t.del(newer);
    EXPECT_EQ(t.find("same"), older);
    TestSymbol* outside = named("same");
    t.add_external(outside);
    EXPECT_EQ(t.find("same"), outside);
    t.del(older);
    EXPECT_EQ(t.find("same"), outside);
    // The replacement deletes the symbol found under the name.
    TestSymbol* replaced = new TestSymbol(&p);
    EXPECT_EQ(t.replace("same", replaced), replaced);
    EXPECT_EQ(t.find("same"), replaced);
    EXPECT_EQ(t.replace("same", nullptr), SymbolBaseHolder::removedMarker());
    EXPECT_EQ(t.find("same"), nullptr);
    TestSymbol* again = new TestSymbol(&p);
    t.replace("same", again);
    EXPECT_EQ(t.find("same"), again);
    t.clear();
    EXPECT_EQ(t.find("same"), nullptr);
}

// A table that does not change is searched from several threads at once (its lookups remember
// what they found): every thread finds every name, and nothing else.
TEST(SymbolTable, UnchangingTableSearchedFromThreads) {
    Payload p;
    TestTable t(SymbolBaseHolder::kindGlobals);
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i)
        names.push_back("n" + std::to_string(i * 7));
    std::vector<SymbolBase*> symbols;
    for (const std::string& n : names)
        symbols.push_back(t.replace(n.c_str(), new TestSymbol(&p)));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            for (int round = 0; round < 2000; ++round) {
                const size_t i = static_cast<size_t>(round * 13 + k * 5) % names.size();
                if (t.find(names[i].c_str()) != symbols[i]) ++wrong;
                if (t.find("absent") != nullptr) ++wrong;
            }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(SymbolTable, CopyOrdersByNameAndSharesPayloads) {
    Payload pa, pb, pc, px;
    auto* ext = new TestSymbol(&px);
    {
        TestTable copyOf(SymbolBaseHolder::kindMembers);
        {
            TestTable t(SymbolBaseHolder::kindMembers);
            t.replace("a", new TestSymbol(&pa));
            t.replace("c", new TestSymbol(&pc));
            t.replace("b", new TestSymbol(&pb));
            ext->name.copyName("ext");
            t.add_external(ext);
            EXPECT_EQ(t.find("ext"), ext);
            EXPECT_EQ(ext->owner, nullptr);

            copyOf.replace("old", new TestSymbol(&pa));
            copyOf.copy(t);
            EXPECT_EQ(listed(copyOf), (std::vector<std::string>{"a", "b", "c", "ext"}));
            EXPECT_EQ(pa.uses, 2);
            EXPECT_EQ(px.uses, 2);
            EXPECT_EQ(copyOf.find("old"), nullptr);
            EXPECT_NE(copyOf.find("b"), t.find("b"));
            EXPECT_EQ(copyOf.find("b")->owner, &copyOf);
        }
        // The original table freed its own symbols, not the external one.
        EXPECT_EQ(pa.uses, 1);
        EXPECT_EQ(px.uses, 2);
        EXPECT_EQ(copyOf.find("c")->getName(), std::string("c"));
        copyOf.clear();
        EXPECT_TRUE(copyOf.isEmpty());
        EXPECT_EQ(pc.uses, 0);
        copyOf.replace("again", new TestSymbol(&pc));
        EXPECT_EQ(copyOf.findi("again"), 0);
    }
    EXPECT_EQ(pc.uses, 0);
    EXPECT_EQ(px.uses, 1);
    delete ext;
}

TEST(SymbolTable, NamesAreCutAt127Characters) {
    Payload p;
    TestTable t(SymbolBaseHolder::kindGlobals);
    std::string longName(200, 'n');
    t.replace(longName.c_str(), new TestSymbol(&p));
    EXPECT_EQ(std::string(t.find(longName.c_str())->getName()).size(), 127u);
    EXPECT_EQ(t.find(std::string(127, 'n').c_str()), t.find(longName.c_str()));
}

// find skips a table by a one-word filter of the names it indexed and searches the one bucket in
// place: it must answer as a search of the listed names does, after removals, a copy, a clear,
// for names cut at 127 characters and with several buckets.
TEST(SymbolTable, FindAgreesWithTheListedNames) {
    Payload p;
    TestTable t(SymbolBaseHolder::kindGlobals);
    std::vector<std::string> probes;
    unsigned seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    const char letters[] = "abxyz_09";
    for (int i = 0; i < 400; ++i) {
        std::string name(1 + next() % 4, 'a');
        for (char& c : name)
            c = letters[next() % 8];
        if (i % 50 == 0) name = std::string(120 + next() % 20, 'q') + name; // around the cut
        probes.push_back(name);
        if (i % 2 == 0) t.replace(name.c_str(), new TestSymbol(&p));
    }
    probes.push_back("");
    auto check = [&probes](const TestTable& table, const char* when) {
        for (const std::string& probe : probes) {
            const std::string key = probe.substr(0, 127);
            SymbolBase* expected = nullptr;
            for (auto* n = table.ordered().head(); n; n = n->next)
                if (key == n->item->getName()) expected = n->item;
            EXPECT_EQ(table.find(probe.c_str()), expected) << when << ": " << probe;
            EXPECT_EQ(table.find(probe.c_str(), SymbolBaseHolder::nameBit(probe.c_str())), expected) << probe;
        }
    };
    check(t, "filled");
    for (int i = 0; i < 30; ++i)
        t.replace(probes[static_cast<size_t>(next()) % probes.size()].c_str(), nullptr);
    check(t, "after removals");
    TestTable copied(SymbolBaseHolder::kindGlobals);
    copied.copy(t);
    check(copied, "copy");
    t.hash().resize(7);
    check(t, "seven buckets");
    copied.clear();
    check(copied, "cleared");
    EXPECT_EQ(copied.find(probes[0].c_str()), nullptr);
}

TEST(SymbolTable, PlainBaseTableFreesItsSymbols) {
    SymbolBaseHolder t(SymbolBaseHolder::kindGroup);
    t.replace("one", new SymbolBase);
    t.replace("two", new SymbolBase);
    SymbolBaseHolder c(SymbolBaseHolder::kindGroup);
    c.copy(t);
    EXPECT_EQ(c.size(), 2u);
    EXPECT_EQ(c.scopeKind(), 2);
    t.hash().resize(1); // a one-bucket table stays as it is
    EXPECT_EQ(t.findi("two"), 1);
}

} // namespace
