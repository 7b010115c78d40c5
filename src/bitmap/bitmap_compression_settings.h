// How a loaded image is stored: per property (float channels, colour, alpha) 0 keep, 1 decide by
// the content test, 2 clear, 3 set; and the number of halvings (Bitmap::compress).
#pragma once

struct BitmapCompressionSettings {
    int hdr;
    int color;
    int alpha;
    int halfSizeSteps;
};
