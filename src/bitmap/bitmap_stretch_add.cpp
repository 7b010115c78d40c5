// The stretch-and-add splat: one colour spread over a footprint in the shape of another bitmap
// (glow and depth-of-field effects).
#include <algorithm>

#include "bitmap/bitmap_types.h"

void BitmapFloatRGB::stretchAdd(Bitmap& shape, AnisotropicBitmapFilterOptions const& options, int x, int y,
                                float radiusX, float radiusY, rgb const& colour, rgb* scratch, float offset,
                                float scale) {
    if (!ok()) return;
    float const rx = std::max(radiusX, 0.5f), ry = std::max(radiusY, 0.5f);
    // Whole pixels to each side, and the weight of the outermost column and row.
    int const ex = static_cast<int>(double(rx) + 0.5), ey = static_cast<int>(double(ry) + 0.5);
    float const fx = static_cast<float>(double(rx) + 0.5 - ex),
                fy = static_cast<float>(double(ry) + 0.5 - ey);
    int const px0 = std::max(0, x - ex), px1 = std::min(x + ex, width_ - 1);
    int const py0 = std::max(0, y - ey), py1 = std::min(y + ey, height_ - 1);
    if (px0 > px1 || py0 > py1) return;

    MappingDifferentialPosition pos;
    pos.du1 = 1.0f / rx;
    pos.dv1 = 0.0f;
    pos.du2 = 0.0f;
    pos.dv2 = 1.0f / ry;
    float sr = 0.0f, sg = 0.0f, sb = 0.0f;
    rgb* s = scratch;
    for (int py = py0; py <= py1; ++py) {
        float v = static_cast<float>(py - y) / ry * 0.5f + 0.5f;
        float rowWeight = 1.0f;
        // The outermost rows of the footprint itself take the partial weight: where the image
        // edge cuts the footprint, the rows along the cut are inner rows (a stamp of radius 0 at
        // the edge would otherwise weigh its own pixel 0 and lose its colour).
        if (py == y - ey) {
            rowWeight = fy;
            v = std::max(v, 0.0f);
        }
        if (py == y + ey) {
            rowWeight *= fy;
            v = std::min(v, 1.0f);
        }
        for (int px = px0; px <= px1; ++px, ++s) {
            float u = static_cast<float>(px - x) / rx * 0.5f + 0.5f;
            float weight = rowWeight;
            if (px == x - ex) {
                weight *= fx;
                u = std::max(u, 0.0f);
            }
            if (px == x + ex) {
                weight *= fx;
                u = std::min(u, 1.0f);
            }
            pos.u = u * scale + offset;
            pos.v = v * scale + offset;
            rgb c;
            shape.getcol(pos, &c, options);
            *s = rgb(c.r * weight, c.g * weight, c.b * weight);
            sr += s->r;
            sg += s->g;
            sb += s->b;
        }
    }
    float const kr = sr != 0.0f ? colour.r / sr : 0.0f;
    float const kg = sg != 0.0f ? colour.g / sg : 0.0f;
    float const kb = sb != 0.0f ? colour.b / sb : 0.0f;
    s = scratch;
    for (int py = py0; py <= py1; ++py)
        for (int px = px0; px <= px1; ++px, ++s) {
            rgb& p = at(px, py);
            if (sr != 0.0f) p.r += s->r * kr;
            if (sg != 0.0f) p.g += s->g * kg;
            if (sb != 0.0f) p.b += s->b * kb;
        }
}
