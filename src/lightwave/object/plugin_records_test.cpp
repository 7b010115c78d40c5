/*
 * Checks the records' stored bytes, texts and effect on render settings, and the holder that keeps
 * them by kind and owner. The byte tests go through memory streams: words spells out the expected
 * or damaged input, saved turns a record into bytes, and load feeds bytes to a record and answers
 * where reading stopped. That position shows whether a group was skipped by its full length. The
 * tests share no state, since each builds its own records, holders and streams.
 */
#include "lightwave/object/plugin_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cext/cext_ram.h"
#include "lightwave/lw_plugin.h"
#include "lightwave/object/skyportal.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Big-endian words, as the records write them.
Bytes words(std::initializer_list<uint32_t> ws) {
    // The high byte goes first, whatever the byte order of the machine: 0x1004 becomes 00 00 10
    // 04.
    Bytes b;
    for (uint32_t w : ws)
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(static_cast<unsigned char>(w >> shift));
    return b;
}

// The left side is taken by value, so the append works on a copy. The cases use this to join whole
// words with a cut-off tail.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The stream starts without data and is filled by save; the bytes are copied out before it goes
// out of scope.
Bytes saved(XPanelGUI& record) {
    cext_ram s(nullptr, 0);
    record.save(&s);
    return Bytes(s.data, s.data + s.dataLength);
}

// Loads the record from the bytes; answers the position where loading stopped.
uint64_t load(XPanelGUI& record, Bytes bytes) {
    // The stream is given the address of the by-value parameter, which stays alive until the
    // position has been answered.
    cext_ram s(bytes.data(), bytes.size());
    record.load(&s);
    return s.position;
}

// These values are exact in binary, so the tests can compare them with EXPECT_EQ after the trip
// through 32-bit floats.
constexpr uint32_t kOne = 0x3F800000;  // 1.0f
constexpr uint32_t kHalf = 0x3F000000; // 0.5f
constexpr uint32_t kTwo = 0x40000000;  // 2.0f

// Adds one to a counter of the test when it is destroyed. The counter has to outlive the record,
// including records that a holder deletes.
struct Watched : XPanelGUI {
    explicit Watched(int* deaths) : deaths(deaths) {}
    ~Watched() override { ++*deaths; }
    const char* name() override { return "watched"; }
    int* deaths;
};

class RefreshCounter : public LwPlugin {
public:
    int link(const int*) override { return 1; }
    void destroy() override {}
    const char* name() override { return "port"; }
    const char* description(char*) override { return ""; }
    void panelRefresh(void* panel) override { refreshed.push_back(panel); }
    std::vector<void*> refreshed;
};

} // namespace

// Follows ownership through the holder by counting destructions: adding hands a record over, sub
// gives it back, and free or the holder's destructor deletes what is still inside.
TEST(SurfaceExtHolder, KeepsRecordsByKindAndOwner) {
    int deaths = 0;
    SurfaceExtHolder holder;
    const uint64_t surfaceA = newSurfaceExtOwnerKey(), surfaceB = newSurfaceExtOwnerKey();
    Watched* a = new Watched(&deaths);
    Watched* b = new Watched(&deaths);
    Watched* c = new Watched(&deaths);
    // Before it is added a record has the type typeCount, which marks it as belonging to no kind;
    // add then fills in owner and type.
    EXPECT_EQ(a->type, SurfaceExtLinkable::typeCount);
    // The records a and b share a kind but not an owner, while a and c share an owner but not a
    // kind, so a lookup that ignored either key would find the wrong one.
    holder.add(surfaceA, a, SurfaceExtLinkable::typeGiDesaturate);
    holder.add(surfaceB, b, SurfaceExtLinkable::typeGiDesaturate);
    holder.add(surfaceA, c, SurfaceExtLinkable::typeSurfaceOptions);
    EXPECT_EQ(a->owner, surfaceA);
    EXPECT_EQ(a->type, SurfaceExtLinkable::typeGiDesaturate);
    EXPECT_EQ(holder.find(surfaceA, SurfaceExtLinkable::typeGiDesaturate), a);
    EXPECT_EQ(holder.find(surfaceB, SurfaceExtLinkable::typeGiDesaturate), b);
    EXPECT_EQ(holder.find(surfaceA, SurfaceExtLinkable::typeSurfaceOptions), c);
    EXPECT_EQ(holder.find(surfaceB, SurfaceExtLinkable::typeSurfaceOptions), nullptr);
    EXPECT_EQ(holder.find(surfaceA, SurfaceExtLinkable::Type(7)), nullptr);
    // Records of one kind are chained in the order they were added, a before b, and a kind without
    // records has a null head.
    ASSERT_NE(holder.listHead(SurfaceExtLinkable::typeGiDesaturate), nullptr);
    EXPECT_EQ(holder.listHead(SurfaceExtLinkable::typeGiDesaturate)->item, a);
    EXPECT_EQ(holder.listHead(SurfaceExtLinkable::typeGiDesaturate)->next->item, b);
    EXPECT_EQ(holder.listHead(SurfaceExtLinkable::typeLightPortal), nullptr);

    holder.sub(a); // unlinked, not deleted
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(holder.find(surfaceA, SurfaceExtLinkable::typeGiDesaturate), nullptr);
    EXPECT_EQ(holder.count(SurfaceExtLinkable::typeGiDesaturate), 1u);
    // After sub the record belongs to the test again, so it has to be deleted here; the holder's
    // free will not reach it.
    delete a;
    EXPECT_EQ(deaths, 1);

    // The holder still has b and c, which takes the count from 1 to 3.
    holder.free();
    EXPECT_EQ(deaths, 3);
    EXPECT_EQ(holder.count(SurfaceExtLinkable::typeSurfaceOptions), 0u);

    {
        SurfaceExtHolder scoped;
        scoped.add(newSurfaceExtOwnerKey(), new Watched(&deaths),
                   SurfaceExtLinkable::typeLightPhotonMultiplier);
    }
    EXPECT_EQ(deaths, 4); // the destructor deletes what is left
    // The table's entries have to match the names the records give themselves: entry 0 that of
    // SurfaceOptionsData, entry 3 the fixed start of the surface photon record's name.
    EXPECT_STREQ(SurfaceExtLinkable::vornShaderPluginNames[0], "Vorn3SurfaceOptions");
    EXPECT_STREQ(SurfaceExtLinkable::vornShaderPluginNames[3], "Vorn3SurfacePhotonN");
}

