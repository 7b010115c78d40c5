// The walk over a command's variants: which combinations of sub-keywords are visited, in what
// order, how arguments are closed and named, and how the fixed limits of the walk are kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text_stream.h"
#include "script/parse_prototyper.h"
#include "script/prototyper_base.h"
#include "script/object_group_handle.h"
#include "script/shader_node.h"
#include "script/shared_link.h"
#include "script/test_support/scripted_commands.h"

namespace {

// Records what the walk hands on, one text per event.
class Recorder : public ProtoCmdListner {
public:
    // Every event text begins with a word for its kind, here warn, so a test can pick out or count
    // one kind by its prefix.
    void displayWarning(const char* text) override { events.push_back(std::string("warn ") + text); }
    // A null name, which frames a walk over all commands, is written as a dash, so that frame can
    // be told from the frame of a single command.
    void displayGlobal(bool start, const char* name) override {
        events.push_back(std::string(start ? "start " : "end ") + (name ? name : "-"));
    }
    void displayCommandHead(int variant, const char*) override {
        events.push_back("head " + std::to_string(variant));
    }
    // The copy is kept besides the text because some tests read fields the text leaves out, such
    // as generatedName and repeated. An argument without a hint shows two spaces before its
    // separator, as in "arg d1 double  sep2 change2".
    void displayArg(const PrototyperArgumentInfo& a) override {
        args.push_back(a);
        events.push_back("arg " + std::string(a.name.c_str()) + " " + prototyperTypeName(a.type) + " " +
                         a.typeHint.c_str() + " sep" + std::to_string(a.separator) + " change" +
                         std::to_string(a.changeState));
    }
    void displayCommandDescription(const DescriptionData& d) override {
        data.push_back(d);
        std::string text = "desc";
        // The depth is inclusive: at depth 0 there is still the command's own description, so a
        // command without enumerations gives one bracketed text.
        for (int i = 0; i <= d.depth; ++i)
            text += std::string(" [") + d.descriptions[i].description.c_str() + "]";
        events.push_back(text);
    }

    // The variants as lines: the hints of the enumerations and the names of the other arguments.
    std::vector<std::string> variants() const {
        // The arguments of all variants lie in one flat list, and each command word opens a new
        // variant. The arguments grid, a1, b1, grid therefore give the line "grid a1 b1" and begin
        // the next one.
        std::vector<std::string> out;
        std::string line;
        for (const PrototyperArgumentInfo& a : args) {
            if (a.type == pdtCommand) {
                // Nothing is pending at the first command word, so no empty line is stored for it.
                if (!line.empty()) out.push_back(line);
                line = a.name.c_str();
                continue;
            }
            line += " ";
            // The name of an enumeration is its group, the same in every variant, so the hint with
            // the chosen keyword is what tells the variants apart.
            line += a.type == pdtEnum ? a.typeHint.c_str() : a.name.c_str();
        }
        // No command word follows the last variant, so its line has to be stored here. A recording
        // without arguments gives no lines.
        if (!line.empty()) out.push_back(line);
        return out;
    }

    std::vector<std::string> events;
    std::vector<PrototyperArgumentInfo> args;
    std::vector<DescriptionData> data;
};

const char* walkCommandTable[] = {"grid", "named", "none", "flat", "deep", "types", nullptr};
// The ids are places in walkCommandTable counted from 1, so a name inserted into the table shifts
// the ids of the names after it.
enum { cmdGrid = 1, cmdNamed = 2, cmdNone = 3, cmdFlat = 4, cmdDeep = 5, cmdTypes = 6 };
// The words stand out of order so that sorted visiting can be told from table order. A keyword's
// number is its place from 1: a3 is 1, a1 is 2 and a2 is 3.
const char* rowTable[] = {"a3", "a1", "a2", nullptr};
const char* columnTable[] = {"b2", "b4", "b1", "b3", nullptr};
const char* singleTable[] = {"only", nullptr};

struct WalkTest : ::testing::Test {
    ScriptedCommands p{walkCommandTable};
    Tokenizer rows{rowTable, "rows", false};
    Tokenizer columns{columnTable, "columns", false};
    Tokenizer single{singleTable, "single", false};
    Recorder rec;

