/*
 * Checks how scene command handlers obtain their arguments from whatever source is attached to
 * them. The fixture tests attach a real reader over a short text, call typed getters and bound
 * checks, and then inspect the value and the error left in the reader. The prototype tests attach
 * a recorder instead, with execution switched off, and look at the descriptions the same calls
 * produce. The source pointer, the execute flag and the reader's error carry over from one call to
 * the next, so the order of steps within a test matters.
 */
#include "script/scene_parser_base.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/t_string.h"
#include "script/parse_prototyper.h"
#include "script/parser_text_readers.h"
#include "script/symbol_name.h"
#include "script/tokenizer.h"

namespace {

class Handlers : public SceneVectorAxisParser {
public:
    // SceneParserBase is a virtual base, so the most derived class has to construct it itself. No
    // source comes with it: a test attaches one before the first read.
    Handlers() : SceneParserBase(nullptr), SceneVectorAxisParser(nullptr) {}
};

// A prototype reader that answers every read with a placeholder and records
// what the handler described.
class RecordingPrototyper : public ParsePrototyper, public datatype {
public:
    // Entries have the form "id:text", in the order the handler sent them.
    std::vector<std::string> metas;
    // The order of a command walk: "<" and ">" for its start and end, a command's id in decimal
    // for a processed command.
    std::vector<std::string> walk;
    Handlers* seen = nullptr;
    // Starts true, so a false after the walk proves that process ran and saw execution switched
    // off.
    bool executeSeen = true;

    int64_t getProgramLengthFromHeader(const char*) override { return 0; }
    bool getSymbolName(SymbolName& name) override {
        name.copyName("name");
        return true;
    }
    unsigned long getEnum(Tokenizer&) override { return 1; }
    datatype* getDt() override { return this; }
    bool getTo(Vorn::Vector& out, int length) override {
        out = Vorn::Vector();
        // Echoes the requested length, so a request for three components yields a vector whose len
        // is 3.
        out.len = length;
        return true;
    }
    using ParsePrototyper::getTo;
    datatype* allocCopy(DtAllocator*) const override { return nullptr; }

