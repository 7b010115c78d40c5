// Irradiance caches filled the way a render fills them, shared by the tests and the lookup
// benchmark: samples on three walls and a sphere, a fifth of them off every surface (a few outside
// the scene's cube), radii from small to large, gradients of every sign, and now and then a second
// sample at the same position. Query points lie near samples, as a render's hits do. Header-only.
#pragma once

#include "core/prand.h"
#include "core/vec.h"
#include "gi/irradiance_octree.h"

namespace cachetest {

// Adds count samples (and one more at the position of every 97th) to a cache over the cube of
// half edge 10 about the origin.
inline void fillLikeARender(IrradianceOctree& tree, prand_ctx& rnd, int count) {
    auto u = [&] { return rand(&rnd); };
    for (int i = 0; i < count; i++) {
        vec p, n;
        switch (i % 5) {
        case 0:
            p = vec(u() * 16 - 8, -4.0f, u() * 16 - 8), n = vec(0, 1, 0);
            break;
        case 1:
            p = vec(-6.0f, u() * 12 - 6, u() * 12 - 6), n = vec(1, 0, 0);
            break;
        case 2:
            p = vec(u() * 12 - 6, u() * 12 - 6, 7.0f), n = vec(0, 0, -1);
            break;
        case 3: {
            n = normalized(vec(u() - 0.5f, u() - 0.5f, u() - 0.5f));
            p = vec(2, 1, -1) + n * 2.5f;
            break;
        }
        default:
            // Off every surface; one in ten outside the cube.
            p = vec(u() * 20 - 10, u() * 20 - 10, u() * 20 - 10) * (i % 50 == 4 ? 1.6f : 1.0f);
            n = normalized(vec(u() - 0.5f, 1.0f, u() - 0.5f));
        }
        illumdata s;
        s.position = p;
        s.normal = n;
        s.radius = 0.05f + 4.0f * u() * u() * u();
        s.radiusWeight = 1.0f;
        s.irradiance = rgb(u(), u(), u());
        for (int c = 0; c < 3; c++) {
            s.transGrad[c] = vec(u() - 0.5f, u() - 0.5f, u() - 0.5f);
            s.rotGrad[c] = vec(u() - 0.5f, u() - 0.5f, u() - 0.5f);
        }
        tree.add_sample(0, p, &s);
        if (i % 97 == 0) {
            s.irradiance = rgb(u(), u(), u());
            tree.add_sample(0, p, &s);
        }
    }
}

// The number of samples fillLikeARender adds for count.
inline int filledCount(int count) {
    return count + (count + 96) / 97;
}

// A query near the sample (on its surface or off it, by kind 0 to 2), or anywhere in the cube
// (kind 3), with a normal about the sample's.
inline void queryNear(illumdata const& s, int kind, prand_ctx& rnd, vec& point, vec& normal) {
    auto u = [&] { return rand(&rnd); };
    vec jitter(u() - 0.5f, u() - 0.5f, u() - 0.5f);
    if (kind == 3)
        point = vec(u() * 20 - 10, u() * 20 - 10, u() * 20 - 10);
    else if (kind == 0)
        point = s.position;
    else
        point = s.position + jitter * (kind == 1 ? 0.3f : 3.0f);
    normal = normalized(s.normal + vec(u() - 0.5f, u() - 0.5f, u() - 0.5f) * 0.3f);
}

} // namespace cachetest
