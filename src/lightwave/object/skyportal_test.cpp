/*
 * Checks light portals through the panel values, total texts and stream bytes they produce. Most
 * tests put records into a holder, each with its own data, set the group fields directly and then
 * read an importance, which recomputes the shares and the text. The stream tests save a record to
 * memory, compare or inspect the bytes and load them into a second record, or load a hand-made
 * damaged stream. One test leaves the holder's lists alone and deletes its records itself, to
 * follow the use count of data they share.
 */
#include "lightwave/object/skyportal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cext/cext_ram.h"

namespace {

void* id(uintptr_t v) {
    return reinterpret_cast<void*>(v);
}

// A portal record with its own data, added to the holder under a surface key as a reader does.
SkyportalLightData* addPortal(SurfaceExtHolder& holder, const char* light, uintptr_t lightId,
                              uint64_t surface) {
    // Separate data matters here: the share count skips records with the same data, so portals
    // sharing it would not see each other's claims.
    SkyportalLightData* p = new SkyportalLightData(&holder, new SkyportalData(&holder), light, id(lightId));
    holder.add(surface, p, SurfaceExtLinkable::typeLightPortal);
    return p;
}

// Writes the fields directly, past the importance's set, so the total text stays as it was until
// the importance is read.
void enable(SkyportalGroup& g, double importance) {
    g.enabled.value = 1;
    g.importance.value = importance;
}

// The total text after the panel reads the importance (which refreshes the shares).
std::string total(SkyportalGroup& g) {
    // Called for its side effect only; the returned pointer is not needed.
    g.importance.get();
    return g.total.value;
}

std::vector<unsigned char> bytesOf(cext_ram& s) {
    return std::vector<unsigned char>(s.data, s.data + s.dataLength);
}

} // namespace

TEST(Skyportal, FreshPortalClaimsEverything) {
    SurfaceExtHolder holder;
    const uint64_t surface = newSurfaceExtOwnerKey();
    SkyportalLightData* p = addPortal(holder, "Sun", 0x20000001, surface);
    // With no other portal the start value is 1 minus 0, so an exact comparison holds.
    EXPECT_EQ(p->photons.importance.value, 1.0);
    EXPECT_EQ(p->caustics.importance.value, 1.0);
    // Read without a get, so this is the text written while the group was being added.
    EXPECT_STREQ(p->photons.total.value, "100.0 %");
    EXPECT_EQ(total(p->caustics), "100.0 %");
    EXPECT_STREQ(p->name(), "Vorn3LightPortal - Sun");
    EXPECT_EQ(p->id(), 0x20000001u);

    // Parameters in order: the light choice (tag 3), then switch, importance and total per group.
    const XPanelGUIel* el = p->firstParam();
    const char* labels[] = {"Light",
                            "Enable photons portal",
                            "Importance",
                            "All lightportals importance",
                            "Enable caustics portal",
                            "Importance",
                            "All lightportals importance"};
    const int tags[] = {3, 4, 4, 4, 5, 5, 5};
    for (int i = 0; i < 7; i++, el = el->next) {
        ASSERT_NE(el, nullptr);
        EXPECT_STREQ(el->label, labels[i]);
        EXPECT_EQ(el->tag, tags[i]);
    }
    // A null pointer after seven steps shows that no further parameter was added.
    EXPECT_EQ(el, nullptr);
    EXPECT_STREQ(p->photons.total.typeName, "sInfo");
    EXPECT_STREQ(p->choice.typeName, "iPopChoice");

    // Not put into the holder; it lives on the stack, and its destructor drops the only use of its
    // data.
    SkyportalLightData unnamed(&holder, new SkyportalData(&holder), "", nullptr);
    EXPECT_STREQ(unnamed.name(), "Vorn3LightPortal");
}

TEST(Skyportal, PortalsOfOneLightShareTheirImportance) {
    SurfaceExtHolder holder;
    const uint64_t s1 = newSurfaceExtOwnerKey(), s2 = newSurfaceExtOwnerKey(), s3 = newSurfaceExtOwnerKey();
    SkyportalLightData* a = addPortal(holder, "Sun", 0x20000001, s1);
    SkyportalLightData* b = addPortal(holder, "Sun", 0x20000001, s2);
    enable(a->photons, 0.7);
    enable(b->photons, 0.7);
    // Each side adds its own 0.7 to the other's 0.7, so both show 140.
    EXPECT_EQ(total(a->photons), "140.0 % (will truncate)");
    EXPECT_EQ(total(b->photons), "140.0 % (will truncate)");

    // A switched-off group claims nothing for that group, while its other group still counts.
    b->photons.enabled.value = 0;
    enable(b->caustics, 0.25);
    // This group's switch is still off, yet its own importance enters its total: 0.25 from the
    // other portal and 0.5 make 75.
    a->caustics.importance.value = 0.5;
    EXPECT_EQ(total(a->photons), "70.0 %");
    EXPECT_EQ(total(a->caustics), "75.0 %");

    // A third portal made now starts with what the others leave.
    SkyportalLightData* c = addPortal(holder, "Sun", 0x20000001, s3);
    // Only switched-on groups are subtracted: 0.7 from the first portal leaves 0.3 for photons,
    // and 0.25 from the second leaves 0.75 for caustics. The tolerance is there because 1 minus
    // 0.7 is not exact in binary.
    EXPECT_NEAR(c->photons.importance.value, 0.3, 1e-12);
    EXPECT_NEAR(c->caustics.importance.value, 0.75, 1e-12);
    EXPECT_STREQ(c->photons.total.value, "100.0 %");
}

