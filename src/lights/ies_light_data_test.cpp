/*
 * Checks the path from a photometric text file to a value looked up by direction. The angle maps
 * are tested alone, straight from small tables; the loading tests write a file, have the scene's
 * registry load it and inspect the profile that comes back, or the null that marks a refused file.
 * Expected candela values are the file's numbers times its multiplier over 4 pi, so a change to
 * profileText has to be carried into the header, lookup and summary tests, which share it. The
 * shape test fills in a bare profile and needs no file.
 */
#include "lights/ies_light_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "instance/test_support/script_run_fixture.h"
#include "script/script_test_support.h"
#include "shapes/ray_core.h"
#include "render/scene.h"
#include "scene/named_object_holder.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float deg = kPi / 180.0f;

// Tables are written in degrees while the map's breakpoints are in radians, so each lookup
// converts here.
float mapAt(SampleDeUniformizer const& m, float degrees) {
    return m.transform(degrees * deg);
}

TEST(IesResampler, UnfoldsMirrorsAndCollapsesCollinearRuns) {
    // A quarter table over a full period: forward, mirrored, forward, mirrored.
    const float quarter[] = {0, 45, 90};
    SampleDeUniformizer m;
    // A period of 360 over a table ending at 90 gives four copies of two intervals, 9 points
    // before the collinear ones are dropped.
    buildReSampler(m, quarter, 3, 360);
    EXPECT_EQ(m.count(), 5u); // 0, 90, 180, 270, 360: each run collinear
    const struct {
        float angle, position;
    } cases[] = {{0, 0},   {45, 0.5f},  {90, 1},  {135, 0.5f}, {180, 0},
                 {270, 1}, {315, 0.5f}, {360, 0}, {-20, 0},    {400, 0}};
    // The last two angles, -20 and 400, lie outside the breakpoints and are clamped to the end
    // values, not wrapped round the circle.
    for (auto const& c : cases)
        EXPECT_NEAR(mapAt(m, c.angle), c.position, 1e-5f) << c.angle;

    // Uneven angles keep their breakpoints; a period of 0 keeps the table, clamped beyond it.
    const float uneven[] = {0, 10, 30, 90};
    SampleDeUniformizer u;
    // The points are not collinear, as equal steps of 1/3 span 10, 20 and 60 degrees, so all four
    // stay. An angle of 20 is halfway from 10 to 30 and gives 0.5.
    buildReSampler(u, uneven, 4, 0);
    EXPECT_EQ(u.count(), 4u);
    EXPECT_NEAR(mapAt(u, 10), 1.0f / 3, 1e-6f);
    EXPECT_NEAR(mapAt(u, 20), 0.5f, 1e-6f);
    EXPECT_NEAR(mapAt(u, 60), 2.5f / 3, 1e-6f);
    EXPECT_NEAR(mapAt(u, 120), 1.0f, 1e-6f);

    // One angle: every direction reads the first row.
    const float one[] = {0};
    SampleDeUniformizer c;
    // A table with a single angle has no interval to divide by and becomes a flat map at 0.
    buildReSampler(c, one, 1, 360);
    EXPECT_EQ(mapAt(c, 200), 0.0f);
    EXPECT_EQ(mapAt(c, -50), 0.0f);
}

TEST(IesResampler, ReSeamingCoversMinusPiToPi) {
    const float half[] = {0, 30, 60, 90, 120, 150, 180};
    SampleDeUniformizer m, before;
    buildReSampler(m, half, 7, 360);
    buildReSampler(before, half, 7, 360);
    // The part from pi on moves down by a full turn and the part below pi stays, which leaves the
    // breakpoints ascending from -pi to pi.
    m.reSeamLoop(0.0f, kPi, -2.0f * kPi);
    EXPECT_NEAR(m.points()[0], -kPi, 1e-6f);
    EXPECT_NEAR(m.points()[2 * (m.count() - 1)], kPi, 1e-6f);
    for (float a : {-170.0f, -90.0f, -30.0f, 0.0f, 45.0f, 179.0f}) {
        // The untouched map covers 0 to 360 only, so a negative angle is compared a turn later:
        // -90 against 270, both 0.5.
        float const old = a < 0 ? mapAt(before, a + 360) : mapAt(before, a);
        EXPECT_NEAR(mapAt(m, a), old, 1e-5f) << a;
    }
}

