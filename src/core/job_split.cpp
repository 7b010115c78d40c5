// Job splitting on thread groups: handing out grid cells one at a time or in buckets.
#include "core/job_split.h"

#include <cmath>

namespace {

unsigned long atLeastOne(unsigned long v) {
    return v ? v : 1;
}

// The largest integer s with s^e <= v (e >= 1); the power is checked in integers so that a
// floating root such as 1000^(1/3) = 9.999... still gives 10.
unsigned long integerRoot(unsigned long v, int e) {
    if (e <= 1) return v;
    auto fits = [v, e](unsigned long s) {
        unsigned long p = 1;
        for (int i = 0; i < e; i++) {
            // Asks whether p * s would exceed v by dividing, since the product itself could
            // overflow.
            if (s != 0 && p > v / s) return false;
            p *= s;
        }
        return p <= v;
    };
    // The floating root is only a first guess. The two loops correct it in either direction until
    // s fits and s + 1 does not.
    unsigned long s = static_cast<unsigned long>(std::pow(static_cast<double>(v), 1.0 / e));
    while (s > 0 && !fits(s))
        --s;
    while (fits(s + 1))
        ++s;
    return s;
}

} // namespace

ez_jobsplit::ez_jobsplit(EasyThreadsGroup* group) : group_(group) {
    mutex_.init();
}

void ez_jobsplit::run(int threadIndex) {
    run_split(thread_data{threadIndex, nullptr});
}

void ez_jobsplit::run(const unsigned long*, const thread_data&) {}

void ez_jobsplit::start(const unsigned long* sizes, int threads) {
    // Restoring the sizes is what makes a second start possible, because the hand-out loop leaves
    // the x size at 0.
    for (int i = 0; i < 3; i++) {
        sizes_[i] = atLeastOne(sizes[i]);
        current_[i] = 0;
    }
    if (group_)
        group_->start(*this, threads < 1 ? 1 : threads);
    else
        run(0);
}

void ez_jobsplit::run_split(const thread_data& data) {
    bool locking = group_ != nullptr;
    for (;;) {
        if (locking) mutex_.lock();
        if (sizes_[0] == 0) {
            if (locking) mutex_.unlock();
            return;
        }
        // The cell is copied under the lock because other threads advance current_ as soon as it
        // is released. The job itself runs outside the lock, so cells can run in parallel.
        unsigned long cell[3] = {current_[0], current_[1], current_[2]};
        // The thread that takes the last cell sets the end mark but still runs its own copy below;
        // the others see the 0 on their next turn and return.
        if (!jobStep(current_, sizes_)) sizes_[0] = 0; // z wrapped: nothing is left
        if (locking) mutex_.unlock();
        run(cell, data);
    }
}

bool ez_jobsplit::jobStep(unsigned long* index, const unsigned long* sizes, const unsigned long* start) {
    // Works like an odometer. With sizes {3, 2, 2}, index (2, 0, 1) steps x to 3, which returns to
    // 0, and the carry makes y 1: (0, 1, 1).
    for (int axis = 0; axis < 3; axis++) {
        if (++index[axis] < sizes[axis]) return true;
        index[axis] = start ? start[axis] : 0;
    }
    return false;
}

// The looper only stores the pointer here; the bucket arrays it reads through it are declared
// after it and are not yet initialised.
ez_jobsplitbuckets::ez_jobsplitbuckets(EasyThreadsGroup* group) : looper_(group, this) {}

// start does not come through here, as it starts looper_ directly. This serves a caller that runs
// the bucket object itself.
void ez_jobsplitbuckets::run(int threadIndex) {
    looper_.run_split(ez_jobsplit::thread_data{threadIndex, nullptr});
}

void ez_jobsplitbuckets::run(const unsigned long*, const ez_jobsplit::thread_data&) {}

