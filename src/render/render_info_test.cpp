/*
 * Checks the expansion of render-information patterns against a real scene, comparing the finished
 * text with literal strings. The fixture finds a view, stores it in a shared data record and
 * offers two helpers, one for plain patterns and one for output file names. Tests change that
 * record or the view and then expand; most walk through a table of cases. The later tests add
 * script symbols, object groups and the clock as sources of text.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "instance/test_support/script_run_fixture.h"
#include "render/render_info.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "script/object_group_handle.h"

namespace {

class RenderInfo : public ScriptRunTest {
protected:
    // The base class must be set up first, as w is used right after it. A fatal failure here keeps
    // the test body from running, so the tests may use view without checking it.
    void SetUp() override {
        ScriptRunTest::SetUp();
        view = w->scene()->findView("side", true);
        ASSERT_NE(view, nullptr);
        data.view = view;
    }
    // A new string is used for each call because parseRenderInfo appends; a shared one would carry
    // text from case to case.
    std::string expand(char const* pattern) {
        StringRenderInfo s;
        s.parseRenderInfo(pattern, data);
        return s.c_str();
    }
    std::string fileName(char const* pattern, char const* suffix = nullptr) {
        StringRenderInfo s;
        s.getFilename(pattern, data, suffix);
        return s.c_str();
    }

    RenderView* view = nullptr;
    // GoogleTest builds a new fixture for each test, so each starts from the default values (no
    // frame, no buffer, no file) plus the view from SetUp.
    RenderInfoData data;
};

// Each row goes through the whole path of getFilename: splitting off the extension, adding missing
// keys, expanding, then the extension or suffix. Frame 0 shows both sides of its rule: no number
// is added to "img.png", but an explicit key still gives 00000.
TEST_F(RenderInfo, OutputNamesGetFrameAndBufferKeys) {
    struct Case {
        char const* pattern;
        int frame;
        char const* buffer;
        char const* suffix;
        char const* expected;
    } const cases[] = {
        {"img%frame%.png", 12, nullptr, nullptr, "img00012.png"},
        {"img.png", 12, nullptr, nullptr, "img00012.png"},
        {"img.png", 0, nullptr, nullptr, "img.png"},
        {"img%frame%.png", 0, nullptr, nullptr, "img00000.png"},
        // The test for an existing key is case-sensitive; the key itself is not.
        {"img%FRAME%.png", 12, nullptr, nullptr, "img0001200012.png"},
        {"out.exr", 3, "alpha", nullptr, "outALPHA00003.exr"},
        {"out%buffer%_%frame%.exr", 3, "depth", nullptr, "outDEPTH_00003.exr"},
        // The extension is that of the last path component only.
        {"runs/v1.2/img", 2, nullptr, nullptr, "runs/v1.2/img00002"},
        // A suffix replaces the extension and is not expanded.
        {"shot%frame%.png", 7, nullptr, ".%frame%.tga", "shot00007.%frame%.tga"},
        {"", 4, "alpha", nullptr, ""},
        // Five digits are the least: a longer number keeps every digit, so that frames 10000,
        // 100000 and 100001 name three files.
        {"fr.png", 10000, nullptr, nullptr, "fr10000.png"},
        {"fr.png", 100000, nullptr, nullptr, "fr100000.png"},
        {"fr.png", 100001, nullptr, nullptr, "fr100001.png"},
        {"fr%frame%.png", 2147483647, nullptr, nullptr, "fr2147483647.png"},
        // A frame before 0 keeps its sign and names a file apart from frame 0's.
        {"fr.png", -5, nullptr, nullptr, "fr-00005.png"},
        {"fr%frame%.png", -123456, nullptr, nullptr, "fr-123456.png"},
        {"fr.png", -2147483647, nullptr, nullptr, "fr-2147483647.png"},
        // No frame at all: no number.
        {"fr.png", RenderInfoData::noFrame, nullptr, nullptr, "fr.png"},
        {"fr%frame%.png", RenderInfoData::noFrame, nullptr, nullptr, "fr.png"},
    };
    for (Case const& c : cases) {
        // Both fields are set for each row, so nothing is left over from the row before.
        data.frame = c.frame;
        data.buffer = c.buffer;
        EXPECT_EQ(fileName(c.pattern, c.suffix), c.expected) << c.pattern << " frame " << c.frame;
    }
    StringRenderInfo s;
    // A null pattern must give an empty name even though data still holds the last row's values.
    s.getFilename(nullptr, data, nullptr);
    EXPECT_TRUE(s.isEmpty());
}

TEST_F(RenderInfo, TimeKeys) {
    struct Case {
        // Milliseconds, as in renderTime: 3723456 is 3600000 + 2 * 60000 + 3456.
        uint32_t ms;
        char const* pattern;
        char const* file;
        char const* expected;
    } const cases[] = {
        // 1 h 2 min 3.456 s
        {3723456, "%time%", nullptr, "01h 02min 03sec"},
        {3723456, "%sectime% %centisecs% %ticks%", nullptr, "3.4 4 3723456"},
        {3723456, "%days%/%hours%/%mins%/%secs%", nullptr, "0/1/2/3"},
        {3723456, "%ptime%", nullptr, "01_02_03.4"},
        {3723456, "%ptime%", "a.png", "01:02:03.4"},
        // 1 day 1 h 1 min 1.234 s
        {90061234, "%days% %hours% %time%", nullptr, "1 1 01h 01min 01sec"},
        {90061234, "%ptime%", "a.png", "1 days 01:01:01.2"},
        // Never rendered.
        {0, "%days%%hours%%mins%%secs%%centisecs%%sectime%", nullptr, "######"},
        {0, "%time%", nullptr, "##h ##min ##sec"},
        {0, "[%ptime%] %ticks%", nullptr, "[] 0"},
    };
    for (Case const& c : cases) {
        // The time is written straight into the view, so exact values can be tested without
        // rendering. The file only matters for "%ptime%", where it chooses between colons and
        // underscores.
        view->renderTime = c.ms;
        data.file = c.file;
        EXPECT_EQ(expand(c.pattern), c.expected) << c.pattern << " at " << c.ms << " ms";
    }
}

TEST_F(RenderInfo, PlainKeysAndPercentSigns) {
    view->cd.renderWidth = 320;
    view->cd.renderHeight = 200;
    // These two match the defaults and are spelled out because the row with empty brackets depends
    // on them.
    data.frame = RenderInfoData::noFrame;
    data.imageFormat = -1;
    struct Case {
        char const* pattern;
        char const* expected;
    } const cases[] = {
        {"%ver%", "3.0 RC2+"},
        {"%width%x%height%", "320x200"},
        {"%view%:%file%", "side:<filename>"},
        {"[%frame%][%fileFormat%][%extension%][%buffer%][%group%]", "[][][][][]"},
        {"%vorn%", "Vorn"},
        {"%endian% %busWidth% %arch%", "LE 64 64bit LE"},
        {"%dq%%sq%%cr%%lf%%br%", "\"'\r\n\n"},
        {"%threads%", "1"},
        {"%libraryDir%", ""},
        // Keys are found whatever their case; other names come back in lower case.
        {"%WIDTH%", "320"},
        {"%Foo%", "%foo%"},
        {"a%nothing_here%b", "a%nothing_here%b"},
        // A doubled percent sign is one; the second may open a key.
        {"100%%", "100%"},
        {"%%width%", "%320"},
        {"50% done", "50%done%"},
        {"50%% done", "50% done"},
        {"50%.", "50%."},
        {"%", "%"},
        {"no keys", "no keys"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(expand(c.pattern), c.expected) << c.pattern;

    // Only bit 0 of logo is looked at, and 1 sets it.
    data.logo = 1;
    EXPECT_EQ(expand("%vorn%"), "\x01\x02\x03\x04");
    data.frame = 42;
    data.imageFormat = 2;
    data.buffer = "normal";
    EXPECT_EQ(expand("%frame%.%fileFormat% %buffer%"), "00042.png NORMAL");
    // data keeps only a pointer to the group, so the group has to live until the expansion below
    // is done.
    ObjectHolderPointer group("walls", nullptr);
    data.group = &group;
    EXPECT_EQ(expand("%group%"), "walls");
}

TEST_F(RenderInfo, ScriptSymbolsFillOtherNames) {
    // An empty result from run is required before going on, since the lines below need both
    // symbols. One is a string and one a number, so both conversions to text are covered.
    ASSERT_EQ(run("string tag = 'take2'; var n = 5;"), "");
    EXPECT_EQ(expand("%tag%_%n%"), "take2_5");
    EXPECT_EQ(expand("%TAG%"), "take2") << "looked up under the lower-case name";
    data.frame = 3;
    // The added frame key follows the symbol directly: "take2" and "00003" join to "take200003".
    EXPECT_EQ(fileName("shot_%tag%.png"), "shot_take200003.png");
}

TEST_F(RenderInfo, Prompt) {
    StringRenderInfo s;
    s.prompt(data);
    // Without a group the two colons meet. No "+" or "-" follows the view's name, as that mark is
    // added only while the previewer runs.
    EXPECT_STREQ(s.c_str(), "W::side>");
    ObjectHolderPointer group("walls", nullptr);
    data.group = &group;
    EXPECT_EQ(expand("%prompt%"), "W:walls:side>");
    // A group without a name still shows a text of its own, which tells it apart from no group at
    // all.
    ObjectHolderPointer unnamed(nullptr, nullptr);
    data.group = &unnamed;
    EXPECT_EQ(expand("%prompt%"), "W:<unnamed object group>:side>");
}

TEST_F(RenderInfo, NowStampIsTheClockInBase35) {
    // The clock is read before and after the expansion, so the stamp must lie between the two
    // readings even if a second passes meanwhile.
    std::time_t before = std::time(nullptr);
    std::string stamp = expand("%nowStamp%");
    std::time_t after = std::time(nullptr);
    long long value = 0;
    for (char c : stamp) {
        // Digits of base 35 run from 0 to 9 and then A to Y, so A is 10 and Y is 34. Any other
        // character gives -1 and fails the test.
        int digit = c >= '0' && c <= '9' ? c - '0' : (c >= 'A' && c <= 'Y' ? c - 'A' + 10 : -1);
        ASSERT_GE(digit, 0) << stamp;
        // Reads the digits from the left: "1A" would give 1 * 35 + 10 = 45.
        value = value * 35 + digit;
    }
    EXPECT_GE(value, static_cast<long long>(before));
    EXPECT_LE(value, static_cast<long long>(after));
    std::string now = expand("%now%");
    EXPECT_FALSE(now.empty());
    // Makes sure that the line feed from asctime_r has been trimmed.
    EXPECT_NE(now.back(), '\n');
}

} // namespace
