#include "shapes/kd_space_distribution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/threads.h"
#include "sampling/test_support/chi_square.h"

namespace {

using Dist = KdSpaceDistribution<2>;

KdOrtoSpace box(float x0, float y0, float x1, float y1) {
    return KdOrtoSpace{{x0, y0, 0.0f}, {x1, y1, 0.0f}, 2};
}

// A distribution with one leaf per pixel of a W x H brightness image (row-major), the tree
// splitting the pixel range in halves.
struct ImageDistribution {
    MultiAllocator<char> nodes{1 << 16, 1 << 10, 8};
    _c_mutex lock;
    Dist dist;
    Dist::Builder builder;
    int W, H;
    std::vector<float> image;
    float total = 0.0f;

    ImageDistribution(int w, int h, std::vector<float> pixels) : W(w), H(h), image(std::move(pixels)) {
        lock.init();
        builder.setup(&nodes, &lock, &dist);
        total = builder.finalize(build(0, 0, W, H));
    }
    Dist::Node* build(int x0, int y0, int x1, int y1) {
        if (x1 - x0 == 1 && y1 - y0 == 1) {
            float area = 1.0f / static_cast<float>(W * H);
            return builder.addLeaf(box(float(x0) / W, float(y0) / H, float(x1) / W, float(y1) / H),
                                   image[x0 + y0 * W] * area);
        }
        bool alongX = x1 - x0 >= y1 - y0;
        int mid = alongX ? (x0 + x1) / 2 : (y0 + y1) / 2;
        Dist::Node* n = builder.addInner(alongX ? 0 : 1, alongX ? float(mid) / W : float(mid) / H);
        n->left = alongX ? build(x0, y0, mid, y1) : build(x0, y0, x1, mid);
        n->right = alongX ? build(mid, y0, x1, y1) : build(x0, mid, x1, y1);
        return n;
    }
};

// Draws from an image's distribution follow its brightness: a chi-square test over the pixels,
// no draw in a black pixel, and the density a draw reports is the tree's density at the point.
TEST(KdSpaceDistribution, SamplesFollowImageBrightness) {
    const int W = 16, H = 8;
    std::vector<float> img(W * H);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            img[x + y * W] =
                (x % 5 == 2) ? 0.0f : float((x + 1) * (1 + (y % 3))) + (x == 13 && y == 6 ? 60.0f : 0.0f);
    ImageDistribution d(W, H, img);
    double sum = 0.0;
    for (float v : img)
        sum += v;
    EXPECT_NEAR(d.total, sum / (W * H), 1e-4 * d.total);
    EXPECT_EQ(d.dist.rectangles[d.dist.count - 1].weight, 1.000001f);

    std::mt19937 gen(7);
    std::uniform_real_distribution<float> U(0.0f, 1.0f);
    const int N = 200000;
    std::vector<int> counts(W * H, 0);
    for (int i = 0; i < N; i++) {
        float u = U(gen), v = U(gen);
        if (u >= 1.0f) u = 0.99999994f;
        float p[2];
        float density = d.dist.sample(u, v, p);
        ASSERT_GE(p[0], 0.0f);
        ASSERT_LT(p[0], 1.0f);
        int px = static_cast<int>(p[0] * W), py = static_cast<int>(p[1] * H);
        ASSERT_GT(img[px + py * W], 0.0f) << px << "," << py;
        ASSERT_NEAR(density, d.dist.density(p), 1e-3f * density);
        ASSERT_NEAR(density, img[px + py * W] * W * H / sum, 1e-3 * density);
        counts[px + py * W]++;
    }
    expectCountsFollowBrightness(counts, img);
}

TEST(KdSpaceDistribution, EdgeCases) {
    MultiAllocator<char> nodes(4096, 1024, 8);
    // A single positive leaf: cumulative 1.000001, probability 1, uniform density 1.
    {
        Dist dist;
        Dist::Builder b;
        b.setup(&nodes, nullptr, &dist);
        Dist::Node* leaf = b.addLeaf(box(0, 0, 1, 1), 3.0f);
        EXPECT_FLOAT_EQ(b.finalize(leaf), 3.0f);
        ASSERT_EQ(dist.count, 1u);
        EXPECT_EQ(dist.rectangles[0].weight, 1.000001f);
        EXPECT_EQ(leaf->value, 1.0f);
        float p[2];
        EXPECT_NEAR(dist.sample(0.25f, 0.75f, p), 1.0f, 1e-5f);
        EXPECT_NEAR(p[0], 0.25f, 1e-6f);
        EXPECT_FLOAT_EQ(p[1], 0.75f);
    }
    // No leaf of positive weight (zero, negative, NaN): total 0 and an empty target.
    {
        Dist dist;
        Dist::Builder b;
        b.setup(&nodes, nullptr, &dist);
        Dist::Node* n = b.addInner(0, 0.5f);
        n->left = b.addLeaf(box(0, 0, 0.5f, 1), 0.0f);
        n->right = b.addLeaf(box(0.5f, 0, 1, 1), std::nanf(""));
        EXPECT_EQ(b.finalize(n), 0.0f);
        EXPECT_TRUE(dist.empty());
        EXPECT_EQ(dist.rectangles, nullptr);
    }
    // Zero leaves between positive ones, equal weights, and u exactly at a cumulative bound.
    {
        Dist dist;
        Dist::Builder b;
        b.setup(&nodes, nullptr, &dist);
        Dist::Node* root = b.addInner(0, 0.25f);
        Dist::Node* r1 = b.addInner(0, 0.5f);
        Dist::Node* r2 = b.addInner(0, 0.75f);
        root->left = b.addLeaf(box(0, 0, 0.25f, 1), 1.0f);
        root->right = r1;
        r1->left = b.addLeaf(box(0.25f, 0, 0.5f, 1), 0.0f);
        r1->right = r2;
        r2->left = b.addLeaf(box(0.5f, 0, 0.75f, 1), 1.0f);
        r2->right = b.addLeaf(box(0.75f, 0, 1, 1), 2.0f);
        b.finalize(root);
        ASSERT_EQ(dist.count, 3u);
        float zero[2] = {0.3f, 0.5f};
        EXPECT_EQ(dist.density(zero), 0.0f);
        for (float x : {0.1f, 0.6f, 0.9f}) {
            float q[2] = {x, 0.5f};
            EXPECT_FLOAT_EQ(dist.density(q), x > 0.75f ? 2.0f : 1.0f) << x;
        }
        // The two light rectangles come first (cumulative 0.25, 0.5): u = 0.25 is the first.
        float p[2];
        uint64_t i = dist.find(dist.rectangles[0].weight);
        EXPECT_EQ(i, 0u);
        EXPECT_FLOAT_EQ(dist.sample(dist.rectangles[0].weight, 0.5f, p), 1.0f);
        EXPECT_NEAR(p[0], dist.rectangles[0].x0 + dist.rectangles[0].dx, 1e-6f);
        for (float u = 0.0f; u < 1.0f; u += 0.01f) {
            float pu[2];
            float den = dist.sample(u, 0.5f, pu);
            EXPECT_FALSE(pu[0] >= 0.25f && pu[0] < 0.5f) << u;
            EXPECT_NEAR(den, dist.density(pu), 1e-5f * den) << u;
        }
    }
}

// The triangle finisher: volumes add to 1 over a clipped tiling, and points stay inside both the
// triangle and their rectangle.
TEST(KdSpaceTriangleModeFinisher, StaysInsideTheTriangle) {
    using R = KdSpaceDistribution<2>::Rectangle;
    // Clipped boxes of a 4 x 4 grid: upper u limited by 1 - lower v, upper v by 1 - lower u.
    double sum = 0.0;
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> U(0.0f, 1.0f);
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) {
            float x0 = i * 0.25f, y0 = j * 0.25f;
            if (x0 + y0 >= 1.0f) continue;
            float x1 = std::fmin(x0 + 0.25f, 1.0f - y0), y1 = std::fmin(y0 + 0.25f, 1.0f - x0);
            R r{0.0f, x0, y0, x1 - x0, y1 - y0};
            float vol = KdSpaceTriangleModeFinisher::probabilityVolume(r);
            sum += vol;
            const int N = 4000;
            for (int k = 0; k < N; k++) {
                float p[2] = {U(gen), U(gen)};
                EXPECT_FLOAT_EQ(KdSpaceTriangleModeFinisher::randomizeFinish(r, p), vol);
                ASSERT_LE(p[0] + p[1], 1.0f + 1e-6f);
                ASSERT_GE(p[0], x0 - 1e-6f);
                ASSERT_LE(p[0], x1 + 1e-6f);
                ASSERT_GE(p[1], y0 - 1e-6f);
                ASSERT_LE(p[1], y1 + 1e-6f);
            }
        }
    EXPECT_NEAR(sum, 1.0, 1e-5);
    // A rectangle whose far corner touches the diagonal (t = 0) counts whole.
    R touch{0.0f, 0.25f, 0.25f, 0.25f, 0.25f};
    EXPECT_FLOAT_EQ(KdSpaceTriangleModeFinisher::probabilityVolume(touch), 2.0f * 0.0625f);
}

