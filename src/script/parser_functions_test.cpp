/*
 * Tests the built-in functions by evaluating script expressions as text and comparing the number,
 * the printed text or the error message that results. Most cases sit in tables of expression and
 * expected value, one table for each kind of result. Random functions are checked against a second
 * generator started from the same seed. Functions that depend on higher subsystems run against
 * fakes placed in the global services table, which the fixture copies before each test and puts
 * back afterwards, so no test sees another's fakes.
 */
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "core/prand.h"
#include "script/dt_geometry.h"
#include "script/parser.h"
#include "script/parser_services.h"
#include "script/script_test_support.h"
#include "script/script_tokens.h"

namespace {

// The built-in functions; the parser services a test replaces are restored after it.
struct FunctionFixture : ExpressionFixture {
    // Copied when the fixture is built, before the test body can change the table. The destructor
    // writes it back even when a failed ASSERT ends the test early.
    ParserServices savedServices = parserServices();

    ~FunctionFixture() override { parserServices() = savedServices; }

    double number(const char* expr) {
        // A value that no case expects, so a get that writes nothing shows up as a wrong result
        // instead of passing as 0.
        double d = -12345;
        datatype* v = eval(expr);
        EXPECT_TRUE(error.ok()) << expr << ": " << error.message.c_str();
        EXPECT_EQ(v->getType(), 2) << expr;
        v->get(d);
        return d;
    }
};

struct NumberCase {
    const char* expr;
    double expected;
};

// Doubled parentheses pass one vector: max((1, 5, 3)) takes the single-argument path and max(1, 5,
// 3) the popping one. The last two rows rely on a parser with neither a generator nor a render
// context.
TEST_F(FunctionFixture, NumericFunctions) {
    static const NumberCase cases[] = {
        {"sqr(9)", 3},
        {"sqrt(9)", 3},
        {"round(-2.7)", -2},
        {"round(2.7)", 2},
        {"round(1e20)", -2147483648.0},
        {"cos(0)", 1},
        {"sin(0)", 0},
        {"tan(0)", 0},
        {"ctg(1.5707963267948966)", 0},
        {"exp(0)", 1},
        {"log(1)", 0},
        {"abs(-3)", 3},
        {"atan(1)", 0.7853981633974483},
        {"asin(1)", 1.5707963267948966},
        {"acos(1)", 0},
        {"floor(-1.5)", -2},
        {"ceil(1.2)", 2},
        {"max(1, 5, 3)", 5},
        {"max((1, 5, 3))", 5},
        {"max(4)", 4},
        {"min(3, -1, 2)", -1},
        {"min((4, 2, 8))", 2},
        {"min()", 0},
        {"max() + 1", 1},
        {"angleTurns(0.5)", 180},
        {"angleRadians(1)", 57.29577951308232},
        {"angleDegrees(7)", 7},
        {"angleGradians(100)", 90},
        {"dot((1, 2), (3, 4))", 11},
        {"dot(2, 3)", 6},
        {"normalize(2)", 2},
        {"length((3, 4))", 5},
        {"size('abc')", 3},
        {"rand()", 0},  // no generator
        {"clock()", 0}, // no render context
    };
    for (const NumberCase& c : cases)
        EXPECT_NEAR(number(c.expr), c.expected, 1e-12) << c.expr;
}

TEST_F(FunctionFixture, TextAndVectorResults) {
    setenv("VORN_BUILTINS_TEST", "from the environment", 1);
    // A variable named by a digit shows that getEnv accepts a number and looks up its text form.
    setenv("3", "three", 1);
    // Makes sure the variable is absent even if the surrounding environment defines it, since its
    // case expects an empty text.
    unsetenv("VORN_BUILTINS_UNSET");
    static const struct {
        const char* expr;
        const char* expected;
    } cases[] = {
        {"hex(255)", "FF"},
        {"hex(-1)", "FFFFFFFFFFFFFFFF"},
        {"hex(0)", "0"},
        {"md5('')", "d41d8cd98f00b204e9800998ecf8427e"},
        {"md5('abc')", "900150983cd24fb0d6963f7d28e17f72"},
        {"md5(12)", "c20ad4d76fe97759aa27a0c99bff6710"},
        {"getEnv('VORN_BUILTINS_TEST')", "from the environment"},
        {"getEnv('VORN_BUILTINS_UNSET')", ""},
        {"getEnv(3)", "three"},
        {"replacestring('a-b-c', '-', '+')", "a+b+c"},
        {"replacestring('abc', '', 'x')", "abc"},
        {"formatString('%name')", ""}, // no render context
        {"normalize((3, 4))", "(0.6,0.8)"},
        {"normalize((0, 0, 0))", "(0,0,0)"},
        {"normalize(<> * (2, 4, 8))", "<>"},
        {"normalize(<> * (2, 0, 1))", "<>*(1,0,1)"},
        {"cross((1, 0, 0), (0, 1, 0))", "(0,0,1)"},
        {"angleGradians(100, 200)", "(90,180)"},
        {"angleRadians()", "()"},
        {"angleTurns((0.25, 0.5, 1))", "(90,180,360)"},
        {"axesHPB(90, 0, 0) == <90, 0, 0>", "1"},
        {"axesHPB((90, 0, 0)) == <90, 0, 0>", "1"},
        {"axesXYZ(0, 0, 90).x", "(0,1,0)"},
        {"axesXYZ((90, 0, 0)) == axesRPY(90, 0, 0)", "1"},
        {"axesRPY(90, 0, 0).y", "(0,0,1)"},
        {"axes((1, 0, 0), (0, 1, 0)) == <>", "1"},
        {"axes((1, 0, 0), (0, 1, 0), 2).z", "(0,0,2)"},
        {"axes((1, 0, 0), (0, 1, 0), 0).z", "(0,0,0)"},
        {"axes((2, 0, 0), (0, 3, 0), (0, 0, 5)).z", "(0,0,5)"},
        {"axes((1, 0, 0), (1, 0, 0)).z", "(0,0,0)"}, // parallel rows: no NaN
        {"axesLookAt((0, 0, 1), (0, 1, 0)) == <>", "1"},
        {"axesLookAt((0, 0, 2), (1, 0, 0)).x", "(0,-1,0)"},
        {"axesLookAt((0, 0, 2), (1, 0, 0)).y", "(1,0,0)"},
        {"(axesLookAt((1, 0, 0), 0).z - (1, 0, 0)).length", "0"},
        {"(axesLookAt((0, 1, 0), (0, 1, 0)).z - (0, 1, 0)).length", "0"},
        {"axesLookAt((0, 0, 0), (0, 1, 0))", "<>"}, // zero direction: no NaN
        {"coordSysEnu(0, 0).center", "(6378137,0,0)"},
        {"coordSysEnu(0, 0).axes.y", "(0,0,1)"},
        {"coordSysEnu(0, 0).axes.z", "(1,0,0)"},
        {"coordSysEnu((0, 0)).center", "(6378137,0,0)"},
        {"coordSysEnu((0, 0), 10).center", "(6378147,0,0)"},
        {"coordSysEnu(0, 0, 10).center", "(6378147,0,0)"},
        {"coordSysEnu((0, 0, 10)).center", "(6378147,0,0)"},
    };
    // The results are compared as printed text, so these cases depend on how vectors and axes are
    // written as well as on the functions. Cases that compare with == expect "1".
    for (const auto& c : cases)
        EXPECT_EQ(text(c.expr), c.expected) << c.expr;
}

TEST_F(FunctionFixture, EastNorthUpFrame) {
    Vorn::CoordSys cs;
    ASSERT_TRUE(eval("coordSysEnu(0, 0)")->get(cs));
    Vorn::Matrix3x3 m;
    Vorn::Axes::toMatrix(cs.axes, m);
    // At latitude and longitude 0 the up axis points along +x, east along +y and north along +z.
    // The values come out exact, so they are compared without a tolerance.
    const double expected[3][3] = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}; // east, north, up
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(m.m[i][j], expected[i][j]) << i << "," << j;