    // Handlers must be set in p before this call. The reader is new for each walk, and a negative
    // id walks all commands.
    void walk(int id) {
        pi_dtproto reader(&rec);
        p.displayCmds(p.commands, reader, id);
    }
};

TEST_F(WalkTest, TwoEnumerationsGiveEveryCombinationInSortedOrderSecondFastest) {
    p.handlers[cmdGrid] = [this](ScriptedCommands& c) {
        // The order of these two calls fixes the depths: rows is depth 1 and columns, asked for
        // second, is depth 2 and changes fastest.
        c.source->getEnum(rows);
        c.source->getEnum(columns);
        return 1;
    };
    walk(cmdGrid);
    std::vector<std::string> expected;
    for (const char* a : {"a1", "a2", "a3"})
        for (const char* b : {"b1", "b2", "b3", "b4"})
            expected.push_back(std::string("grid ") + a + " " + b);
    EXPECT_EQ(rec.variants(), expected);
    ASSERT_EQ(rec.data.size(), 12u);

    // Items: command word 0, rows 1, columns 2.
    EXPECT_EQ(rec.data[0].firstDifferingDepth, 0);
    EXPECT_EQ(rec.data[0].firstChangedArgument, -1);
    // Variant 0 is a1 b1 and variant 1 is a1 b2, so they part at depth 2. Looking back, variant 0
    // has no predecessor, hence the 0 and -1 before this.
    EXPECT_EQ(rec.data[0].nextDifferingDepth, 2);
    EXPECT_EQ(rec.data[1].firstDifferingDepth, 2);
    EXPECT_EQ(rec.data[1].firstChangedArgument, 2);
    // The last column of a row: the next variant changes the row.
    EXPECT_EQ(rec.data[3].nextDifferingDepth, 1);
    // Variant 4 is a2 b1 after a1 b4. Both words differ, and the shallower one is reported.
    EXPECT_EQ(rec.data[4].firstDifferingDepth, 1);
    EXPECT_EQ(rec.data[4].firstChangedArgument, 1);
    // Nothing follows the last variant, which counts as a difference at depth 0.
    EXPECT_EQ(rec.data[11].nextDifferingDepth, 0);
    for (size_t i = 0; i < rec.data.size(); ++i) {
        EXPECT_EQ(rec.data[i].variant, static_cast<int>(i));
        EXPECT_EQ(rec.data[i].depth, 2);
    }

    // Change states of variant 1 (same, same, first) and variant 4 (same, first, after).
    ASSERT_EQ(rec.args.size(), 36u);
    const unsigned char v1[] = {0, 0, 1}, v4[] = {0, 1, 2};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rec.args[3 + i].changeState, v1[i]) << i;
        EXPECT_EQ(rec.args[12 + i].changeState, v4[i]) << i;
        // Without a predecessor, even the command word of variant 0 counts as changed.
        EXPECT_EQ(rec.args[i].changeState, PrototyperArgumentInfo::changeAfter) << i;
    }
    // The enumeration carries its group name and the keyword chosen.
    EXPECT_STREQ(rec.args[1].name.c_str(), "rows");
    EXPECT_STREQ(rec.args[1].typeHint.c_str(), "a1");
    EXPECT_EQ(rec.args[2].separator, PrototyperArgumentInfo::sepEnd);
}

TEST_F(WalkTest, RejectedCombinationsAreSkipped) {
    // a2 is refused, and so is b3 under a1.
    p.handlers[cmdGrid] = [this](ScriptedCommands& c) {
        unsigned long a = c.source->getEnum(rows);
        unsigned long b = c.source->getEnum(columns);
        // The numbers are table places, not sorted ones: in rows 3 is a2 and 2 is a1, in columns 4
        // is b3. This error is the one that refuses a combination.
        if (a == 3 || (a == 2 && b == 4)) c.throwError(ParseError::WrongAttributeOrder);
        // Other errors of a describing handler do not count.
        c.throwError("ignored");
        return 1;
    };
    walk(cmdGrid);
    EXPECT_EQ(rec.variants(),
              (std::vector<std::string>{"grid a1 b1", "grid a1 b2", "grid a1 b4", "grid a3 b1", "grid a3 b2",
                                        "grid a3 b3", "grid a3 b4"}));
    // Of the 12 combinations, the four with a2 and the single a1 b3 drop out, which leaves 7.
    // Refused ones take no place in the data.
    ASSERT_EQ(rec.data.size(), 7u);
    // After the skipped b3 the column changed; after a1 b4 the row changed.
    EXPECT_EQ(rec.data[2].firstChangedArgument, 2);
    // The look ahead passes over refused combinations as well: the variant after a1 b4 is a3 b1,
    // with all four a2 combinations between them.
    EXPECT_EQ(rec.data[2].nextDifferingDepth, 1);
    EXPECT_EQ(rec.data[3].firstChangedArgument, 1);
    EXPECT_EQ(rec.data[6].nextDifferingDepth, 0);
}

