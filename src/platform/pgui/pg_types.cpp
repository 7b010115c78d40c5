// Subdividing a rectangle into a grid of parts.
#include "platform/pgui/pg_types.h"

void pgRect::subdivide(pgSize const& n, pgPoint const& i, pgRect& out) const {
    const float cw = float(width) / float(n.width), ch = float(height) / float(n.height);
    out.x = int32_t(float(i.x) * cw);
    out.y = int32_t(float(i.y) * ch);
    // Uses the same product and truncation as the next cell's left edge, so neighbours meet
    // exactly. The last cell takes the rectangle's own edge, summed in 64 bits so that x + width
    // cannot overflow.
    const int64_t right = i.x == n.width - 1 ? int64_t(x) + width : int64_t(float(i.x + 1) * cw);
    const int64_t bottom = i.y == n.height - 1 ? int64_t(y) + height : int64_t(float(i.y + 1) * ch);
    out.width = right - out.x < 0 ? 0 : pgSaturate(right - out.x);
    out.height = bottom - out.y < 0 ? 0 : pgSaturate(bottom - out.y);
}