// A small type C profile: 3 vertical angles (0, 45, 90), 2 horizontal (0, 90), candela values
// 100, 80, 10 and 50, 40, 5, multiplier 2.
const char* const profileText = "IESNA:LM-63-1995\r\n"
                                "[TEST] made by hand\n"
                                "[MORE] orphan continuation\n"
                                "[LAMP] clear bulb\n"
                                "[MORE]   60 W  \n"
                                "  [MANUFAC] Vorn Lamps\n"
                                "a free line\n"
                                "TILT=NONE\n"
                                "1 1000 2 3 2 1 2 0.5 0.25 0\n"
                                "1.0 1 60\n"
                                "0 45 90\n"
                                "0 90\n"
                                "100 80 10\n"
                                "50 40 5\n";

class IesProfiles : public ScriptFilesTest {
protected:
    // Returns the registry's profile, or null when the load fails. A path that is already loaded
    // gives back its registered profile, so texts within one test need different file names.
    IESLightData* load(const char* file, const std::string& text) {
        writeFile(file, text);
        return w->scene()->sharedObjects().findOrLoadIes(*w, nullptr, tmp.path(file).c_str());
    }
};

TEST_F(IesProfiles, ReadsHeaderTextsNumbersAndTheScaledTable) {
    IESLightData* p = load("a.ies", profileText);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->year, 1995);
    // The [MORE] line continues the keyword before it: its text is trimmed and joined after one
    // blank.
    EXPECT_STREQ(p->texts[IESLightData::kwLamp - 1].c_str(), "clear bulb 60 W");
    EXPECT_STREQ(p->texts[IESLightData::kwManufac - 1].c_str(), "Vorn Lamps");
    // The exact match also shows that the [TEST] line and the continuation after it do not end up
    // among the free lines.
    EXPECT_STREQ(p->texts[IESLightData::kwRawInfo - 1].c_str(), "a free line");
    EXPECT_EQ(p->lamps, 1);
    EXPECT_FLOAT_EQ(p->lumensPerLamp, 1000.0f);
    EXPECT_EQ(p->photometricType, 1);
    EXPECT_FLOAT_EQ(p->inputWatts, 60.0f);
    // Units 2 (metres) keep the size.
    EXPECT_FLOAT_EQ(p->width, 0.5f);
    EXPECT_FLOAT_EQ(p->length, 0.25f);
    BitmapFloatGray const* t = p->table();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->width(), 3);
    ASSERT_EQ(t->height(), 2);
    // The first index is the vertical angle and the second the horizontal one. The factor
    // 0.07957747 is 1 / (4 pi), so the 80 at vertical 45 is stored as 80 * 2 / (4 pi), about
    // 12.73.
    EXPECT_FLOAT_EQ(t->getgray(1, 0), 80 * 2 * 0.07957747f);
    EXPECT_FLOAT_EQ(t->getgray(2, 1), 5 * 2 * 0.07957747f);
    // The same file again is the same registered profile.
    EXPECT_EQ(w->scene()->sharedObjects().findOrLoadIes(*w, "other", tmp.path("a.ies").c_str()), p);
    // A rectangle of two non-zero dimensions.
    vec dims;
    char order[3];
    // Width 0.5 is larger than length 0.25, so index 0 comes first; the zero height is not
    // counted.
    EXPECT_EQ(p->geometryDimensions(&dims, order), 2);
    EXPECT_EQ(order[0], 0);
    EXPECT_EQ(order[1], 1);
}

