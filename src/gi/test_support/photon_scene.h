// Test helpers for photon maps: a scene over an instance with render threads whose surfaces
// store what reaches them, the lights that outlive it, and sums over a map.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "gi/photon_data.h"
#include "gi/photon_settings.h"
#include "lights/fade_wrappers.h"
#include "lights/point_lights.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "render/test_support/render_instance.h"
#include "render/test_support/threads_module.h"
#include "scene/object_holder.h"
#include "surfaces/surface.h"
#include "surfaces/test_support/surface_scene.h"

inline constexpr double kPi = 3.14159265358979323846;

// Absorbs every photon and stores the ones arriving on its front side with a fixed mask; can
// raise an interrupt on the text stream after a number of stores.
class StoringSurface : public Surface {
public:
    void storePhoton(Ray const& r, rgb const& power) const override {
        r.storePhotonSSided(power, mask);
        if (++stores == interruptAfter && stream) stream->interrupt(PGTextStream::si_user);
    }
    int mask = PhotonData::storeGlobalAny | PhotonData::storeIndirectAny;
    mutable std::atomic<long> stores{0};
    long interruptAfter = -1;
    PGTextStream* stream = nullptr;
};

// Stores, at every hit, a colour that tells where the hit is: a light-map surface.
class LightMapSurface : public Surface {
public:
    void getcol(Ray const& r, rgb& c) const override {
        c = rgb(r.hitPoint.x, r.hitPoint.y, 1.0f);
        r.storeLightmapAll(c, 0x15);
        r.storeLightmapIndirect(c, 0x28);
    }
};

// A point light emitting photons from a point with a physically based power of its colour's mean.
inline l_fadepoint* pointLight(std::deque<l_fadepoint>& store, vec const& p, rgb const& c) {
    store.emplace_back();
    store.back().init(p, c);
    return &store.back();
}

struct PhotonTotals {
    double r = 0, g = 0, b = 0;
    uint64_t count = 0;
};

inline PhotonTotals sumMap(PhotonMap const& m) {
    PhotonTotals t;
    for (photonpack* p = m.firstPack; p; p = p->next)
        for (int i = 0; i < p->used; i++) {
            t.r += p->slots[i].power.r;
            t.g += p->slots[i].power.g;
            t.b += p->slots[i].power.b;
            t.count++;
        }
    return t;
}

inline std::vector<std::string> linesWith(std::string const& text, char const* part) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.find(part) != std::string::npos) out.push_back(line);
    return out;
}

// A scene over an instance with the given thread count; lights go into the default group, the
// geometry is what the rays trace.
struct PhotonScene {
    explicit PhotonScene(int threads) : run(nullptr, threads) {
        EXPECT_NE(run.w->threadGroup(), nullptr);
        Scene& s = scene();
        s.setRootOctree(&geometry);
        surface.stream = run.stream;
        settings().global.photons = 20000;
        settings().caustics.photons = 20000;
    }
    ~PhotonScene() { scene().setRootOctree(nullptr); }

    Scene& scene() { return run.scene(); }
    PhotonData& data() { return scene().photonData(); }
    PhotonSettings& settings() { return run.w->settings()->photons; }
    RenderView& view() { return *scene().getDefaultView(); }
    void add(Light* l) { scene().defaultHolder()->addLight(l); }

    ThreadsModule threadsModule;
    // A closed box of six planes facing inwards around the origin: every ray from inside meets
    // one of them from its front side.
    void enclosure(float half) {
        for (int axis = 0; axis < 3; axis++)
            for (float side : {-1.0f, 1.0f}) {
                vec n(0, 0, 0);
                n[axis] = -side;
                geometry.plane(n * -half, n, &surface);
            }
    }

    std::deque<l_fadepoint> lights; // outlive the instance's groups
    std::deque<l_fadedpoint> dirPoints;
    std::deque<LightSpot> spots;
    std::deque<l_fadedist> fades;
    StoringSurface surface;
    surftest::TestScene geometry;
    RenderInstance run;
};