TEST(Skyportal, SameLightRule) {
    struct Case {
        const char* what;
        const char* nameA;
        uint64_t idA;
        const char* nameB;
        uint64_t idB;
        bool same;
    };
    // The first pair stands for the portal and the second for the light; the order matters, since
    // only the first name decides whether names or identities are compared.
    const Case cases[] = {
        {"equal ids, no names", "", 0x20000005, "", 0x20000005, true},
        {"object and light with equal low bits", "", 0x10000005, "", 0x20000005, false},
        {"names decide when the portal has one", "Sun", 0x20000001, "Sun", 0x20000002, true},
        {"different names", "Sun", 0x20000001, "Moon", 0x20000001, false},
        {"named portal, unnamed light", "Sun", 0x20000001, "", 0x20000001, false},
        {"kinds still decide with names", "Sun", 0x10000001, "Sun", 0x20000001, false},
        {"unnamed portal compares identities", "", 0x20000001, "Sun", 0x20000002, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SkyportalData::sameLight(c.nameA, c.idA, c.nameB, c.idB), c.same) << c.what;

    // Through the shares: an object portal and a light portal of equal low bits stay apart.
    SurfaceExtHolder holder;
    const uint64_t s1 = newSurfaceExtOwnerKey(), s2 = newSurfaceExtOwnerKey();
    SkyportalLightData* object = addPortal(holder, "", 0x10000005, s1);
    SkyportalLightData* light = addPortal(holder, "", 0x20000005, s2);
    enable(object->photons, 1);
    enable(light->photons, 1);
    // Had the two counted as one light, the total would be 200 with the truncation note.
    EXPECT_EQ(total(light->photons), "100.0 %");
}

TEST(Skyportal, ChoicesWithoutALightSource) {
    SurfaceExtHolder holder;
    const uint64_t surface = newSurfaceExtOwnerKey();
    SkyportalLightData* p = addPortal(holder, "Sun", 0x20000001, surface);
    SkyportalData* data = p->data;
    EXPECT_EQ(data->elements(), 0);
    EXPECT_STREQ(data->element(0), "");
    EXPECT_STREQ(data->element(-1), "");
    // The light list is empty here, so every index is out of range and clears the choice. The
    // light is put back in each round so that the clearing can be seen again.
    for (int choice : {0, 3, -1}) {
        p->lightName = "Sun";
        p->lightId = 0x20000001;
        p->choice.set(&choice);
        EXPECT_EQ(p->lightName.length(), 0u) << choice;
        EXPECT_EQ(p->lightId, 0u) << choice;
        EXPECT_EQ(data->editing, p);
        // The read searches anew and falls back to 0, even though 3 or -1 was stored just before.
        EXPECT_EQ(*static_cast<int32_t*>(p->choice.get()), 0);
    }
}

TEST(Skyportal, RecordsReleaseTheirData) {
    SurfaceExtHolder holder;
    SkyportalData* shared = new SkyportalData(&holder);
    // These records are not added to the holder, so the test deletes them itself.
    SkyportalLightData* a = new SkyportalLightData(&holder, shared, "Sun", id(0x20000001));
    SkyportalLightData* b = new SkyportalLightData(&holder, shared, "Sun", id(0x20000001));
    EXPECT_EQ(shared->getUseCount(), 2u);
    EXPECT_EQ(shared->portals.count(), 2u);
    shared->editing = a;
    // One use remains after this, so the data can still be examined below.
    delete a;
    EXPECT_EQ(shared->portals.count(), 1u);
    EXPECT_EQ(shared->portals.head()->item, b);
    EXPECT_EQ(shared->editing, nullptr);
    delete b; // the last reference deletes the data (the leak checker sees it otherwise)
}

TEST(Skyportal, StreamLayoutOfTheLightChoice) {
    // The count is 12 plus the name length and leaves out the zero and padding, so "Sun" declares
    // 15 but takes 16 bytes after the group header.
    struct Case {
        const char* name;
        std::vector<unsigned char> nameBytes; // name, zero, padding
        uint32_t count;
    };
    const Case cases[] = {
        {"Sun", {'S', 'u', 'n', 0}, 15},          // odd length: L + 1 bytes
        {"Lamp", {'L', 'a', 'm', 'p', 0, 0}, 16}, // even length: L + 2 bytes
        {"", {}, 12},
    };
    for (const Case& c : cases) {
        SurfaceExtHolder holder;
        const uint64_t surface = newSurfaceExtOwnerKey();
        SkyportalLightData* p = addPortal(holder, c.name, 0x20000001, surface);
        p->photons.enabled.value = 1;
        p->caustics.importance.value = 0.5;
        cext_ram out(nullptr, 0);
        p->save(&out);
        // The header word holds tag 3 in its top four bits of the low half and the count in the
        // twelve below. The high and low identity words and the name length follow, all with the
        // highest byte first.
        std::vector<unsigned char> expected = {
            0, 0, 0x30, static_cast<unsigned char>(c.count),     0, 0, 0, 0, 0x20, 0, 0, 1,
            0, 0, 0,    static_cast<unsigned char>(c.count - 12)};
        expected.insert(expected.end(), c.nameBytes.begin(), c.nameBytes.end());
        // Tags 4 and 5 each hold 8 bytes: the switch as an integer and the importance as a 4-byte
        // float, where 0x3F800000 is 1.0 and 0x3F000000 is 0.5. The total text adds no bytes. A
        // zero word ends the record.
        const std::vector<unsigned char> groups = {0,    0, 0x40, 8, 0, 0, 0,    1, 0x3F, 0x80, 0, 0, 0, 0,
                                                   0x50, 8, 0,    0, 0, 0, 0x3F, 0, 0,    0,    0, 0, 0, 0};
        expected.insert(expected.end(), groups.begin(), groups.end());
        EXPECT_EQ(bytesOf(out), expected) << c.name;

        // Loading it back (with a word behind it) restores the light and stops at the word.
        std::vector<unsigned char> stream = expected;
        stream.insert(stream.end(), {0xAB, 0xCD, 0xEF, 0x01});
        // Starts without a light and with both importances at 1, so the name, identity and 0.5
        // checked below must come from the stream.
        SkyportalLightData* q = addPortal(holder, "", 0, surface);
        cext_ram in(stream.data(), stream.size());
        q->load(&in);
        EXPECT_EQ(in.position, expected.size()) << c.name;
        EXPECT_STREQ(q->lightName.c_str(), c.name);
        EXPECT_EQ(q->lightId, 0x20000001u);
        EXPECT_EQ(q->photons.enabled.value, 1);
        EXPECT_EQ(q->caustics.importance.value, 0.5);
        // The flag has to be down again after loading, or the list of free lights would stay
        // empty.
        EXPECT_FALSE(q->data->loading);
    }
}

TEST(Skyportal, DamagedLightChoiceKeepsTheStreamInStep) {
    // A name length beyond the group's count is not read; the group is skipped by its count and the
    // photon group after it is still found.
    const std::vector<unsigned char> stream = {0,    0, 0x30, 16, 0,    0,   0,   0,   0x20, 0, 0,    9,
                                               0x7F, 0, 0,    0,  'a',  'b', 'c', 'd', 0,    0, 0x40, 8,
                                               0,    0, 0,    1,  0x3F, 0,   0,   0,   0,    0, 0,    0};
    // The first group declares 16 bytes, which leaves 4 for the name, while the length word says
    // 0x7F000000. The load gives up after 12 bytes, and the four letters are passed over by the
    // count.
    SurfaceExtHolder holder;
    const uint64_t surface = newSurfaceExtOwnerKey();
    SkyportalLightData* p = addPortal(holder, "Old", 0x20000003, surface);
    cext_ram in(const_cast<unsigned char*>(stream.data()), stream.size());
    p->load(&in);
    EXPECT_STREQ(p->lightName.c_str(), "Old");
    // The stream's identity ends in 9; the old one ending in 3 shows that a rejected choice
    // changes neither name nor identity.
    EXPECT_EQ(p->lightId, 0x20000003u);
    EXPECT_EQ(p->photons.enabled.value, 1);
    EXPECT_EQ(p->photons.importance.value, 0.5);
    EXPECT_EQ(in.position, stream.size());
}

TEST(Skyportal, OverlongLightNameStillSavesAValidGroup) {
    SurfaceExtHolder holder;
    const uint64_t surface = newSurfaceExtOwnerKey();
    // Longer than the 4083 bytes that fit beside the 12 fixed ones in a 12-bit count, so saving
    // has to cut it.
    const std::string longName(5000, 'x');
    SkyportalLightData* p = addPortal(holder, longName.c_str(), 0x20000001, surface);
    cext_ram out(nullptr, 0);
    p->save(&out);
    ASSERT_GE(out.dataLength, 4u);
    EXPECT_EQ(out.data[0], 0);
    EXPECT_EQ(out.data[1], 0);
    EXPECT_EQ(out.data[2], 0x3F); // tag 3, count 0xFFF
    EXPECT_EQ(out.data[3], 0xFF);
    SkyportalLightData* q = addPortal(holder, "", 0, surface);
    cext_ram in(out.data, out.dataLength);
    q->load(&in);
    // The loaded name has the cut length, not 5000; with its closing zero it fills 4084 bytes,
    // already even.
    EXPECT_EQ(q->lightName.length(), static_cast<size_t>(XPGpopchoicePortal::maxNameLength));
    EXPECT_EQ(in.position, out.dataLength);
    EXPECT_EQ(q->photons.importance.value, 1.0);
}