TEST_F(IesProfiles, YearsFeetAndTiltBlocks) {
    // The first ten characters are the TILT=NONE line with its line end. The tilted case below
    // cuts them off by that count, so the two must change together.
    std::string body = "TILT=NONE\n1 1000 1 2 1 1 1 -0.5 0 0\n1 1 10\n0 90\n0\n10 20\n";
    IESLightData* plain = load("plain.ies", "first line\n" + body);
    ASSERT_NE(plain, nullptr);
    // Without a recognised header the year falls back to 1986, and the first line is kept as free
    // text.
    EXPECT_EQ(plain->year, 1986);
    EXPECT_STREQ(plain->texts[IESLightData::kwRawInfo - 1].c_str(), "first line");
    // Feet become metres; a negative width alone is a circle: two dimensions of the same size.
    EXPECT_FLOAT_EQ(plain->width, -0.5f * 0.3048f);
    vec dims;
    char order[3];
    EXPECT_EQ(plain->geometryDimensions(&dims, order), 2);
    EXPECT_FLOAT_EQ(dims.x, 0.5f * 0.3048f);
    EXPECT_FLOAT_EQ(dims.y, 0.5f * 0.3048f);

    IESLightData* old = load("old.ies", "IESNA91\n" + body);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->year, 1991);

    // The tilt block holds the geometry number, the count 3, three angles and then three factors.
    IESLightData* tilted =
        load("tilt.ies", "IESNA:LM-63-2002\nTILT=INCLUDE\n1\n3\n0 45 90\n1 0.9 0.5\n" + body.substr(10));
    ASSERT_NE(tilted, nullptr);
    EXPECT_EQ(tilted->year, 2002);
    EXPECT_EQ(tilted->tiltCount, 3u);
    // The file lists angles and factors separately, but they are stored as pairs, so the third
    // factor, 0.5, sits at index 5.
    EXPECT_FLOAT_EQ(tilted->tilt[2 * 2 + 1], 0.5f);
    // A right count here shows that reading resumed at the lamp numbers just after the tilt block.
    EXPECT_EQ(tilted->verticalCount, 2u);
}

TEST_F(IesProfiles, HostileFilesLoadNothing) {
    // These numbers are complete in themselves, so the two cases that use them fail because of
    // their TILT line or block.
    const std::string numbers = "1 1000 1 2 1 1 2 0 0 0\n1 1 10\n0 90\n0\n10 20\n";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"notilt.ies", "IESNA:LM-63-1995\n[LAMP] x\n"},
        {"negative.ies", "TILT=NONE\n1 1000 1 -2 1 1 2 0 0 0\n1 1 10\n0 90\n0\n10 20\n"},
        {"huge.ies", "TILT=NONE\n1 1000 1 2000000000 2000000000 1 2 0 0 0\n1 1 10\n0 90\n"},
        {"short.ies", "TILT=NONE\n1 1000 1 2 1 1 2 0 0 0\n1 1 10\n0 90\n0\n10\n"},
        {"nan.ies", "TILT=NONE\n1 1000 1 2 1 1 2 0 0 0\n1 1 10\n0 90\n0\nnan 20\n"},
        {"inf.ies", "TILT=NONE\n1 1e999 1 2 1 1 2 0 0 0\n1 1 10\n0 90\n0\n1 20\n"},
        {"tiltfile.ies", "TILT=/etc/passwd\n" + numbers},
        {"tiltshort.ies", "TILT=INCLUDE\n1\n5\n0 1\n" + numbers},
        {"empty.ies", ""},
    };
    for (auto const& c : cases)
        EXPECT_EQ(load(c.name, c.text), nullptr) << c.name;
    EXPECT_EQ(w->scene()->sharedObjects().findOrLoadIes(*w, nullptr, "missing.ies"), nullptr);
    // Network names are never opened.
    EXPECT_EQ(w->scene()->sharedObjects().findOrLoadIes(*w, nullptr, "http://127.0.0.1:1/a.ies"), nullptr);
    // A failed load must leave no named entry behind, or a later search could find an unusable
    // profile.
    EXPECT_EQ(w->scene()->sharedObjects().names.firstNamed(), nullptr);
}