// A group starts with a word made of the tag times 0x1000 plus the byte count of its values, and a
// zero word ends the record. 0x3014 is therefore tag 3 with 20 bytes, five values. Stored data
// depends on this layout, so a failure here means that existing records would read differently.
TEST(PluginRecords, DefaultsSaveAsTheirExactBytes) {
    GIDesaturateData gi;
    // The last group is tag 3 with 8 bytes: the limit switch as the integer 0, then the level as
    // the float 1.
    EXPECT_EQ(saved(gi), words({0x1004, 0, 0x2004, kOne, 0x3008, 0, kOne, 0}));

    SurfaceOptionsData options;
    EXPECT_EQ(saved(options), words({0x1010, 0, 0,      1,   0,         // diffuse model group
                                     0x2010, 0, 50,     200, 0,         // FG rays
                                     0x3014, 0, 50,     100, 0,      0, // reflection blur
                                     0x4004, 0, 0x5004, 1,   0x6004, 1, 0x7004, 0, 0}));

    // Two different values show which multiplier goes under which tag; with the defaults both
    // would be the same word.
    XPhotonMultiplier light;
    light.number.value = 2;
    light.power.value = 0.5;
    EXPECT_EQ(saved(light), words({0x1004, kTwo, 0x2004, kHalf, 0}));

    XSurfacePhotonMultiplier surface;
    EXPECT_EQ(saved(surface), words({0x1008, kOne, kOne, 0x2008, kOne, kOne, 0}));
}

// Ids are given in the order of the addParam calls, starting at 32769, so the last of the 17
// parameters has 32785. Inserting a parameter earlier in the list would shift the ids after it.
TEST(PluginRecords, ParametersCarryIdsLabelsAndTypes) {
    SurfaceOptionsData options;
    EXPECT_EQ(options.paramCount(), 17);
    const XPanelGUIel* p = options.firstParam();
    EXPECT_EQ(p->id, 32769);
    EXPECT_STREQ(p->label, "Control diffuse model");
    EXPECT_STREQ(p->typeName, "iBoolean");
    EXPECT_EQ(options.edgeDetector.id, 32769 + 16);
    EXPECT_EQ(options.edgeDetector.tag, 7);
    EXPECT_STREQ(options.edgeDetector.typeName, "iPopChoice");
    EXPECT_STREQ(options.fgThreshold.datatype(), "float");
    EXPECT_STREQ(options.fgMin.datatype(), "integer");
    EXPECT_EQ(options.fgThreshold.owner, &options);
}

