#include "scene/water_simulation.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/interruptable.h"
#include "script/test_support/kept_entry.h"

namespace {

double total(BitmapFloatGray const& b) {
    double s = 0.0;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
            s += b.getgray(x, y);
    return s;
}

// A grey source with one cell set.
struct Impulse : BitmapFloatGray {
    Impulse(int w, int h, int x, int y, float v) : BitmapFloatGray(w, h) {
        set(0.0f);
        putcol(x, y, v);
    }
};

TEST(WaterSimulation, OneStepSpreadsAnImpulseToItsNeighboursCyclically) {
    SimpleWaterHeightMapSimulation water;
    water.setSize(6, 5);
    water.disturb(Impulse(6, 5, 0, 0, 1.0f), 2.0f);
    BitmapFloatGray out;
    ASSERT_EQ(water.iterateFraction(&out, 1.0f, 0.0f, nullptr), 1);
    ASSERT_EQ(out.width(), 6);
    ASSERT_EQ(out.height(), 5);
    // The target shows the state before the last step (the disturbance), the newest state the
    // step's result.
    EXPECT_FLOAT_EQ(out.getgray(0, 0), 2.0f);
    BitmapFloatGray const& step = water.newest();
    // The corner cell's neighbours wrap to the last column and row.
    const struct {
        int x, y;
        float v;
    } cells[] = {{0, 0, 0.0f}, {1, 0, 0.8f}, {5, 0, 0.8f}, {0, 1, 0.8f}, {0, 4, 0.8f}, {1, 1, 0.2f},
                 {5, 4, 0.2f}, {5, 1, 0.2f}, {1, 4, 0.2f}, {2, 2, 0.0f}, {3, 0, 0.0f}};
    for (auto const& c : cells)
        EXPECT_FLOAT_EQ(step.getgray(c.x, c.y), c.v) << c.x << "," << c.y;

    // The next step subtracts the state before: the centre becomes 4 x 0.4 x 0.8 + 4 x 0.1 x 0.2 - 2.
    water.iterateFraction(&out, 1.0f, 0.0f, nullptr);
    EXPECT_NEAR(water.newest().getgray(0, 0), 4 * 0.4 * 0.8 + 4 * 0.1 * 0.2 - 2.0, 1e-6);
}

TEST(WaterSimulation, UndampedStepsKeepTheDisturbanceAndDampedOnesDecay) {
    // Without damping the rule keeps the difference between the two states' totals (what the
    // disturbance added); damping makes the waves die down.
    for (float attenuation : {0.0f, 0.05f}) {
        SimpleWaterHeightMapSimulation water;
        water.setSize(32, 32);
        water.disturb(Impulse(32, 32, 10, 20, 1.0f), 1.0f);
        BitmapFloatGray out;
        double peak = 0.0;
        for (int i = 0; i < 200; ++i) {
            water.iterateFraction(&out, 1.0f, attenuation, nullptr);
            if (attenuation == 0.0f) {
                ASSERT_NEAR(total(water.newest()) - total(water.older()), 1.0, 1e-3) << i;
            }
            if (i == 0)
                for (int y = 0; y < 32; ++y)
                    for (int x = 0; x < 32; ++x)
                        peak = std::max(peak, std::fabs(double(water.newest().getgray(x, y))));
        }
        double late = 0.0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                late = std::max(late, std::fabs(double(water.newest().getgray(x, y))));
        if (attenuation > 0.0f) {
            EXPECT_LT(late, peak * 0.01);
        } else {
            EXPECT_GT(late, 0.1);
        }
    }
}

TEST(WaterSimulation, FractionalStepsAddUpAndBlendBetweenTheLastTwoStates) {
    SimpleWaterHeightMapSimulation water;
    water.setSize(4, 4);
    water.disturb(Impulse(4, 4, 1, 1, 1.0f), 1.0f);
    BitmapFloatGray out;
    // Half a step runs none: the target lies halfway from the older state (0) to the newest.
    water.iterateFraction(&out, 0.5f, 0.0f, nullptr);
    EXPECT_FLOAT_EQ(out.getgray(1, 1), 0.5f);
    EXPECT_FLOAT_EQ(water.phase(), 0.5f);
    EXPECT_FLOAT_EQ(water.newest().getgray(1, 1), 1.0f);
    // The second half completes one step; the target is the state before that step.
    water.iterateFraction(&out, 0.5f, 0.0f, nullptr);
    EXPECT_FLOAT_EQ(water.phase(), 0.0f);
    EXPECT_FLOAT_EQ(water.newest().getgray(2, 1), 0.4f);
    EXPECT_FLOAT_EQ(out.getgray(1, 1), 1.0f);
    // Nothing asked, or less: no step, the phase is dropped.
    water.iterateFraction(&out, 0.25f, 0.0f, nullptr);
    water.iterateFraction(&out, -3.0f, 0.0f, nullptr);
    EXPECT_FLOAT_EQ(water.phase(), 0.0f);
    EXPECT_FLOAT_EQ(out.getgray(1, 1), 1.0f);
}

double farSide(SimpleWaterHeightMapSimulation const& water) {
    double s = 0.0;
    for (int y = 0; y < 8; ++y)
        for (int x = 9; x < 16; ++x)
            s += std::fabs(water.newest().getgray(x, y));
    return s;
}

TEST(WaterSimulation, ObstacleMaskKeepsWavesInsideTheirWalls) {
    // Walls at columns 0 and 8 enclose columns 1 to 7 (rows wrap, columns would too): nothing
    // reaches columns 9 to 15.
    BitmapFloatGray mask(16, 8);
    mask.set(1.0f);
    for (int y = 0; y < 8; ++y) {
        mask.putcol(0, y, 0.0f);
        mask.putcol(8, y, 0.0f);
    }
    KeptEntry entry(&mask);
    SharedLinkAuto<Bitmap> link;
    link.assign(SharedHolderLinkBase(&entry));
    SimpleWaterHeightMapSimulation water;
    water.setSize(16, 8);
    water.setBounds(link);
    water.disturb(Impulse(16, 8, 4, 4, 1.0f), 1.0f);
    BitmapFloatGray out;
    for (int i = 0; i < 12; ++i) {
        water.iterateFraction(&out, 1.0f, 0.0f, nullptr);
        // The state before the step was masked: its wall cells are 0.
        for (int y = 0; y < 8; ++y)
            ASSERT_EQ(water.older().getgray(8, y), 0.0f);
        ASSERT_EQ(farSide(water), 0.0) << i;
    }
    EXPECT_GT(water.newest().getgray(4, 4) * water.newest().getgray(4, 4), 0.0f);
    // Without the mask the waves pass.
    water.setBounds(SharedLinkAuto<Bitmap>());
    for (int i = 0; i < 3; ++i)
        water.iterateFraction(&out, 1.0f, 0.0f, nullptr);
    EXPECT_GT(farSide(water), 0.0);
}

TEST(WaterSimulation, AnyTargetFormatGetsTheSameHeightsAndInterruptionsKeepDoneSteps) {
    SimpleWaterHeightMapSimulation a, b;
    for (SimpleWaterHeightMapSimulation* w : {&a, &b}) {
        w->setSize(8, 8);
        w->disturb(Impulse(8, 8, 3, 3, 0.9f), 1.0f);
    }
    BitmapFloatGray grey;
    BitmapCharRGBA bytes;
    a.iterateFraction(static_cast<Bitmap*>(&grey), 1.0f, 0.0f, nullptr);
    b.iterateFraction(static_cast<Bitmap*>(&bytes), 1.0f, 0.0f, nullptr);
    ASSERT_EQ(bytes.width(), 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_NEAR(bytes.getgray(x, y), std::clamp(grey.getgray(x, y), 0.0f, 1.0f), 1.0f / 255);

    struct StopAfter : Interruptable {
        int left = 2;
        bool interrupted() override { return --left < 0; }
    } stop;
    SimpleWaterHeightMapSimulation c;
    c.setSize(8, 8);
    c.disturb(Impulse(8, 8, 3, 3, 1.0f), 1.0f);
    BitmapFloatGray out;
    EXPECT_EQ(c.iterateFraction(&out, 10.0f, 0.0f, &stop), 0);
    // Three steps ran (the check answers after each): the state equals three plain steps.
    SimpleWaterHeightMapSimulation d;
    d.setSize(8, 8);
    d.disturb(Impulse(8, 8, 3, 3, 1.0f), 1.0f);
    BitmapFloatGray ref;
    d.iterateFraction(&ref, 3.0f, 0.0f, nullptr);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_FLOAT_EQ(c.newest().getgray(x, y), d.newest().getgray(x, y));
}

} // namespace
