// Tells whether a bitmap holds direction vectors, and in which of the two encodings.
#include <cmath>

#include "bitmap/bitmap.h"

// Both flags start set and are only ever cleared, so an empty or all-black bitmap reports both
// encodings.
void Bitmap::directionMapFormat(char& plain, char& packed) const {
    plain = 1;
    packed = 1;
    int w = width(), h = height();
    rgb c;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            getcol(x, y, &c);
            float lengthSq = c.r * c.r + c.g * c.g + c.b * c.b;
            if (lengthSq == 0.0f) continue;
            // Squared lengths up to about 2.01 pass: (1, 1, 0) gives 2 and stays plain, while (1,
            // 1, 1) gives 3 and clears it.
            if (plain && std::fabs(lengthSq - 1.0f) > 1.01f) {
                plain = 0;
                if (!packed) return;
            }
            if (packed) {
                float dr = c.r - 0.5f, dg = c.g - 0.5f, db = c.b - 0.5f;
                float d = dr * dr + dg * dg + db * db;
                // With channels in 0 to 1, d is at most 0.75, so only values outside that range
                // can clear packed.
                if (d != 0.0f && std::fabs(d - 0.5f) > 0.51f) {
                    packed = 0;
                    if (!plain) return;
                }
            }
        }
}
