// The worm and frost orders: each render thread grows its own connected patch of pixels from a
// frontier of neighbours.
#include "sampling/pixel_server_worm.h"

#include <cstring>
#include <new>

namespace {

// Indexed together by direction: 0 is -x, 1 is +x, 2 is -y, 3 is +y.
const int stepX[4] = {-1, 1, 0, 0};
const int stepY[4] = {0, 0, -1, 1};

} // namespace

PixelServerWorm::PixelServerWorm(int width, int height, int threads_, int mode_, RenderView* view_)
    : PixelServerBitArrayed(width, height), view(view_), threadCount(threads_ < 1 ? 1 : threads_),
      mode(mode_) {
    prandDefaultState(generator);
    threads = new (std::nothrow) Thread[static_cast<size_t>(threadCount)];
    if (threads)
        for (int i = 0; i < threadCount; i++)
            threads[i].owner = this;
    // The owners must be set by now, since Thread::reset draws from the owner's generator.
    reset();
}

// Claims are cleared before the threads reset, because seeding claims a pixel. Only thread 0 gets
// a seed; the others start empty and take their first pixel from another frontier in getPixel.
void PixelServerWorm::reset() {
    remaining = total;
    clearClaims();
    if (!threads) {
        remaining = 0;
        return;
    }
    for (int i = 0; i < threadCount; i++)
        threads[i].reset(i == 0);
}

// A pixel is claimed when it enters a frontier, not when it is served, so no second frontier can
// pick it up. Claiming only after a successful append leaves a refused pixel free for reseed.
bool PixelServerWorm::Thread::push(int x, int y, int direction) {
    if (!append(x, y, direction)) return false;
    owner->claim(x, y);
    return true;
}

// Adds without claiming, for pixels that are claimed already.
bool PixelServerWorm::Thread::append(int x, int y, int direction) {
    if (count == capacity) {
        // The + 1 lets growth start from a capacity of 0, as after a failed allocation: 0, 1, 3,
        // 7.
        int64_t grown = 2 * capacity + 1;
        Entry* bigger = new (std::nothrow) Entry[static_cast<size_t>(grown)];
        if (!bigger) return false;
        if (count) std::memcpy(bigger, list, static_cast<size_t>(count) * sizeof(Entry));
        delete[] list;
        list = bigger;
        capacity = grown;
    }
    list[count].x = x;
    list[count].y = y;
    list[count].direction = static_cast<uint8_t>(direction);
    count++;
    return true;
}

void PixelServerWorm::Thread::reset(char seed) {
    count = 0;
    if (capacity != 1000) {
        delete[] list;
        list = new (std::nothrow) Entry[1000];
        capacity = list ? 1000 : 0;
    }
    prand_ctx& g = owner->generator;
    if (seed) {
        int x = static_cast<int>(static_cast<float>(owner->width) * rand(&g));
        int y = static_cast<int>(static_cast<float>(owner->height) * rand(&g));
        // Also keeps an empty frame from being seeded.
        if (owner->inside(x, y)) push(x, y, 0);
    }
    for (int& c : counters)
        c = 0;
    lastDirection = static_cast<uint8_t>(static_cast<int>(4.0f * rand(&g)) & 3);
}