// Several threads add leaves through one builder: every leaf gets its own rectangle.
TEST(KdSpaceDistribution, BuilderFromThreads) {
    MultiAllocator<char> nodes(1 << 16, 1 << 10, 8);
    _c_mutex lock;
    lock.init();
    Dist dist;
    Dist::Builder b;
    b.setup(&nodes, &lock, &dist);
    const int T = 4, per = 256;
    std::vector<Dist::Node*> leaves(T * per);
    struct Job : ez_runable {
        Dist::Builder* b;
        std::vector<Dist::Node*>* leaves;
        void run(int t) override {
            for (int i = 0; i < per; i++) {
                int k = t * per + i;
                float x0 = float(k) / (T * per);
                (*leaves)[k] =
                    b->addLeaf(KdOrtoSpace{{x0, 0, 0}, {x0 + 1.0f / (T * per), 1, 0}, 2}, 1.0f + k % 3);
            }
        }
    } job;
    job.b = &b;
    job.leaves = &leaves;
    ez_group_implementation group;
    group.start(job, T);
    // A left-leaning chain tree over the leaves in x order.
    Dist::Node* root = leaves[T * per - 1];
    for (int k = T * per - 2; k >= 0; k--) {
        Dist::Node* n = b.addInner(0, float(k + 1) / (T * per));
        n->left = leaves[k];
        n->right = root;
        root = n;
    }
    b.finalize(root);
    ASSERT_EQ(dist.count, uint64_t(T * per));
    double sum = 0.0;
    for (int k = 0; k < T * per; k++)
        sum += 1.0 + k % 3;
    for (int k = 0; k < T * per; k++) {
        float p[2] = {(k + 0.5f) / (T * per), 0.5f};
        EXPECT_NEAR(dist.density(p), (1.0 + k % 3) * (T * per) / sum, 1e-4) << k;
    }
}

} // namespace
