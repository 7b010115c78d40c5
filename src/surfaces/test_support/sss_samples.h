// Sample sets for tests of the scattering cache: a square of the plane z = 0 covered by samples.
// Header-only so that it enters no library.
#pragma once

#include <cmath>
#include <cstddef>

#include "surfaces/sss_data.h"

namespace surftest {

// Samples of spacing h covering |x|, |y| <= half in the plane z = 0, normal +z, made by face;
// new[] allocated, their count in n.
inline sss_sample* planeSamples(float half, float h, Surface const* face, size_t* n) {
    int k = static_cast<int>(std::lround(2.0f * half / h));
    *n = static_cast<size_t>(k) * static_cast<size_t>(k);
    auto* s = new sss_sample[*n];
    size_t i = 0;
    for (int a = 0; a < k; a++)
        for (int b = 0; b < k; b++) {
            sss_sample& x = s[i++];
            x = sss_sample{};
            x.position = vec(-half + (a + 0.5f) * h, -half + (b + 0.5f) * h, 0.0f);
            x.normal = vec(0, 0, 1);
            x.area = h * h;
            x.spacing = h;
            x.face = face;
        }
    return s;
}

} // namespace surftest