    // At the pole the frame stays finite and orthonormal.
    ASSERT_TRUE(eval("coordSysEnu(1.5707963267948966, 0.3)")->get(cs));
    // The cosine of this latitude is about 6e-17 and not 0, so the horizontal part of up is tiny
    // but still above zero. East and north are thus obtained by dividing by a very small length,
    // which must not spoil them.
    Vorn::Axes::toMatrix(cs.axes, m);
    for (int i = 0; i < 3; ++i) {
        double len = 0;
        for (int j = 0; j < 3; ++j) {
            EXPECT_TRUE(std::isfinite(m.m[i][j]));
            len += m.m[i][j] * m.m[i][j];
        }
        // Each row's squared length must be 1; the tolerance leaves room for single-precision
        // rounding.
        EXPECT_NEAR(len, 1, 1e-6) << i;
    }
    // The polar radius of the ellipsoid, a * sqrt(1 - e2). The tolerance of one metre covers the
    // position's rounding to float, whose step is half a metre at this size.
    EXPECT_NEAR(cs.position[2], 6356752.3, 1.0);
}

TEST_F(FunctionFixture, FailuresSetTheirMessages) {
    // Several rows also fix which message wins when more than one check fails. In dot('a', (1, 2))
    // the unreadable argument leads to a length mismatch as well, yet the first message is
    // expected. The last row needs a services table without a sun direction.
    static const struct {
        const char* expr;
        const char* expected;
    } cases[] = {
        {"axesXYZ(1, 2)", "Needed 3 numbers or 3d vector"},
        {"axesHPB((1, 2))", "Needed 3 numbers or 3d vector"},
        {"angleTurns(1, 2, 3, 4, 5)", "Bad number of args"},
        {"angleTurns('a')", "Type mismatch"},
        {"axes((1, 0, 0))", "Bad number of args"},
        {"axes((1, 0, 0), (0, 1, 0), (1, 2))", "Number or vector of length 3 required"},
        {"axes((1, 0), (0, 1, 0))", "Vector of length 3 required"},
        {"axes('a', (0, 1, 0))", "Type mismatch"},
        {"dot((1, 2), (1, 2, 3))", "Vector lengths mismatch"},
        {"dot('a', (1, 2))", "Type mismatch"},
        {"cross((1, 0, 0), (1, 0))", "Second param can be a number or 3d vector"},
        {"cross('x', (0, 1, 0))", "First param must be a vector"},
        {"cross((1, 0), (0, 1, 0))", "Vector of length 3 required"},
        {"axesLookAt((1, 0), 0)", "Vector of length 3 required"},
        {"axesLookAt((1, 0, 0), (0, 1))", "Vector of length 3 required"},
        {"axesLookAt((1, 0, 0), 'x')", "Type mismatch"},
        {"coordSysEnu()", "lat,long[,altitude] or (lat,long)[,altitude] or (lat,long,altitude) required"},
        {"coordSysEnu(1)", "lat,long[,altitude] or (lat,long)[,altitude] or (lat,long,altitude) required"},
        {"coordSysEnu((1, 2), 3, 4)",
         "lat,long[,altitude] or (lat,long)[,altitude] or (lat,long,altitude) required"},
        {"coordSysEnu('a', 1)", "Type mismatch"},
        {"coordSysEnu(1, 'a')", "Type mismatch"},
        {"normalize(@)", "Type mismatch"},
        {"sin('a')", "Type mismatch"},
        {"min(1, 'a')", "Type mismatch"},
        {"max(@)", "Type mismatch"},
        {"sin(1, 2)", "Wrong number of arguments"},
        {"dot((1, 2))", "Wrong number of arguments"},
        {"phySkySunDir(1, 2, 3, 4, 5)", "Sun direction not available"},
    };
    for (const auto& c : cases) {
        // The returned value is ignored; only the recorded error matters here.
        eval(c.expr);
        EXPECT_EQ(error.code, ParseError::Message) << c.expr;
        EXPECT_STREQ(error.message.c_str(), c.expected) << c.expr;
    }
}