TEST(PluginRecords, SaveThenLoadGivesTheValuesBack) {
    SurfaceOptionsData a;
    // All of these differ from the parameters' defaults, so a value lost on the way cannot pass
    // for one that was loaded.
    int32_t ints[] = {1, 3, 0, 1, 1, 70, 400, 1, 20, 30, 1, 1, 0, 0, 5};
    XPGint* intParams[] = {&a.controlDiffuse,
                           &a.diffuseModel,
                           &a.cacheIrradiance,
                           &a.receiveCaustics,
                           &a.controlFgRays,
                           &a.fgMin,
                           &a.fgMax,
                           &a.controlBlur,
                           &a.blurMin,
                           &a.blurMax,
                           &a.traceDirect,
                           &a.forceIndirectLuminosity,
                           &a.reflectRefractCaustics,
                           &a.visible,
                           &a.edgeDetector};
    for (int i = 0; i < 15; i++)
        intParams[i]->value = ints[i];
    a.fgThreshold.value = 0.1;
    a.blurThreshold.value = 1.0 / 3.0;
    SurfaceOptionsData b;
    const Bytes bytes = saved(a);
    // The whole record is consumed, end marker included: seven headers, 17 values and the zero
    // word make 25 words, or 100 bytes.
    EXPECT_EQ(load(b, bytes), bytes.size());
    // The order has to be that of intParams, because both arrays are matched with ints by index.
    XPGint* loaded[] = {&b.controlDiffuse,
                        &b.diffuseModel,
                        &b.cacheIrradiance,
                        &b.receiveCaustics,
                        &b.controlFgRays,
                        &b.fgMin,
                        &b.fgMax,
                        &b.controlBlur,
                        &b.blurMin,
                        &b.blurMax,
                        &b.traceDirect,
                        &b.forceIndirectLuminosity,
                        &b.reflectRefractCaustics,
                        &b.visible,
                        &b.edgeDetector};
    for (int i = 0; i < 15; i++)
        EXPECT_EQ(loaded[i]->value, ints[i]) << loaded[i]->label;
    // Doubles travel as 32-bit floats.
    EXPECT_EQ(b.fgThreshold.value, static_cast<double>(0.1f));
    // One third has no exact binary form, so the loaded value equals the float nearest to it and
    // not the double that was set.
    EXPECT_EQ(b.blurThreshold.value, static_cast<double>(1.0f / 3.0f));

    GIDesaturateData gi, gi2;
    gi.desaturate.value = 0.25;
    gi.multiply.value = 3;
    gi.limitRange.value = 1;
    gi.level.value = 0.75;
    load(gi2, saved(gi));
    EXPECT_EQ(gi2.desaturate.value, 0.25);
    EXPECT_EQ(gi2.multiply.value, 3.0);
    EXPECT_EQ(gi2.limitRange.value, 1);
    EXPECT_EQ(gi2.level.value, 0.75);

    // Four different values reveal a swap between the number and power multipliers or between the
    // two groups.
    XSurfacePhotonMultiplier s, s2;
    s.luminosityNumber.value = 2;
    s.luminosityPower.value = 4;
    s.diffuseNumber.value = 0.5;
    s.diffusePower.value = 8;
    load(s2, saved(s));
    EXPECT_EQ(s2.luminosityNumber.value, 2.0);
    EXPECT_EQ(s2.luminosityPower.value, 4.0);
    EXPECT_EQ(s2.diffuseNumber.value, 0.5);
    EXPECT_EQ(s2.diffusePower.value, 8.0);
}

