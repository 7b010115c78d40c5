// The density probes that size the photon filters: each probe's radius and count are those of
// growing the radius step by step and counting, at every step, every photon of the map that lies
// within it and faces the probe's way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/prand.h"
#include "gi/photon_data.h"
#include "gi/photon_filters.h"
#include "gi/photon_search.h"
#include "gi/test_support/photon_scene.h"

namespace {

// The probes of a map by the plain rule: every step-th photon, the radius grown from the last
// probe's guess (or the probe's floor) until the wanted count is in it or it spans the map,
// each count a pass over all photons.
std::vector<PhotonDensitySample> plainProbes(std::vector<Photon> const& all, PhotonMap const& m, int samples,
                                             int wanted) {
    uint64_t const n = all.size();
    uint64_t step = std::max<uint64_t>(1, n / static_cast<uint64_t>(samples));
    vec lo = all[0].position, hi = all[0].position;
    for (Photon const& p : all)
        for (int a = 0; a < 3; a++) {
            lo[a] = std::min(lo[a], p.position[a]);
            hi[a] = std::max(hi[a], p.position[a]);
        }
    float R = 0.0f;
    for (int a = 0; a < 3; a++)
        R = std::max(R, hi[a] - lo[a]);
    PhotonmapSearchBase q;
    q.map = &m;
    q.visibility = nullptr;
    q.normalDist = m.normalDist;
    std::vector<PhotonDensitySample> out;
    float start = 0.0f;
    for (uint64_t i = 0; i < n; i += step) {
        Photon const& p = all[i];
        q.q = p.position;
        q.normal = vec(p.normal[0] * 0.007874016f, p.normal[1] * 0.007874016f, p.normal[2] * 0.007874016f);
        auto count = [&](float r) {
            int c = 0;
            for (Photon const& o : all)
                if (q.discDistance2(&o) <= r * r && q.normalCondition(&o)) c++;
            return c;
        };
        float own =
            std::max(std::fabs(p.position.x), std::max(std::fabs(p.position.y), std::fabs(p.position.z))) *
            6.1035156e-05f;
        float floor = own > 0.0f ? own : R * 5.9604645e-08f;
        float g = 1.2f, r = std::max(start, floor);
        int found = 0;
        bool first = true;
        do {
            r *= g;
            found = count(r);
            if (first && found >= wanted && r > floor * 1.2f && floor < R) {
                first = false;
                g = 1.2f;
                r = floor;
                found = 0;
                continue;
            }
            first = false;
            if (found > 1) {
                float t = std::min(1.0f, static_cast<float>(found) / static_cast<float>(wanted));
                g = (1.0f - t) * 1.02f + t * 1.2f;
            }
        } while (found < wanted && r < R);
        PhotonDensitySample s;
        s.searchedRadius = r;
        s.found = found;
        s.estimatedRadius =
            found > 0 ? std::sqrt(static_cast<float>(wanted) / static_cast<float>(found)) * r : r;
        out.push_back(s);
        start = found > 0 ? r / std::sqrt(static_cast<float>(found)) : 0.0f;
    }
    return out;
}

void probesOn(int threads) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    prand_ctx rnd;
    rnd.init(5, 9, 13, 17);
    PhotonScene ps(threads);
    PhotonMap& m = ps.data().global;
    m.startCollecting();
    int const N = 6000;
    for (int i = 0; i < N; i++) {
        float x = rand(&rnd), y = rand(&rnd), z = rand(&rnd) * 0.1f;
        if (i % 3 == 0) {
            x = 0.4f + x * 0.02f;
            y = 0.6f + y * 0.02f;
        }
        if (i % 997 == 5) x += 40.0f;
        vec normal = i % 7 == 0 ? vec(0, 0, -1) : (i % 11 == 0 ? vec(1, 0, 0) : vec(0, 0, 1));
        Photon* p = m.allocPackPhoton();
        ASSERT_NE(p, nullptr);
        p->set(vec(x, y, z), rgb(1, 1, 1), &normal);
    }
    ASSERT_EQ(ps.data().buildTree(&m, ps.view()), 1);
    std::vector<Photon> all;
    m.forEachPhoton([&](Photon* p) { all.push_back(*p); });
    for (int wanted : {1, 7, 50, 400, N + 10}) {
        SCOPED_TRACE(testing::Message() << "wanted " << wanted);
        PhotonDensityHistogram h;
        ASSERT_EQ(m.generateFilterSizeHistogram(ps.view(), &h, 150, wanted), 1);
        std::vector<PhotonDensitySample> expect = plainProbes(all, m, 150, wanted);
        ASSERT_EQ(h.samples.size(), expect.size());
        for (size_t i = 0; i < expect.size(); i++) {
            EXPECT_EQ(h.samples[i].found, expect[i].found) << "probe " << i;
            EXPECT_EQ(h.samples[i].searchedRadius, expect[i].searchedRadius) << "probe " << i;
            EXPECT_EQ(h.samples[i].estimatedRadius, expect[i].estimatedRadius) << "probe " << i;
        }
    }
}

// A dense spot, a sparse spread, a few photons far off, and normals of every side, so that
// probes cross from dense to sparse, some neighbours fail the normal test, and some probes hold
// fewer photons than wanted in the whole map. The probes' nearest photons are searched on the
// render threads: one or eight, the radii are the same.
TEST(PhotonFilters, ProbesFindTheRadiiOfCountingEveryPhotonAtEveryStep) {
    for (int threads : {1, 8})
        probesOn(threads);
}

} // namespace