TEST_F(WalkTest, ACommandWithoutEnumerationsHasOneVariant) {
    p.handlers[cmdFlat] = [](ScriptedCommands& c) {
        c.storeMeta(ParserInterface::metaDescription, "one");
        c.storeMeta(ParserInterface::metaDescription, "two");
        c.get_double();
        // The question does not split the command into two variants. The double is marked with
        // separator 2, the statement may end here, and the walk goes on to record the vector.
        if (c.notLineEnd()) c.get_vec();
        return 1;
    };
    walk(cmdFlat);
    EXPECT_EQ(rec.events,
              (std::vector<std::string>{"start flat", "head 0", "arg flat {command}  sep0 change2",
                                        "arg d1 double  sep2 change2", "arg v2 vector xyz sep4 change2",
                                        "desc [one\ntwo]", "end flat"}))
        << "descriptions stored twice at one depth are kept as two lines";
}

TEST_F(WalkTest, UnnamedArgumentsAreNamedAfterTheirTypeAndIndex) {
    p.handlers[cmdNamed] = [this](ScriptedCommands& c) {
        SymbolName name;
        c.getInitName(name);
        c.get_double();
        // Asking for a section closes the double before it with separator 1, and the section is
        // itself recorded as the argument a3.
        c.source->getSection(ParserInterface::sectionArguments);
        c.source->getEnum(single); // a group name is a name
        c.source->isSection(ParserInterface::sectionVectors);
        Vorn::Vector v;
        c.source->getTo(v, 0);
        c.source->gotoLineEnd();
        return 1;
    };
    walk(cmdNamed);
    std::vector<std::string> names, types;
    for (const PrototyperArgumentInfo& a : rec.args) {
        // The star and the r fold two flags into the compared texts, so a name or repetition
        // wrongly marked fails the same comparison.
        names.push_back(std::string(a.name.c_str()) + (a.generatedName ? "*" : ""));
        types.push_back(std::to_string(a.separator) + (a.repeated ? "r" : ""));
    }
    // The number in a made-up name is the argument's place, with the command word as 0. The
    // enumeration takes place 4 under its own name, so the vector after it is v5.
    EXPECT_EQ(names, (std::vector<std::string>{"named", "s1*", "d2*", "a3*", "single", "v5*"}));
    // The arguments section is followed by a section mark; the repeated vector is the last
    // argument before the comment.
    EXPECT_EQ(types, (std::vector<std::string>{"0", "0", "1", "0", "0", "3r"}));
}

TEST_F(WalkTest, SymbolGettersNameTheKindOfObjectAskedFor) {
    // One question put to a symbol: ask makes the call, type is the type name the argument must
    // then carry, and answer is what the call returns during the walk. The last case asks nothing
    // and keeps the plain type symbol.
    struct Case {
        std::function<bool(ScriptSymbolCore*)> ask;
        const char* type;
        bool answer;
    };
    const std::vector<Case> cases = {
        {[](ScriptSymbolCore* s) {
             SharedLinkAuto<Bitmap> l;
             return s->get(l);
         },
         "bitmap", true},
        {[](ScriptSymbolCore* s) {
             VmapLink l;
             return s->get(l);
         },
         "vertexMap", true},
        {[](ScriptSymbolCore* s) {
             typepointer<MShaderNode> t;
             return s->get(t);
         },
         "shaderNode", true},
        {[](ScriptSymbolCore* s) {
             typepointer<MSurface> t;
             return s->get(t);
         },
         "material", true},
        {[](ScriptSymbolCore* s) {
             Shape* o;
             return s->get(o, nullptr);
         },
         "shape", true},
        {[](ScriptSymbolCore* s) {
             Light* o;
             return s->get(o, nullptr);
         },
         "light", false},
        {[](ScriptSymbolCore* s) {
             Surface* o;
             return s->get(o, nullptr);
         },
         "surface", false},
        {[](ScriptSymbolCore* s) {
             typepointer<ObjectHolderPointer> t;
             return s->get(t);
         },
         "group", false},
        {[](ScriptSymbolCore* s) { return s->clear(); }, "clearable", true},
        {[](ScriptSymbolCore*) { return true; }, "symbol", true},
    };
    for (const Case& k : cases) {
        Recorder r;
        // Starting from the opposite of the expected answer makes the case fail if the handler
        // never runs.
        bool answer = !k.answer;
        // The captured references live for one turn of the loop. That is enough because the
        // handler is called within displayCmds, and the next turn replaces it before walking
        // again.
        p.handlers[cmdTypes] = [&](ScriptedCommands& c) {
            ScriptSymbol* s = c.get_symbol();
            answer = s && k.ask(s->core);
            return 1;
        };
        pi_dtproto reader(&r);
        p.displayCmds(p.commands, reader, cmdTypes);
        // The command word and the symbol. The check must stop the test, since args[1] is read
        // next.
        ASSERT_EQ(r.args.size(), 2u) << k.type;
        EXPECT_STREQ(prototyperTypeName(r.args[1].type), k.type);
        EXPECT_EQ(answer, k.answer) << k.type;
    }
}

