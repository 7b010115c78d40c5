#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene/named_object_holder.h"
#include "scene/object_holder.h"
#include "scene/shared_holder_hub.h"
#include "script/vertex_map_base.h"
#include "script/shader_node.h"
#include "script/symbol_objects.h"

#include "instance/test_support/script_run_fixture.h"

namespace {

// A registered object that records its own end.
struct Thing {
    explicit Thing(int* deaths) : deaths(deaths) {}
    ~Thing() { ++*deaths; }
    int* deaths;
};

// A shared object that counts its own uses and records its preparation calls.
class Counted : public MiscSharedObject {
public:
    Counted(int* deaths, std::vector<int>* calls, int answer)
        : deaths(deaths), calls(calls), answer(answer) {}
    ~Counted() override { ++*deaths; }
    const char* getTypeName() const override { return "counted"; }
    int raytraceInit(int flags) override {
        if (calls) calls->push_back(flags);
        return answer;
    }
    void raytraceExit(int flags) override {
        if (calls) calls->push_back(-flags);
    }
    int* deaths;
    std::vector<int>* calls;
    int answer;
};

SharedHolderLinkAutoBase entryLink(NamedObjectInfo* entry) {
    SharedHolderLinkAutoBase l;
    l.assign(SharedHolderLinkBase(entry));
    return l;
}

SharedHolderLinkAutoBase bareLink(SharedCountedObject* object, uint64_t extra = 0) {
    SharedHolderLinkAutoBase l;
    l.assign(SharedHolderLinkBase(object, extra));
    return l;
}

// A shared object reached from two groups and a script symbol lives until the last of them
// lets go; then its registry entry is gone and the object freed exactly once.
TEST(SharedLinks, ObjectLivesUntilItsLastHolderGoes) {
    int deaths = 0;
    SharedHolder<Thing> registry;
    NamedObjectInfo* entry = registry.add(new Thing(&deaths), "rock", "");

    auto* first = new ObjectHolder;
    auto* second = new ObjectHolder;
    first->firstLinks.add(entryLink(entry), 0x4);
    second->secondLinks.add(entryLink(entry), 0);
    auto* symbol = new sl_fiberpack;
    symbol->addUse();
    symbol->setsharedlink(SharedHolderLinkBase(entry));
    EXPECT_EQ(entry->useCount, 3);

    delete first;
    EXPECT_EQ(entry->useCount, 2);
    symbol->dropUse();
    EXPECT_EQ(entry->useCount, 1);
    EXPECT_EQ(registry.find("rock"), entry);
    EXPECT_EQ(deaths, 0);

    delete second;
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(registry.find("rock"), nullptr);
}

TEST(SharedLinks, HubKeepsOneUsePerTargetAndOrsFlags) {
    int deaths = 0;
    auto* object = new Counted(&deaths, nullptr, 1);
    object->addUse(); // the test's own use
    {
        ObjectHolderSharedLinks hub;
        hub.add(bareLink(object), 0x100);
        hub.add(bareLink(object), 0x200);
        EXPECT_EQ(hub.count(), 1u);
        EXPECT_EQ(object->useCount, 2u);
        ASSERT_NE(hub.find(object), nullptr);
        EXPECT_EQ(hub.find(object)->flags, 0x301u); // the link's own bit and both flag words

        // An empty link changes nothing; an uncounted object is held without a use.
        hub.add(SharedHolderLinkAutoBase(), 0x100);
        EXPECT_EQ(hub.count(), 1u);
        int otherDeaths = 0;
        Counted uncounted(&otherDeaths, nullptr, 1);
        hub.add(bareLink(&uncounted, SharedHolderLinkBase::flagUncounted), 0);
        EXPECT_EQ(hub.count(), 2u);
        EXPECT_EQ(uncounted.useCount, 0u);

        // Added flags never change how a target is counted: a counted object stays counted.
        int thirdDeaths = 0;
        auto* third = new Counted(&thirdDeaths, nullptr, 1);
        hub.add(bareLink(third), 0x3);
        EXPECT_EQ(hub.find(third)->flags, 0x1u);
        EXPECT_EQ(third->useCount, 1u);
        EXPECT_EQ(thirdDeaths, 0);

        hub.free();
        EXPECT_EQ(thirdDeaths, 1);
        EXPECT_EQ(hub.count(), 0u);
        EXPECT_EQ(object->useCount, 1u);
        EXPECT_EQ(otherDeaths, 0);
        // A freed hub takes links again.
        hub.add(bareLink(object), 0);
        EXPECT_EQ(object->useCount, 2u);
    }
    EXPECT_EQ(object->useCount, 1u);
    object->dropUse();
    EXPECT_EQ(deaths, 1);
}

TEST(SharedLinks, HubGrowsAndStillFindsEveryTarget) {
    const int n = 300;
    int deaths = 0;
    std::vector<Counted*> objects;
    ObjectHolderSharedLinks hub;
    EXPECT_EQ(hub.bucketCount(), 4u);
    for (int i = 0; i < n; ++i) {
        objects.push_back(new Counted(&deaths, nullptr, 1));
        hub.add(bareLink(objects.back()), i << 8);
    }
    EXPECT_EQ(hub.count(), static_cast<size_t>(n));
    // 300 links over 4 buckets pass the load limit (more than 8 per two buckets) several times.
    EXPECT_GT(hub.bucketCount(), 4u);
    for (int i = 0; i < n; ++i) {
        SharedHolderLinkBase* l = hub.find(objects[i]);
        ASSERT_NE(l, nullptr) << i;
        EXPECT_EQ(l->flags, (static_cast<uint64_t>(i) << 8) | 1u) << i;
        EXPECT_EQ(objects[i]->useCount, 1u);
    }
    hub.free();
    EXPECT_EQ(deaths, n);
    EXPECT_EQ(hub.bucketCount(), 4u);
}

// A set that takes over another's links holds its own use of each target, with its flags, and
// keeps the targets alive after the other set lets go; a target both hold is not taken twice.
TEST(SharedLinks, HubTakesEveryLinkOfAnother) {
    int deaths = 0;
    auto* a = new Counted(&deaths, nullptr, 1);
    auto* b = new Counted(&deaths, nullptr, 1);
    ObjectHolderSharedLinks from, to;
    from.add(bareLink(a), 0x100);
    from.add(bareLink(b), 0x200);
    to.add(bareLink(b), 0x400);
    to.addAll(from);
    to.addAll(to); // itself: nothing changes
    EXPECT_EQ(to.count(), 2u);
    EXPECT_EQ(a->useCount, 2u);
    EXPECT_EQ(b->useCount, 2u);
    ASSERT_NE(to.find(a), nullptr);
    EXPECT_EQ(to.find(a)->flags, 0x101u);
    EXPECT_EQ(to.find(b)->flags, 0x601u);
    from.free();
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(a->useCount, 1u);
    to.free();
    EXPECT_EQ(deaths, 2);
}

TEST(SharedLinks, RaytracePhaseStopsCallingAfterAFailure) {
    int deaths = 0;
    std::vector<int> calls;
    // Three targets, the second of which fails: whichever order the hub visits them in, the
    // calls stop right after the failing one.
    auto* a = new Counted(&deaths, &calls, 1);
    auto* b = new Counted(&deaths, &calls, 0);
    auto* c = new Counted(&deaths, &calls, 1);
    ObjectHolderSharedLinks hub;
    hub.add(bareLink(a), 0x100);
    hub.add(bareLink(b), 0x200);
    hub.add(bareLink(c), 0x300);
    EXPECT_EQ(hub.processElements(0x100), 0);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), 0x201); // the failing target's link flags
    EXPECT_LE(calls.size(), 3u);

    // The exit phase reaches every target.
    calls.clear();
    EXPECT_EQ(hub.processElements(0x400), 0x400);
    EXPECT_EQ(calls.size(), 3u);
    for (int f : calls)
        EXPECT_LT(f, 0);
    hub.free();
    EXPECT_EQ(deaths, 3);
}