    void storeMeta(int id, const char* text, uint64_t) override {
        // A null text is recorded as an empty one, because appending a null pointer to a
        // std::string is undefined.
        metas.push_back(std::to_string(id) + ":" + (text ? text : ""));
    }
    void globalHead(bool start, const char*) override { walk.push_back(start ? "<" : ">"); }
    void process(Tokenizer&, unsigned long id, SceneParserBase& parser) override {
        walk.push_back(std::to_string(id));
        executeSeen = parser.execute;
        // While a command is being described, its handler must read from this recorder and not
        // from the source attached before the walk.
        EXPECT_EQ(parser.source, this);
    }
};

struct ArgumentFixture : ::testing::Test {
    Handlers h;
    ParserDtExprText reader;
    void use(const char* text) {
        // The first error wins over later ones, so one left by the previous case would hide the
        // error the next case expects.
        reader.error.clear();
        reader.setCursor(text);
        h.source = &reader;
    }
};

TEST_F(ArgumentFixture, TypedGettersReportFixedMessages) {
    use("(1, 2)");
    vec v = h.get_vec();
    EXPECT_EQ(v, vec(0, 0, 0));
    EXPECT_EQ(reader.error.code, ParseError::Message);
    EXPECT_STREQ(reader.error.message.c_str(), "Vector of length 3 required");

    use("(1, 2, 3)");
    EXPECT_EQ(h.get_vec(), vec(1, 2, 3));
    EXPECT_TRUE(h.ok());

    use("\"text\"");
    EXPECT_EQ(h.get_double(), 0);
    EXPECT_STREQ(reader.error.message.c_str(), "Number required");

    ParserQuickText literals;
    literals.setCursor(";");
    h.source = &literals;
    // Starts non-empty, so the check below shows that a failed read empties the target instead of
    // leaving the old text.
    t_string s("old");
    h.get_stringable(s);
    EXPECT_STREQ(s.c_str(), "");
    EXPECT_FALSE(h.ok()); // the scan's own error came first
    use(";");
    h.get_stringable(s); // an empty expression is the void value, which has a text
    EXPECT_STREQ(s.c_str(), "<void>");
    h.get_stringable(s);

    // get_string insists on a string value, whereas get_stringable also accepts a value that
    // merely has a text form, such as void above.
    use("12");
    h.get_string(s);
    EXPECT_STREQ(reader.error.message.c_str(), "String required");

    use("7 + 1");
    EXPECT_EQ(h.get_double(), 8);
    EXPECT_TRUE(h.ok());
}

// A plain number that is not a number is refused by the reader itself; a reader with a range
// names the argument instead; infinities are left to the command's own bound. Describing (not
// executing) refuses nothing.
TEST_F(ArgumentFixture, NotANumberIsRefusedWhereANumberIsRead) {
    use("0/0");
    h.get_double();
    EXPECT_STREQ(reader.error.message.c_str(), "Value nan is not a finite number");
    use("1/0");
    EXPECT_EQ(h.get_double(), INFINITY);
    EXPECT_TRUE(h.ok());
    use("0/0");
    h.get_double(NumberRange::positive(), "Radius");
    EXPECT_STREQ(reader.error.message.c_str(), "Radius must be a positive finite number");
    use("0/0");
    h.execute = false;
    h.get_double();
    EXPECT_TRUE(h.ok());
    h.execute = true;
}

// Counts and sizes of work: NaN and the infinities pass no bound; whole counts truncate toward
// zero before the bound; a refused value gives the low end.
TEST_F(ArgumentFixture, BoundedNumbersRefuseWhatIsNotFiniteOrOutside) {
    // A null message marks an accepted case, and whole selects getCountIn over getNumberIn.
    // Truncation comes before the bound: 10.9 becomes the count 10 and passes, while 10.5 as a
    // size is refused. 1e19 exceeds the largest signed 64-bit integer, about 9.22e18, so it has to
    // be refused without relying on a conversion to that type, which would be undefined.
    const struct {
        const char* text;
        bool whole;
        double expected; // when accepted
        const char* message;
    } cases[] = {
        {"5", true, 5, nullptr},
        {"-0.5", true, 0, nullptr},
        {"10.9", true, 10, nullptr},
        {"11", true, 0, "Count must be between 0 and 10"},
        {"-1", true, 0, "Count must be between 0 and 10"},
        {"0/0", true, 0, "Count must be between 0 and 10"},
        {"1/0", true, 0, "Count must be between 0 and 10"},
        {"1e19", true, 0, "Count must be between 0 and 10"},
        {"2.5", false, 2.5, nullptr},
        {"10.5", false, 0, "Size must be between 0 and 10"},
        {"0/0", false, 0, "Size must be between 0 and 10"},
        {"-1/0", false, 0, "Size must be between 0 and 10"},
    };
    for (const auto& c : cases) {
        use(c.text);
        double got =
            c.whole ? static_cast<double>(h.getCountIn("Count", 0, 10)) : h.getNumberIn("Size", 0, 10);
        if (c.message) {
            EXPECT_STREQ(reader.error.message.c_str(), c.message) << c.text;
            EXPECT_EQ(got, 0) << c.text;
        } else {
            EXPECT_TRUE(h.ok()) << c.text;
            EXPECT_EQ(got, c.expected) << c.text;
        }
    }
    for (double v : {0.0, -1.0, double(NAN), double(INFINITY)}) {
        // The checks take their value as a parameter, so the text is not what is tested; the call
        // clears the error of the previous pass.
        use("1");
        EXPECT_FALSE(h.checkPositive(v, "Filter size")) << v;
        EXPECT_STREQ(reader.error.message.c_str(), "Filter size must be a positive finite number");
    }
    use("1");
    EXPECT_TRUE(h.checkPositive(1e-3, "Filter size"));
    // Finite is weaker than positive: a large negative value passes here.
    EXPECT_TRUE(h.checkFinite(-1e30, "Largest radius"));
    EXPECT_FALSE(h.checkFinite(double(NAN), "Largest radius"));
    EXPECT_STREQ(reader.error.message.c_str(), "Largest radius is not finite");
    use("1");
    h.execute = false; // the command reference: nothing is refused
    EXPECT_TRUE(h.checkCountIn(NAN, "Count", 0, 10));
    EXPECT_TRUE(h.ok());
}

TEST_F(ArgumentFixture, GetStringCopiesOnlyWhenExecuting) {
    use("\"ab\" + \"cd\", \"x\"");
    t_string s;
    h.get_string(s);
    EXPECT_STREQ(s.c_str(), "abcd");
    EXPECT_EQ(reader.parser.depth(), 0u); // the value was released after the copy
    h.execute = false;
    // The second argument is "x", so the unchanged "abcd" shows that nothing was copied with
    // execution off.
    h.get_string(s);
    EXPECT_STREQ(s.c_str(), "abcd");
    EXPECT_TRUE(h.ok());
}

TEST_F(ArgumentFixture, ErrorOperations) {
    use("x");
    h.throwError("first");
    h.throwError(ParseError::TypeMismatch); // the first error wins
    EXPECT_STREQ(reader.error.message.c_str(), "first");
    const char* position = reader.error.errorPos;
    // Rethrowing turns the recorded error into NestedError and drops its text, but keeps the
    // position where the first error arose. clearError below resets the position as well.
    h.rethrowError();
    EXPECT_EQ(reader.error.code, ParseError::NestedError);
    EXPECT_STREQ(reader.error.message.c_str(), "");
    EXPECT_EQ(reader.error.errorPos, position);
    h.clearError();
    EXPECT_TRUE(h.ok());
    EXPECT_EQ(reader.error.errorPos, nullptr);

    use("12");
    SymbolName name;
    EXPECT_FALSE(h.getInitName(name));
    EXPECT_EQ(reader.error.code, ParseError::BadArgument);
    // After the name, 12 is still to be read, so the line goes on. Once it is read, the semicolon
    // ends the line even though x follows.
    use("abc 12; x");
    EXPECT_TRUE(h.getInitName(name));
    EXPECT_STREQ(name.get(), "abc");
    EXPECT_TRUE(h.notLineEnd());
    h.get_double();
    EXPECT_FALSE(h.notLineEnd());
}

TEST_F(ArgumentFixture, AxesAndCoordinateSystems) {
    ParserQuickText literals;
    // Three arguments, consumed in order by the three getters below. Angles are written in degrees
    // and returned in radians, so 90 becomes pi/2. In the last one, zero angles scaled by 2 give
    // axes of length 2 along x, y and z.
    literals.setCursor("<>, <90, 0, 0>*(1, 2, 3), @(4, 5, 6) <0, 0, 0>*2");
    h.source = &literals;
    axis a = h.get_axis();
    EXPECT_EQ(a, axis::identity());
    vec_hpb_scl hs = h.get_hpbscl();
    EXPECT_NEAR(hs.hpb.x, M_PI / 2, 1e-6);
    EXPECT_EQ(hs.scl, vec(1, 2, 3));
    vec pos(9, 9, 9);
    axis ori;
    h.getPosOri(pos, ori);
    EXPECT_TRUE(h.ok()) << literals.error.reportText();
    EXPECT_EQ(pos, vec(4, 5, 6));
    EXPECT_EQ(ori, axis(vec(2, 0, 0), vec(0, 2, 0), vec(0, 0, 2)));

    use("\"no axes\"");
    h.get_axis();
    EXPECT_EQ(reader.error.code, ParseError::TypeMismatch);
    use("5");
    h.getPosOri(pos, ori);
    EXPECT_EQ(reader.error.code, ParseError::TypeMismatch);
    // The position is still the one read from the literals above, so a failed read must not write
    // to its outputs.
    EXPECT_EQ(pos, vec(4, 5, 6)); // untouched on failure
}

TEST(SceneParserPrototype, GettersDescribeArgumentsInsteadOfFailing) {
    Handlers h;
    RecordingPrototyper proto;
    ParserQuickText reader;
    h.source = &reader;
    // Sent while an ordinary reader is attached, so this text must not appear among the recorder's
    // entries.
    h.storeMeta(ParserInterface::metaName, "ignored");
    h.source = &proto;
    h.execute = false;
    EXPECT_EQ(h.get_vec(), vec(0, 0, 0));
    h.storeMeta(ParserInterface::metaName, "position");
    EXPECT_TRUE(h.ok());
    // The "xyz" entry comes from get_vec itself, ahead of the name stored explicitly after it.
    EXPECT_EQ(proto.metas, (std::vector<std::string>{"1:xyz", "0:position"}));
}

TEST(SceneParserPrototype, DisplayCmdsWalksNamedCommandsAndRestores) {
    // Ids follow table position from 1, so zeta is 1, alpha 2 and mid 4. The empty name uses up id
    // 3 but is left out of the walk, which goes alphabetically: 2, 4, 1.
    const char* table[] = {"zeta", "alpha", "", "mid", nullptr};
    Tokenizer tok(table, "cmds", false);
    Handlers h;
    ParserQuickText reader;
    h.source = &reader;
    RecordingPrototyper proto;
    h.displayCmds(tok, proto, -1);
    EXPECT_EQ(proto.walk, (std::vector<std::string>{"<", "2", "4", "1", ">"}));
    EXPECT_FALSE(proto.executeSeen);
    // The walk swaps the source and the execute flag for its own, and must put both back for the
    // handler's next real command.
    EXPECT_EQ(h.source, &reader);
    EXPECT_TRUE(h.execute);
    proto.walk.clear();
    // A specific id processes that one command, without the start and end marks of the full walk.
    h.displayCmds(tok, proto, 4);
    EXPECT_EQ(proto.walk, (std::vector<std::string>{"4"}));
}

} // namespace
