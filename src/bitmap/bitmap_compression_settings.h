// How a loaded image is stored: per property 0 keep, 1 decide by the content test, 2 clear,
// 3 set; and the number of halvings. Minimal form: the record; the compression comes with the
// bitmaps.
#pragma once

struct BitmapCompressionSettings {
    int hdr;
    int color;
    int alpha;
    int halfSizeSteps;
};
