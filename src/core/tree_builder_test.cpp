#include "core/tree_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

EasyThreadsGroup* testGroup() {
    static ez_group_implementation group;
    return &group;
}

// A fake text stream: collects what it is given.
struct TextSink {
    std::string text;
    TextSink& operator<<(char const* s) {
        text += s;
        return *this;
    }
    TextSink& operator<<(int v) {
        text += std::to_string(v);
        return *this;
    }
    TextSink& operator<<(PGTextStreamSpecial code) {
        text += static_cast<int>(code) == 1 ? "\n" : "?";
        return *this;
    }
};

// Builds a complete binary tree over [0, leaves): node n covers a range, its children are 2n + 1
// and 2n + 2. A builder that splits a range hands its left half to a new builder when a slot is
// free and builds the rest itself.
class RangeTreeRoot;

class RangeBuilder : public EzTreeBuilder, public ez_runable {
public:
    RangeBuilder(RangeTreeRoot* r, int s) : owner(r), slot(s) {}
    void run(int) override;
    void build(int node, int lo, int hi);

    RangeTreeRoot* owner;
    int slot;
    int node = 0, lo = 0, hi = 0;
};

class RangeTreeRoot : public EzTreeBuilderRoot {
public:
    RangeTreeRoot(int capacity, int leaves) : EzTreeBuilderRoot(capacity), sums(4 * leaves) {}
    EzTreeBuilder* allocBuilder(int slot, int) override {
        allocs.fetch_add(1);
        return failAlloc ? nullptr : new RangeBuilder(this, slot);
    }
    bool breakBuild() const override { return askBreak; }

    std::vector<std::atomic<long>> sums;
    std::atomic<int> allocs{0}, spawned{0};
    bool failAlloc = false;
    bool askBreak = false;
};

void RangeBuilder::run(int) {
    build(node, lo, hi);
    owner->builderDone(slot); // deletes this builder
}

void RangeBuilder::build(int n, int l, int h) {
    if (h - l == 1) {
        owner->sums[n].store(l);
        return;
    }
    int mid = (l + h) / 2;
    auto* helper = static_cast<RangeBuilder*>(owner->findBuilder(slot));
    if (helper) {
        helper->node = 2 * n + 1;
        helper->lo = l;
        helper->hi = mid;
        owner->spawned.fetch_add(1);
        testGroup()->spawnNew(*helper, nullptr, helper->slot, 1);
    } else {
        build(2 * n + 1, l, mid);
    }
    build(2 * n + 2, mid, h);
}

TEST(TreeBuilder, ParallelBuildFillsEveryNodeAndWaits) {
    const int leaves = 1 << 12;
    RangeTreeRoot root(4, leaves);
    auto* first = static_cast<RangeBuilder*>(root.initBuilders());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->root, 1);
    EXPECT_TRUE(root.building());
    EXPECT_EQ(root.running(), 1);
    first->node = 0;
    first->lo = 0;
    first->hi = leaves;
    first->run(0);
    TextSink sink;
    root.waitForBuilders(&sink);
    EXPECT_FALSE(root.building());
    EXPECT_FALSE(root.broken());
    EXPECT_EQ(root.running(), 0);
    EXPECT_EQ(sink.text, "DBG running=0\n");
    EXPECT_GT(root.spawned.load(), 0);
    // Every leaf was written exactly where the tree puts it: walk down by halving.
    for (int leaf = 0; leaf < leaves; leaf += 97) {
        int n = 0, l = 0, h = leaves;
        while (h - l > 1) {
            int mid = (l + h) / 2;
            if (leaf < mid)
                n = 2 * n + 1, h = mid;
            else
                n = 2 * n + 2, l = mid;
        }
        EXPECT_EQ(root.sums[n].load(), leaf);
    }
    for (int s = 0; s < root.capacity(); s++)
        EXPECT_EQ(root.builder(s), nullptr);
}

TEST(TreeBuilder, SlotsRunOutAndComeBack) {
    RangeTreeRoot root(2, 4);
    ASSERT_NE(root.initBuilders(), nullptr);
    EzTreeBuilder* second = root.findBuilder(0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(root.builder(1), second);
    int allocs = root.allocs.load();
    EXPECT_EQ(root.findBuilder(0), nullptr);
    EXPECT_EQ(root.allocs.load(), allocs) << "a full table must not make a builder";
    root.builderDone(0);
    EXPECT_EQ(root.running(), 1);
    EzTreeBuilder* again = root.findBuilder(1);
    EXPECT_EQ(root.builder(0), again); // the first free slot is reused
    root.builderDone(0);
    root.builderDone(1);
    root.builderDone(1); // a slot already free changes nothing
    root.askBreak = true;
    root.waitForBuilders(nullptr);
    EXPECT_TRUE(root.broken());
    EXPECT_EQ(root.running(), 0);
    // A new build starts clean, even though nobody waited for a wake-up of the old one.
    ASSERT_NE(root.initBuilders(), nullptr);
    EXPECT_FALSE(root.broken());
    EXPECT_EQ(root.running(), 1);
    root.builderDone(0);
    root.waitForBuilders(nullptr);
}

TEST(TreeBuilder, FailedFirstBuilderDoesNotHangTheWait) {
    RangeTreeRoot root(3, 4);
    root.failAlloc = true;
    EXPECT_EQ(root.initBuilders(), nullptr);
    EXPECT_EQ(root.running(), 0);
    TextSink sink;
    root.waitForBuilders(&sink); // returns at once
    EXPECT_EQ(root.running(), 0);
    root.freeBuilders();
    root.freeBuilders();
}

} // namespace