void ez_jobsplitbuckets::looper::run(const unsigned long* bucket, const thread_data& data) {
    unsigned long begin[3], end[3];
    for (int i = 0; i < 3; i++) {
        begin[i] = bucket[i] * owner_->bucketSize_[i];
        end[i] = begin[i] + owner_->bucketSize_[i];
        // The last bucket on an axis is cut at the grid's edge: with size 640 and side 31, bucket
        // 20 covers 620 up to 640, not 651.
        if (end[i] > owner_->totalSize_[i]) end[i] = owner_->totalSize_[i];
    }
    unsigned long cell[3];
    for (cell[2] = begin[2]; cell[2] < end[2]; cell[2]++)
        for (cell[1] = begin[1]; cell[1] < end[1]; cell[1]++)
            for (cell[0] = begin[0]; cell[0] < end[0]; cell[0]++)
                owner_->run(cell, data);
}

void ez_jobsplitbuckets::start(int threads, const unsigned long* sizes, unsigned long bucketVolume,
                               const float* weights, unsigned long bucketCount) {
    if (threads < 1) threads = 1;
    unsigned long count = bucketCount;
    if (bucketVolume == 0 && count == 0) count = static_cast<unsigned long>(threads) * 32;
    // The count is never 0 from here on, so a bucketVolume given by the caller is also capped by
    // the limit in countBucketSize.
    if (count < 32) count = 32;
    countBucketSize(bucketSize_, sizes, bucketVolume, weights, count);
    for (int i = 0; i < 3; i++)
        totalSize_[i] = atLeastOne(sizes[i]);
    numberOfBuckets(bucketGrid_, bucketSize_, totalSize_);
    for (int i = 0; i < 3; i++)
        if (bucketGrid_[i] == 0) bucketGrid_[i] = 1;
    // Sizes and grid must be complete before this call, since the threads read them in looper::run
    // without a lock.
    looper_.start(bucketGrid_, threads);
}

void ez_jobsplitbuckets::numberOfBuckets(unsigned long* out, const unsigned long* bucketSizes,
                                         const unsigned long* sizes) {
    for (int i = 0; i < 3; i++) {
        unsigned long b = atLeastOne(bucketSizes[i]);
        // Rounds up so that a partial bucket at the end is counted: (640 + 30) / 31 = 21.
        out[i] = (sizes[i] + b - 1) / b;
    }
}

void ez_jobsplitbuckets::countBucketSize(unsigned long* out, const unsigned long* sizes,
                                         unsigned long bucketVolume, const float* weights,
                                         unsigned long bucketCount) {
    unsigned long v = bucketVolume;
    if (bucketCount != 0) {
        unsigned long total = atLeastOne(sizes[0]) * atLeastOne(sizes[1]) * atLeastOne(sizes[2]);
        // Cells per bucket for the wanted count. For 640 x 400 cells and 256 buckets it is 256000
        // / 256 + 1 = 1001; the + 1 keeps it above zero when there are fewer cells than buckets.
        unsigned long limit = total / bucketCount + 1;
        if (v < 1 || v > limit) v = limit;
    }
    // Only axes of two or more cells share the volume. An image one cell deep takes the square
    // root, 1001 giving side 31, and not the cube root.
    int e = 0;
    for (int i = 0; i < 3; i++)
        if (sizes[i] >= 2) e++;
    unsigned long side = e == 0 ? v : integerRoot(v, e);
    for (int i = 0; i < 3; i++) {
        if (sizes[i] < 2) {
            out[i] = 1;
            continue;
        }
        unsigned long s = side;
        // A weight of zero or less leaves the side as it is. A weight of 0.5 turns side 31 into
        // 15, as the fraction is dropped.
        if (weights && weights[i] > 0.0f)
            s = static_cast<unsigned long>(static_cast<double>(side) * weights[i]);
        // A side of 0, from a volume of 0 without a count or from a small weight, becomes 1, so a
        // bucket holds at least one cell.
        out[i] = s < 1 ? 1 : s;
    }
}

ez_onethread::ez_onethread(int n) : threads(n) {
    for (auto& s : semaphores)
        s.setup(0, n);
}