TEST_F(FunctionFixture, RandomNumbersComeFromTheInstanceGenerator) {
    static prand_ctx generator, reference;
    generator.initSplit(1234);
    // The same seed gives the same sequence, so the reference predicts what the parser's generator
    // will return next.
    reference.initSplit(1234);
    parser.random = &generator;
    // The three spellings also show that function names ignore case. The reference is drawn once
    // per expression; an extra draw on either side would put the two out of step.
    for (const char* e : {"rand()", "RAND()", "Rand()"}) {
        const double expected = rand(&reference);
        EXPECT_EQ(number(e), expected) << e;
    }
    parser.random = nullptr;
}

TEST_F(FunctionFixture, RandStringIsBase36OfTheCurrentSecond) {
    // The seed is the current second, so the time is taken on both sides of the two calls. Only if
    // it did not change is the seed known, and only then are the exact results compared.
    const time_t before = time(nullptr);
    const std::string a = text("randString()");
    const std::string b = text("randString()");
    const time_t after = time(nullptr);
    ASSERT_FALSE(a.empty());
    // 36^6 is 2176782336, less than 2^32, while 36^7 is more, so the largest values need seven
    // digits.
    EXPECT_LE(a.size(), 7u); // 32 bits
    for (char c : a)
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) << a;
    if (before == after) {
        EXPECT_EQ(a, b);
        // The digits of the seed's first four generator bytes.
        prand_ctx g;
        g.initSplit(static_cast<uint32_t>(before) % prand_seed_range);
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | (static_cast<uint32_t>(rand(&g) * 256.0f) & 0xFF);
        // Reads the text back as base 36 and compares numbers, which checks the digits without a
        // second conversion routine.
        uint64_t parsed = std::stoull(a, nullptr, 36);
        EXPECT_EQ(parsed, value);
    }
}

