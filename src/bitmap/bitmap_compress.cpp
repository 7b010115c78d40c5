// Pixel-format conversion of loaded images.
//
// Stand-in until the pixel-format compression and halving operations exist: every loaded image
// keeps the pixel format its reader gave it, whatever the settings ask.
#include "bitmap/bitmap.h"

Bitmap* Bitmap::compress(BitmapCompressionSettings const& settings) {
    (void)settings;
    return this;
}