TEST_F(WalkTest, UnavailableCommandIsReportedOnce) {
    // This id has no handler. The frame is still sent around the warning, but no head, argument or
    // description.
    walk(cmdNone);
    EXPECT_EQ(rec.events,
              (std::vector<std::string>{"start none", "warn Command 'none' unavailable", "end none"}));
}

TEST_F(WalkTest, LimitsOfTheWalkAreKeptAndReported) {
    // Twelve keyword levels and a description at each: the walk keeps ten levels and nine
    // descriptions and says so once each.
    p.handlers[cmdDeep] = [this](ScriptedCommands& c) {
        for (int i = 0; i < 12; ++i) {
            c.source->getEnum(single);
            c.storeMeta(ParserInterface::metaDescription, "level");
        }
        return 1;
    };
    walk(cmdDeep);
    int warnings = 0, heads = 0;
    for (const std::string& e : rec.events) {
        if (e.rfind("warn Command 'deep' ", 0) == 0) warnings++;
        if (e.rfind("head ", 0) == 0) heads++;
    }
    // One warning for the keyword levels and one for the descriptions, however many times each
    // limit is passed.
    EXPECT_EQ(warnings, 2);
    EXPECT_EQ(heads, 1);
    ASSERT_EQ(rec.data.size(), 1u);
    EXPECT_EQ(rec.data[0].depth, ParsePrototyper::descriptionCount - 1);
    // The command word and all 12 enumerations: those past the kept levels are still handed on,
    // and the last still carries its keyword.
    EXPECT_EQ(rec.args.size(), 13u);
    EXPECT_STREQ(rec.args[12].typeHint.c_str(), "only");
}

// A collecting writer whose table of arguments is full after 100.
class DelayedProbe : public PrototyperDelayed {
public:
    // The command tokenizer may be null, as no "see" link is resolved here.
    explicit DelayedProbe(PGTextStream& out) : PrototyperDelayed(out, nullptr) {}
    void displayWarning(const char* text) override { warnings.push_back(text); }
    // The item count is protected in the base class, so the probe reads it at the moment a variant
    // is complete.
    void displayCommandDescription(const DescriptionData&) override { counts.push_back(itemCount); }
    void displayList(Tokenizer&, const char*, int) override {}
    std::vector<std::string> warnings;
    std::vector<int> counts;
};

TEST_F(WalkTest, AVariantHoldsAtMostOneHundredArguments) {
    p.handlers[cmdFlat] = [](ScriptedCommands& c) {
        for (int i = 0; i < 120; ++i)
            c.get_double();
        return 1;
    };
    PGTextStream null;
    DelayedProbe probe(null);
    pi_dtproto reader(&probe);
    p.displayCmds(p.commands, reader, cmdFlat);
    // The braces make a list with one element, not a vector of that size: one variant, holding 100
    // of its 121 arguments.
    EXPECT_EQ(probe.counts, std::vector<int>{PrototyperDelayed::maxItems});
    ASSERT_EQ(probe.warnings.size(), 1u);
    EXPECT_NE(probe.warnings[0].find("'flat'"), std::string::npos);
}

TEST_F(WalkTest, ListingAllCommandsVisitsNamedOnesAlphabetically) {
    // The command none is left without a handler, yet the walk still visits it and sends its
    // start.
    for (int id : {cmdGrid, cmdNamed, cmdFlat, cmdDeep, cmdTypes})
        p.handlers[id] = [](ScriptedCommands&) { return 1; };
    walk(-1);
    std::vector<std::string> starts;
    for (const std::string& e : rec.events)
        if (e.rfind("start ", 0) == 0) starts.push_back(e.substr(6));
    // The dash is the frame around the whole listing. The names after it come in sorted order,
    // although the table begins with grid.
    EXPECT_EQ(starts, (std::vector<std::string>{"-", "deep", "flat", "grid", "named", "none", "types"}));
    EXPECT_EQ(rec.events.back(), "end -");
}

} // namespace
