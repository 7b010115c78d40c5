#include "gi/mlt_engine.h"

void mlt_engine::mlt_sample_buffer::addsample(vec2d const& pixel, rgb const& colour) {
    if (used >= capacity) {
        owner->engine->addstatssamples_safe(*this, 1);
        empty();
    } else if (countdown <= 0) {
        if (owner->engine->addstatssamples_safe(*this, 0))
            empty();
        else
            countdown = tryPeriod;
    }
    int before = used;
    entries[used].pixel = pixel;
    entries[used].colour = colour;
    used++;
    if (before >= tryThreshold) countdown--;
}

bool mlt_engine::addstatssamples_safe(mlt_sample_buffer const& b, char wait) {
    if (wait)
        mutex.lock();
    else if (!mutex.trylock())
        return false;
    for (int i = 0; i < b.used; i++) {
        mlt_sample_buffer::entry const& e = b.entries[i];
        if (e.pixel.x > 0.0f && e.pixel.y > 0.0f) splat(e.pixel, e.colour);
    }
    mutations += b.mutations;
    accepted += b.accepted;
    mutex.unlock();
    return true;
}

void mlt_engine::splat(vec2d const& position, rgb const& colour) {
    int x = static_cast<int>(position.x);
    int y = static_cast<int>(position.y);
    if (x < 0 || y < 0 || x >= imageWidth || y >= imageHeight) return;
    rgb& p = image[size_t(y) * imageWidth + x];
    p.r += colour.r;
    p.g += colour.g;
    p.b += colour.b;
}
