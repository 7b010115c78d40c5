// The resampling job: each destination pixel takes the source's lookup at the pixel's centre.
#include "bitmap/bitmap_sampler.h"

#include "bitmap/bitmap.h"

void BitmapSampler::run(unsigned long const* cell, ez_jobsplit::thread_data const&) {
    int x = int(cell[0]), y = int(cell[1]);
    vec2d uv((float(x) + 0.5f) / float(width_), (float(y) + 0.5f) / float(height_));
    rgba c;
    source_->getcol(uv, &c);
    destination_->putcol(x, y, c);
}