// Damaged or unfamiliar data must not throw the reader off: a group is left by its byte count,
// whatever was understood of it, and parameters that got no complete value keep their defaults.
TEST(PluginRecords, LoadFollowsTheGroupCounts) {
    struct Case {
        const char* what;
        Bytes bytes;
        double number, power; // expected
        size_t stop;          // position where loading ends
    };
    // In the unknown tag case, 4 bytes of header and 8 skipped bytes lead to position 12, the
    // group for tag 1 to 20 and the end marker to 24. In the short group case, 4 + 2 bytes are
    // passed without setting the power, then 8 for the number and 4 for the marker give 18.
    const Case cases[] = {
        {"zero header first", words({0, 0x1004, kTwo, 0}), 1, 1, 4},
        {"unknown tag skipped", words({0x9008, 7, 7, 0x1004, kTwo, 0}), 2, 1, 24},
        {"longer group: tail skipped", words({0x2008, kHalf, kTwo, 0x1004, kTwo, 0}), 2, 0.5, 24},
        {"group too short for its value", Bytes{0, 0, 0x20, 0x02, 0x3F, 0} + words({0x1004, kTwo, 0}), 2, 1,
         18},
        {"empty group", words({0x2000, 0x1004, kTwo, 0}), 2, 1, 16},
        {"stream short inside a value", words({0x1004}) + Bytes{0x40, 0}, 1, 1, 6},
        {"header cut", words({0x1004, kTwo}) + Bytes{0, 0}, 2, 1, 10},
        {"no end marker", words({0x1004, kTwo}), 2, 1, 8},
    };
    // A new record for each case makes the default 1 stand wherever the bytes supply no value.
    for (const Case& c : cases) {
        XPhotonMultiplier m;
        const uint64_t stop = load(m, c.bytes);
        EXPECT_EQ(m.number.value, c.number) << c.what;
        EXPECT_EQ(m.power.value, c.power) << c.what;
        EXPECT_EQ(stop, c.stop) << c.what;
    }

    // A shorter group stops once its count is used: the later parameters of the tag keep their
    // defaults, and the next group is read.
    SurfaceOptionsData o;
    // 0x2008 covers two words, the switch 1 and the minimum 80. The word 0x6004 after them has to
    // be taken as the header of tag 6 and not as the maximum.
    load(o, words({0x2008, 1, 80, 0x6004, 0, 0}));
    EXPECT_EQ(o.controlFgRays.value, 1);
    EXPECT_EQ(o.fgMin.value, 80);
    EXPECT_EQ(o.fgMax.value, 200);
    EXPECT_EQ(o.fgThreshold.value, 0.0);
    EXPECT_EQ(o.visible.value, 0);
}

TEST(PluginRecords, NamesAndDescriptions) {
    GIDesaturateData gi;
    EXPECT_STREQ(gi.name(), "Vorn3VORNGIDESATURATE");
    EXPECT_STREQ(gi.descLn(), "Vorn3IndirectRays D:0% M:1.00");
    // Times 100 this is 25.5, which tells cutting from rounding: the text below has 25%.
    gi.desaturate.value = 0.255;
    gi.multiply.value = 0.7f; // as loaded from a stream: 0.699999988
    gi.limitRange.value = 1;
    gi.level.value = 0.5;
    EXPECT_STREQ(gi.descLn(), "Vorn3IndirectRays D:25% M:0.70 DR:50.00%");

    XPhotonMultiplier light;
    EXPECT_STREQ(light.name(), "Vorn3LightPhotonN");
    // This record has no descLn of its own, and the inherited one answers the name.
    EXPECT_STREQ(light.descLn(), "Vorn3LightPhotonN");
    light.number.value = 2;
    light.power.value = 0.5;
    EXPECT_STREQ(light.name(), "Vorn3LightPhotonN n:2 p:0.5");
    // A value that is not a number is left out of the name just like the default.
    light.number.value = std::nan("");
    EXPECT_STREQ(light.name(), "Vorn3LightPhotonN p:0.5");

    XSurfacePhotonMultiplier surface;
    EXPECT_STREQ(surface.name(), "Vorn3SurfacePhotonN");
    surface.luminosityNumber.value = 3;
    surface.luminosityPower.value = 0.25;
    surface.diffuseNumber.value = 4;
    surface.diffusePower.value = 5;
    EXPECT_STREQ(surface.name(), "Vorn3SurfacePhotonN ln:3 lp:0.25 dn:4 dp:5");

    SurfaceOptionsData options;
    EXPECT_STREQ(options.descLn(), "Vorn3SurfaceOptions");
}

TEST(PluginRecords, AssignmentCopiesParameterByParameter) {
    XSurfacePhotonMultiplier a, b;
    b.luminosityNumber.value = 2;
    b.diffusePower.value = 9;
    // The cast selects the assignment of the base class, which copies through the parameter lists,
    // instead of the one generated for the derived class.
    static_cast<XPanelGUI&>(a) = b;
    EXPECT_EQ(a.luminosityNumber.value, 2.0);
    EXPECT_EQ(a.diffusePower.value, 9.0);

    // Pairing stops at the shorter list.
    XPhotonMultiplier light;
    // Parameters are paired by position, not by label or tag: the first two of b's four go to the
    // number and the power, and the 9 in its fourth has no partner.
    static_cast<XPanelGUI&>(light) = b;
    EXPECT_EQ(light.number.value, 2.0);
    EXPECT_EQ(light.power.value, 1.0); // b's second parameter (luminosity power) is 1
}

