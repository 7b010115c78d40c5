// The file format and options of a saved image: the format codes with their file extensions, the
// flags that travel with them, and the check that replaces a format nobody can write.
#pragma once

#include <cstdint>

class PGTextStream;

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

    // The file extension without a dot; "" for codes outside 0..6.
    static char const* extension(image_format code) {
        static char const* const names[] = {"bmp", "hdr", "png", "jpg", "tif", "tga", "exr"};
        return code >= 0 && code <= 6 ? names[code] : "";
    }

    // From the 0-based place of a keyword in the script's output-format table.
    void setFormatFromParserEnum(int index) {
        static image_format const codes[] = {image_format_bmp, image_format_png, image_format_tga,
                                             image_format_hdr, image_format_exr, image_format_none,
                                             image_format_jpg, image_format_tif};
        setFormat(index >= 0 && index < 8 ? codes[index] : image_format_none);
    }

    // Replaces a code that cannot be written by one that can, with a warning line on the stream
    // (which may be null); 1 when the code changed.
    int forceAvailableFormat(PGTextStream* stream);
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