// Stand-ins for the higher subsystems behind the parser services.
struct RecordedSun {
    float latitude, longitude, time;
    int day, timeZone;
} recordedSun;

// Keeps the arguments for the test to inspect and returns a fixed vector, so that both the
// conversion of the inputs and the negation of the result can be checked.
void fakeSunDirection(float latitude, float longitude, int day, float time, int timeZone, vec* out) {
    recordedSun = RecordedSun{latitude, longitude, time, day, timeZone};
    *out = vec(1, 2, 3);
}

bool fakeClock(RenderInfoPromptData const*, uint32_t* ms) {
    *ms = 12345;
    return true;
}

// Brackets around the format show that the text came through the service and that the format
// arrived unchanged.
bool fakeFormat(RenderInfoPromptData const*, char const* format, t_string* out) {
    *out += "[";
    *out += format;
    *out += "]";
    return true;
}

TEST_F(FunctionFixture, ServicesOfHigherSubsystems) {
    parserServices().sunDirection = &fakeSunDirection;
    // Day and time zone are cut toward zero on the way to the service: 3.9 arrives as 3 and -2.7
    // as -2. The other three arrive as floats, and these values are exact in that type.
    EXPECT_EQ(text("phySkySunDir(10.5, -20, 3.9, 12.25, -2.7)"), "(-1,-2,-3)");
    EXPECT_EQ(recordedSun.latitude, 10.5f);
    EXPECT_EQ(recordedSun.longitude, -20.0f);
    EXPECT_EQ(recordedSun.day, 3);
    EXPECT_EQ(recordedSun.time, 12.25f);
    EXPECT_EQ(recordedSun.timeZone, -2);

    parserServices().renderClock = &fakeClock;
    parserServices().formatRenderInfo = &fakeFormat;
    // Without a render context the services are not asked.
    EXPECT_EQ(number("clock()"), 0);
    EXPECT_EQ(text("formatString('a')"), "");
    // Only its address is used, as a context pointer that is not null; the fakes never read
    // through it.
    int context = 0;
    parser.renderContext = reinterpret_cast<RenderInfoPromptData*>(&context);
    // The fake clock's 12345 milliseconds arrive as seconds.
    EXPECT_NEAR(number("clock()"), 12.345, 1e-12);
    EXPECT_EQ(text("formatString('%f')"), "[%f]");
    parser.renderContext = nullptr;
}

} // namespace
