// Aperture samplers of the depth-of-field cameras: a uniform disc, and an aperture shaped by an
// image (bokeh).
#include "sampling/lens.h"

// Points are drawn in the square from -1 to 1 and redrawn until one lands in the unit disc, which
// about pi/4 of the tries do. The kept points are uniform over the area, so the weight stays
// white.
void lens_circle::pick_random(ThreadInfoPtr thread, vec2d* offset, rgb* weight) const {
    float x, y;
    do {
        x = 2.0f * rand(thread) - 1.0f;
        y = 2.0f * rand(thread) - 1.0f;
    } while (x * x + y * y > 1.0f);
    *offset = vec2d(x, y);
    *weight = rgb(1.0f, 1.0f, 1.0f);
}

// Rejected points advance the sequences too; the next call continues from the u and v left in seq.
void lens_circle::pick_quasi_random(ThreadInfoPtr thread, opvec* seq, vec2d* offset, rgb* weight) const {
    float x, y;
    do {
        seq->u = lensQuasiStep(seq->u, 2, thread);
        seq->v = lensQuasiStep(seq->v, 3, thread);
        x = 2.0f * seq->u - 1.0f;
        y = 2.0f * seq->v - 1.0f;
    } while (x * x + y * y > 1.0f);
    *offset = vec2d(x, y);
    *weight = rgb(1.0f, 1.0f, 1.0f);
}

float lensQuasiStep(float x, int base, ThreadInfoPtr thread) {
    float next;
    if (base == 2) {
        next = feep2fulldet(x, -1.0f);
    } else {
        const float k = 0.33333334f;
        float q = 0.99999f - x;
        next = -1.0f;
        if (q > k) {
            next = x + k;
        } else {
            // Adding 1/3 would pass the end, so the step carries into finer digits: h shrinks
            // until a third of it is below the room q. From 2/3, h stays 1/3 and next is 2/3 - 1 +
            // 4/9 = 1/9; from 8/9, h becomes 1/9 and next is 1/27. With q at or below 0 no h fits
            // and next stays -1.
            float h = k;
            for (int i = 0; i < 100; i++) {
                float hh = h * k;
                if (q <= hh) {
                    h = hh;
                    continue;
                }
                next = x - 1.0f + h * 1.3333334f;
                break;
            }
        }
    }
    return next < 0.0f ? rand(thread) : next;
}

lens_bitmap::lens_bitmap(Bitmap* image) : bitmap(image) {
    // Constant seeds give each lens the same table.
    prand_ctx g;
    g.init(35, 155, 24, 80);
    for (float& t : table)
        t = rand(&g);
    float mx = 0.0f;
    int w = image->width(), h = image->height();
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            rgb c;
            image->getcol(x, y, &c);
            if (c.r > mx) mx = c.r;
            if (c.g > mx) mx = c.g;
            if (c.b > mx) mx = c.b;
        }
    m = mx < 1.0f ? mx : 1.0f;
}

bool lens_bitmap::brightness(float u, float v, float* p, rgb* c) const {
    // A black image would reject every point and keep the pick loops running forever, so any point
    // passes as white.
    if (m <= 0.0f) {
        *p = 1.0f;
        *c = rgb(1.0f, 1.0f, 1.0f);
        return true;
    }
    bitmap->getcol(vec2d(u, v), c);
    *p = (c->r + c->g + c->b) * 0.33333334f / m;
    // A black point would be taken by a zero threshold and carry the weight 0 / 0.
    return *p > 0.0f;
}

void lens_bitmap::pick_random(ThreadInfoPtr thread, vec2d* offset, rgb* weight) const {
    float u, v, p;
    rgb c;
    for (;;) {
        u = rand(thread);
        v = rand(thread);
        bool usable = brightness(u, v, &p, &c);
        // Drawn even for an unusable point, so each try uses three numbers. For p up to 1, keeping
        // a point with chance p and weighting it c / p averages to c.
        float t = rand(thread);
        if (usable && p >= t) break;
    }
    *offset = vec2d(2.0f * u - 1.0f, 2.0f * v - 1.0f);
    *weight = m <= 0.0f ? c : rgb(c.r / p, c.g / p, c.b / p);
}

void lens_bitmap::pick_quasi_random(ThreadInfoPtr thread, opvec* seq, vec2d* offset, rgb* weight) const {
    float p;
    rgb c;
    for (;;) {
        seq->u = lensQuasiStep(seq->u, 2, thread);
        seq->v = lensQuasiStep(seq->v, 3, thread);
        bool usable = brightness(seq->u, seq->v, &p, &c);
        // The mask works as a modulo because tableSize is a power of two, and it keeps n within
        // int16_t: 32767 is followed by 0.
        float t = table[seq->n & (tableSize - 1)];
        seq->n = static_cast<int16_t>((seq->n + 1) & (tableSize - 1));
        if (usable && t <= p) break;
    }
    *offset = vec2d(2.0f * seq->u - 1.0f, 2.0f * seq->v - 1.0f);
    *weight = m <= 0.0f ? c : rgb(c.r / p, c.g / p, c.b / p);
}
