// A floor lit by a point light, with its precomputed map: a point light of power 4 pi at
// height 1 over the plane z = 0 gives the irradiance E = 1 / d^3 (d the distance to the light),
// and over the square |x|, |y| <= 1 the floor receives the square's solid angle, 2 pi / 3.
#pragma once

#include "gi/photon_map_builder.h"
#include "gi/test_support/photon_scene.h"
#include "render/wsettings.h"

// A surface asking for the given maps, with an optional diffuse texture, doing nothing else.
class MapUser : public Surface {
public:
    explicit MapUser(int b, Texture const* t = nullptr) : bits(b), texture(t) {}
    int usesMap(ShapeObject const*) const override { return bits; }
    Texture const* surfaceDiffuseTexture() const override { return texture; }
    int bits;
    Texture const* texture;
};

// The floor z = 0 under a point light of power 4 pi at height 1, with its global map of the given
// number of photons built; false when the build failed.
inline bool buildLitFloorMap(PhotonScene& ps, int photons) {
    ps.settings().global.photons = photons;
    ps.geometry.plane(vec(0, 0, 0), vec(0, 0, 1), &ps.surface);
    float const power = 4.0f * float(kPi);
    ps.add(pointLight(ps.lights, vec(0, 0, 1), rgb(power, power, power)));
    return ps.data().buildPhotonMap(ps.view(), MapBuilder::modeGlobal, "global") == 1;
}

struct LitFloor {
    LitFloor() : ps(4) {
        EXPECT_TRUE(buildLitFloorMap(ps, 200000));
        PhotonSearchInfo search;
        search.defaults();
        search.radius = 0.12f;
        // Precomputed points 0.1 apart, read back over 0.25.
        EXPECT_EQ(
            ps.data().global.precache(ps.view(), 1, search, ps.data().precomputed, 0.1f, 0.25f, 0.0f, "*** "),
            1);
        ps.data().filters.precached.radius = 0.25f;
        ps.data().filters.precachedIndirect.radius = 0.25f;
        // Final-gather presampling on, which presampled photon lights need.
        misc_settings& m = ps.scene().sett().misc;
        m.fgRaysPresampled.set(4, 16, 0.01f);
        m.fgPresample.defaults();
        ps.run.out.take();
    }
    ShapeObject* add(Shape& shape, Surface& surface) {
        ShapeObject* o = ps.scene().defaultHolder()->addObject(&shape, &surface, nullptr, 0);
        EXPECT_NE(o, nullptr);
        return o;
    }
    PhotonScene ps;
};

inline constexpr double litFloorSquareTotal = 2.0 * kPi / 3.0;