TEST_F(IesProfiles, LookUpFollowsTheTableByDirection) {
    IESLightData* p = load("a.ies", profileText);
    ASSERT_NE(p, nullptr);
    // With flags 0 the angles are unfolded over the full circle, which the negative and 180 degree
    // cases below depend on.
    auto* t = static_cast<TextureIES*>(p->getTexture(nullptr, 0));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(p->getTexture(nullptr, 0), t); // made once
    const float k = 2 * 0.07957747f;
    // Theta is measured from +y and phi from +z towards +x, so dir(90, 90) points along +x.
    auto dir = [](float theta, float phi) {
        return vec(std::sin(theta * deg) * std::sin(phi * deg), std::cos(theta * deg),
                   std::sin(theta * deg) * std::cos(phi * deg));
    };
    // The table's angles, between them, and the horizontal half unfolded by mirroring (270 reads
    // the 90 row, 180 the 0 row).
    const struct {
        float theta, phi, candela;
    } cases[] = {{0, 0, 100},  {45, 0, 80},   {90, 0, 10},   {45, 90, 40}, {22.5f, 0, 90},
                 {45, 45, 60}, {45, -90, 40}, {45, 180, 80}, {90, 90, 5},  {135, 0, 10}};
    // Between angles the values are interpolated: theta 22.5 gives 90, midway from 100 to 80, and
    // phi 45 gives 60, midway from 80 to 40. Theta 135 is past the last vertical angle and stays
    // at the end value 10.
    for (auto const& c : cases)
        EXPECT_NEAR(t->candela(dir(c.theta, c.phi)), c.candela * k, 1e-3f * c.candela * k)
            << c.theta << " " << c.phi;

    // The ray form looks along the ray reversed unless the ray comes from the light.
    RayCore r{};
    // Only the reversed direction reads 40; taken as it stands it would be theta 135, phi -90 and
    // read 5.
    r.direction = -dir(45, 90);
    rgba out;
    t->getcol(&out, r);
    EXPECT_NEAR(out.r, 40 * k, 1e-4f);
    EXPECT_EQ(out.a, 1.0f);
    r.flags = 0x1000;
    // Here the direction is used unreversed and reads 80, where the reversed one would read 10.
    r.direction = dir(45, 0);
    t->getcol(&out, r);
    EXPECT_NEAR(out.g, 80 * k, 1e-4f);
    // The form without a ray has no direction to look up. The expected value matches the 1000
    // lumens over 4 pi, about 79.6, far above the table's largest entry of about 15.9.
    t->getcol(&out, vec(0, 0, 0));
    EXPECT_NEAR(out.b, 1000 * 0.07957747f, 1e-3f);
}

// A negative size marks a round dimension, so one field can count for several: a width of -1 alone
// is a circle with two dimensions, and with height 2 a cylinder with three.
TEST(IesShapes, DimensionCountsFollowTheNamedShapes) {
    const struct {
        float w, l, h;
        const char* shape;
        int count;
    } cases[] = {
        {0, 0, 0, "point", 0},
        {1, 0, 0, "rectangle", 1},
        {1, 2, 0, "rectangle", 2},
        {-1, 0, 0, "circle", 2},
        {-1, 0, -1, "sphere", 3},
        {-1, 0, 2, "verticalCylinder", 3},
        {0, 1, -1, "horizontalCylinderAlongWidth", 3},
        {1, 0, -1, "horizontalCylinderAlongLength", 3},
        {-1, 2, 0, "ellipseAlongWidth", 2},
        {1, -2, 0, "ellipseAlongLength", 2},
        {-1, 2, -1, "ellipsoidAlongWidth", 3},
        {1, -2, -1, "ellipsoidAlongLength", 3},
    };
    for (auto const& c : cases) {
        IESLightData p;
        p.width = c.w;
        p.length = c.l;
        p.height = c.h;
        EXPECT_STREQ(IESLightData::shapeName(c.w, c.l, c.h), c.shape);
        vec dims;
        char order[3];
        EXPECT_EQ(p.geometryDimensions(&dims, order), c.count) << c.shape;
        // The dimensions a shape counts are never zero.
        float d[3] = {dims.x, dims.y, dims.z};
        // Only the first count entries of order are followed, so the point shape checks nothing
        // here.
        for (int i = 0; i < c.count; ++i)
            EXPECT_GT(d[int(order[i])], 0.0f) << c.shape;
    }
}

TEST_F(IesProfiles, SummaryLines) {
    IESLightData* p = load("a.ies", profileText);
    ASSERT_NE(p, nullptr);
    CollectStream out;
    Parser any;
    p->info(any, out, 0, 0);
    // Both angle tables run from 0 to 90, so the counts tell the two range lines apart: 3 belongs
    // to the vertical angles, 2 to the horizontal ones.
    const char* const expected[] = {"     H range   : (0.000-90.000)/3 linear",
                                    "     V range   : (0.000-90.000)/2 linear",
                                    "     GonioType : C",
                                    "     Shape     : rectangle (2D)",
                                    "     LAMP      : clear bulb 60 W",
                                    "     SpecVers  : 1995"};
    // Each line is searched for on its own, so the order of the summary and its further lines are
    // left open.
    for (const char* line : expected)
        EXPECT_NE(out.text.find(line), std::string::npos) << line << "\n" << out.text;
}

} // namespace