// Needs a non-empty frontier. Removes one entry, then pushes its free neighbours; the result is in
// frame coordinates without the server's offset.
void PixelServerWorm::Thread::getPixel(PixelServed* served) {
    prand_ctx& g = owner->generator;
    counters[lastDirection] = 1;

    // k counts back from the newest entry. Frost draws it from 2 upwards; worm keeps 0, the
    // newest, except when a draw falls below 0.1, and then goes back at least 10.
    int64_t k;
    if (owner->mode & modeFrost) {
        k = static_cast<int64_t>(99.0f * rand(&g) + 2.0f);
    } else {
        k = 0;
        if (rand(&g) < 0.1f) k = static_cast<int64_t>(91.0f * rand(&g) + 10.0f);
    }
    Entry taken;
    if (k > 0 && k < count) {
        int64_t at = count - k;
        taken = list[at];
        // Closes the gap while keeping the order: with 50 entries and k = 10, entry 40 is taken
        // and the 9 after it move down.
        std::memmove(list + at, list + at + 1, static_cast<size_t>(k - 1) * sizeof(Entry));
    } else {
        taken = list[count - 1];
    }
    count--;
    served->x = taken.x;
    served->y = taken.y;
    lastDirection = taken.direction;

    // Unexplored directions first, in a random rotation; explored ones last.
    int base = static_cast<int>(4.0f * rand(&g));
    // The rotation gives each direction a different 0 .. 3 and an explored one adds 4, so no two
    // keys are equal. First and last therefore differ, and exactly two directions remain for
    // middle. With base 2 and only direction 0 explored, the keys are 6, 3, 0, 1 and the order is
    // 2, 1, 3, 0.
    int key[4];
    for (int i = 0; i < 4; i++)
        key[i] = 4 * counters[i] + (base + i) % 4;
    int first = 0, last = 0;
    for (int i = 1; i < 4; i++) {
        if (key[i] < key[first]) first = i;
        if (key[i] > key[last]) last = i;
    }
    int middle[2], m = 0;
    for (int i = 0; i < 4; i++)
        if (i != first && i != last) middle[m++] = i;
    if (counters[middle[1]] < counters[middle[0]]) {
        int t = middle[0];
        middle[0] = middle[1];
        middle[1] = t;
    }
    int order[4] = {first, middle[0], middle[1], last};
    bool reversed = owner->mode & 1;
    for (int p = 0; p < 4; p++) {
        // Unless reversed, the preferred direction is pushed last, which makes it the newest entry
        // and the one worm usually serves next.
        int d = order[reversed ? p : 3 - p];
        int nx = taken.x + stepX[d], ny = taken.y + stepY[d];
        if (owner->inside(nx, ny) && !owner->claimed(nx, ny)) push(nx, ny, d);
    }
}

// The index is row-major. When nothing is found the frontier stays empty, which the caller tests.
void PixelServerWorm::reseed(Thread& t) {
    long i = claims.findFirst(0, 0, claims.getSize());
    if (i >= 0) t.push(static_cast<int>(i % width), static_cast<int>(i / width), 0);
}

void PixelServerWorm::getPixel(PixelServed* served, int thread) {
    Thread& mine = threads[thread < threadCount && thread >= 0 ? thread : 0];
    int mx, my;
    // A clicked pixel becomes the newest entry, so this thread's patch carries on from there.
    if (view && pixelOrderClick(view, mx, my) && inside(mx, my) && !claimed(mx, my)) mine.push(mx, my, 0);

    if (mine.count == 0) {
        Thread* most = &threads[0];
        for (int i = 1; i < threadCount; i++)
            if (threads[i].count > most->count) most = &threads[i];
        if (most->count > 0) {
            PixelServed p;
            // Taking a pixel this way also leaves its free neighbours on the other thread's
            // frontier, so that patch keeps growing.
            most->getPixel(&p);
            // p is already claimed; it moves to this thread's frontier. Should the frontier not
            // take it (memory exhausted), it is yielded at once rather than lost.
            if (!mine.append(p.x, p.y, 0)) {
                served->x = p.x + xOffset;
                served->y = p.y + yOffset;
                remaining--;
                return;
            }
            int dx = static_cast<int>(3.0f * rand(&generator) - 1.0f);
            int dy = static_cast<int>(3.0f * rand(&generator) - 1.0f);
            if (inside(p.x + dx, p.y + dy) && !claimed(p.x + dx, p.y + dy)) mine.push(p.x + dx, p.y + dy, 0);
        }
        // Only a frontier that could not grow leaves pixels unreachable; they are taken here.
        if (mine.count == 0) reseed(mine);
        if (mine.count == 0) {
            // Asked for more pixels than the frame has.
            served->x = xOffset;
            // remaining is left alone here: f_has_elements tests for != 0, so a count below zero
            // would read as pixels left.
            served->y = yOffset;
            return;
        }
    }
    mine.getPixel(served);
    served->x += xOffset;
    served->y += yOffset;
    remaining--;
}