// ---------------------------------------------------------------- registries

TEST(NamedRegistries, LookupListingAndRemoval) {
    int deaths = 0;
    SharedHolder<Thing> registry;
    NamedObjectInfo* rock = registry.add(new Thing(&deaths), "rock", "Big rock");
    NamedObjectInfo* tree = registry.add(new Thing(&deaths), "tree", nullptr);
    NamedObjectInfo* anon = registry.add(new Thing(&deaths), "", nullptr);
    NamedObjectInfo* shown = registry.add(new Thing(&deaths), nullptr, "shown only");
    EXPECT_EQ(registry.find("rock"), rock);
    EXPECT_EQ(registry.find(""), nullptr); // unnamed entries are listed, never found
    (void)shown;

    SharedHolderLinkAutoBase a = entryLink(tree), b = entryLink(tree);
    EXPECT_STREQ(a.getLinkedName(), "tree");
    EXPECT_STREQ(SharedHolderLinkBase(rock).getLinkedName(), "Big rock");
    EXPECT_STREQ(SharedHolderLinkBase(anon).getLinkedName(), "<unnamed>");
    tree->flags = -3;
    MemoryOutput out;
    auto* stream = new PGStdioStream(nullptr, nullptr, out.file());
    stream->increaseUseCount();
    registry.display_names(*stream, 0);
    std::string listing = out.take();
    stream->decreaseUseCount();
    EXPECT_EQ(listing, "     Big rock\n"
                       "     tree uc:2 flags:-3\n"
                       "     <unnamed>\n"
                       "     shown only\n");

    // The last use removes the entry; the cache is rebuilt for the next lookup.
    a.release();
    EXPECT_EQ(deaths, 0);
    b.release();
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(registry.find("tree"), nullptr);
    EXPECT_EQ(registry.find("rock"), rock);

    registry.totalFree();
    EXPECT_EQ(deaths, 4);
    EXPECT_EQ(registry.find("rock"), nullptr);
}

TEST(NamedRegistries, CountingRegistryHoldsOneUse) {
    int deaths = 0;
    auto* kept = new Counted(&deaths, nullptr, 1);
    auto* alone = new Counted(&deaths, nullptr, 1);
    kept->addUse(); // someone else holds it too
    {
        SharedHolderAuto<Counted> registry;
        registry.add(kept, "kept", nullptr);
        registry.add(alone, "alone", nullptr);
        EXPECT_EQ(kept->useCount, 2u);
        EXPECT_EQ(alone->useCount, 1u);
        registry.totalFree();
    }
    EXPECT_EQ(deaths, 1); // only the object nobody else holds
    EXPECT_EQ(kept->useCount, 1u);
    kept->dropUse();
    EXPECT_EQ(deaths, 2);
}

TEST(NamedRegistries, EntriesPrepareTheirObjects) {
    int deaths = 0;
    std::vector<int> calls;
    MiscSharedObjectHolder registry;
    NamedObjectInfo* e = registry.add(new Counted(&deaths, &calls, 1), "sky", "");
    ObjectHolder group;
    group.firstLinks.add(entryLink(e), 0x100);
    EXPECT_EQ(group.initExitRaytrace(0x100), 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], 0x100);
    group.firstLinks.free();
    EXPECT_EQ(deaths, 1);
}

} // namespace
