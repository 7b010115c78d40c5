// Copying one bitmap's pixels into another.
#include "bitmap/bitmap.h"
#include "bitmap/bitmap_interrupt.h"

// A large copy that a request to end the program stops leaves this bitmap empty.
void Bitmap::copy(Bitmap const& source) {
    int w = source.width(), h = source.height();
    alloc(w, h);
    if (!ok() || !source.ok()) return;
    const RowInterruptPoll poll(w, h);
    rgba c;
    for (int y = 0; y < h; ++y) {
        if (poll.stop()) {
            free();
            return;
        }
        for (int x = 0; x < w; ++x) {
            source.getcol(x, y, &c);
            putcol(x, y, c);
        }
    }
}
