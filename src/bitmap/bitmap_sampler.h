// Resamples one bitmap into another on a thread group: each destination pixel takes the
// source's texture lookup at the pixel's centre.
#pragma once

#include "core/job_split.h"

class Bitmap;

class BitmapSampler : public ez_jobsplitbuckets {
public:
    BitmapSampler(EasyThreadsGroup* group, Bitmap const* source, Bitmap* destination, int width, int height)
        : ez_jobsplitbuckets(group), source_(source), destination_(destination), width_(width),
          height_(height) {}

    using ez_jobsplitbuckets::run;
    // Cell (x, y) is destination pixel (x, y); cells are distinct pixels, so threads never
    // write the same one.
    void run(unsigned long const* cell, ez_jobsplit::thread_data const& data) override;

private:
    Bitmap const* source_;
    Bitmap* destination_;
    int width_, height_;
};
