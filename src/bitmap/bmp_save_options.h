// The file format and options of a saved image. Minimal form: the records and the setters the
// render settings use; readers and writers come with the image files.
#pragma once

#include <cstdint>

enum image_format : int32_t {
    image_format_bmp = 0,
    image_format_hdr = 1,
    image_format_png = 2,
    image_format_jpg = 3,
    image_format_tif = 4,
    image_format_tga = 5,
    image_format_exr = 6,
    image_format_none = 7,
};

struct image_format_info {
    enum : uint32_t {
        flagAlpha = 0x1, // embed an alpha channel
        flag16Bit = 0x2, // 16-bit channels
        flagHdr = 0x4,   // high dynamic range, set whenever the code becomes hdr
        flagColor = 0x8, // colour pixels, set in every default set
    };

    uint32_t flags;
    image_format type;

    void setFormat(image_format code) {
        type = code;
        if (code == image_format_hdr) flags |= flagHdr;
    }
};

struct bmp_save_options {
    image_format_info format;
    int32_t quality; // percent

    // Flags 0x8, quality 95; the code is left to the caller.
    void defaults() {
        format.flags = image_format_info::flagColor;
        format.type = image_format_none;
        quality = 95;
    }
};
