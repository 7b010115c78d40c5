// Resampling one bitmap into the current size of another, shared out over a thread group.
#include "bitmap/bitmap.h"
#include "bitmap/bitmap_sampler.h"

int Bitmap::allocIfNeeded(int w, int h) {
    if (width() == w && height() == h) return 0;
    alloc(w, h);
    return 1;
}

void Bitmap::sampleBitmap(Bitmap const& source, EasyThreadsGroup* group, int threads) {
    int w = width(), h = height();
    // The splitter counts an empty axis as one cell: an empty bitmap must not reach it.
    if (w < 1 || h < 1 || !ok()) return;
    BitmapSampler job(group, &source, this, w, h);
    unsigned long sizes[3] = {static_cast<unsigned long>(w), static_cast<unsigned long>(h), 1};
    job.start(group ? threads : 1, sizes);
}