// A refresh needs both a host in the holder and a panel in the record. The first two records lack
// one of these each, and the third has both.
TEST(PluginRecords, UpdateRefreshesTheHostPanelOnlyWithAHost) {
    RefreshCounter port;
    SurfaceExtHolder standalone;
    SurfaceExtHolder hosted(&port);
    // Just its address is used, as a recognisable panel pointer; the value is never read.
    int panel;
    GIDesaturateData withoutPanel(&hosted);
    withoutPanel.update();
    GIDesaturateData withoutHost(&standalone);
    withoutHost.hostPanel = &panel;
    withoutHost.update();
    EXPECT_TRUE(port.refreshed.empty());
    GIDesaturateData hostedRecord(&hosted);
    hostedRecord.hostPanel = &panel;
    hostedRecord.update();
    ASSERT_EQ(port.refreshed.size(), 1u);
    EXPECT_EQ(port.refreshed[0], &panel);
}

// Runs the choice of model code through both routes, the table and the special range of existing
// codes, and checks that the sampling record is left alone.
TEST(SurfaceOptions, DiffuseModelChoices) {
    struct Case {
        int choice, caustics, cache, current, expected;
    };
    // With choice 4, caustics on, cache off and a current code of 20000, the table is used, since
    // 20000 lies just past the special range: 40000 + 1 + 2000 = 42001. With 19999 the same choice
    // gives -1, and the switches play no part.
    const Case cases[] = {
        {3, 1, 1, 0, 20100 + 1 + 1000},
        {3, 1, 0, 5, 20100 + 1 + 2000},
        {4, 0, 1, 0, 40000 + 1000},
        {4, 1, 0, 20000, 40000 + 1 + 2000},
        {0, 1, 1, 7, 1},
        {1, 1, 1, 0, 11010}, // no caustics bonus for choice 1
        {2, 1, 1, 0, 12013},
        {2, 0, 1, 12012, 12012}, // 12000..12999 take the table too
        {0, 0, 1, 11010, -1},    // other codes of 10000..19999: -1 for choices 0 and 4, else 0
        {4, 1, 1, 19999, -1},
        {2, 1, 1, 10000, 0},
        {7, 1, 1, 33, 33}, // a choice the panel does not offer leaves the code
        {-1, 1, 1, 33, 33},
    };
    for (const Case& c : cases) {
        SurfaceOptionsData o;
        o.controlDiffuse.value = 1;
        o.diffuseModel.value = c.choice;
        o.receiveCaustics.value = c.caustics;
        o.cacheIrradiance.value = c.cache;
        ShadedModelInfo model;
        model.model = c.current;
        AdaptiveVarianceInfo sampling;
        // Recognisable values are set first, so that an unwanted write to the record would show.
        sampling.set(1, 2, 3);
        o.modifyDiffuseModel(&sampling, &model);
        EXPECT_EQ(model.model, c.expected) << c.choice << " " << c.current;
        EXPECT_EQ(sampling.minSamples, 1); // FG control off: untouched
    }
    // With the control off, the choice of 3 has no effect and the code stays 5; a null sampling
    // record is accepted as well.
    SurfaceOptionsData off;
    off.diffuseModel.value = 3;
    ShadedModelInfo model;
    model.model = 5;
    off.modifyDiffuseModel(nullptr, &model);
    EXPECT_EQ(model.model, 5);
}

TEST(SurfaceOptions, SamplingFromFgAndBlurValues) {
    SurfaceOptionsData o;
    o.controlFgRays.value = 1;
    o.fgMin.value = 80;
    o.fgMax.value = 20; // below the minimum: raised to it
    o.fgThreshold.value = 0.5;
    AdaptiveVarianceInfo sampling;
    sampling.set(1, 2, 3);
    // Without a model just the ray settings are applied, and the threshold 0.5 is stored as its
    // square, 0.25.
    o.modifyDiffuseModel(&sampling, nullptr);
    EXPECT_EQ(sampling.minSamples, 80);
    EXPECT_EQ(sampling.maxSamples, 80);
    EXPECT_EQ(sampling.varianceThreshold, 0.25f);

    AdaptiveVarianceInfo blur;
    blur.set(1, 2, 3);
    // The blur control is still off here, so the answer is 0 and the record keeps its 1, even
    // though the ray control of the same object is on.
    EXPECT_EQ(o.modify_blur(&blur), 0.0f);
    EXPECT_EQ(blur.minSamples, 1);
    o.controlBlur.value = 1;
    o.blurMin.value = 10;
    o.blurMax.value = 40;
    o.blurThreshold.value = 0.25;
    // The squared threshold, 0.25 * 0.25, is both answered and stored in the record.
    EXPECT_EQ(o.modify_blur(&blur), 0.0625f);
    EXPECT_EQ(blur.minSamples, 10);
    EXPECT_EQ(blur.maxSamples, 40);
    EXPECT_EQ(blur.varianceThreshold, 0.0625f);
}
