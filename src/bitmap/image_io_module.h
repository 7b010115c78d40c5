// The optional image input and output beyond the formats the program reads and writes itself:
// the image module of registry slot 3 and, when a host application supplies one, the host port of
// slot 9, which may load images too. Both are reached only through these interfaces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitmap/bmp_save_options.h"
#include "core/module.h"

class Bitmap;
class BitmapMultiChannel;
class PGTextStream;

class ImageIoModule : public ::module {
public:
    enum { slot = 3 };

    // A new bitmap read from the file, or null.
    virtual Bitmap* load(char const* path, PGTextStream* out) = 0;
    // A new bitmap from the bytes of a file already read whole (named path), or null.
    virtual Bitmap* loadBytes(uint8_t const* data, size_t size, char const* path, PGTextStream* out) = 0;
    // Positive when written, 0 when it failed, negative when the format is not handled here.
    virtual int save(char const* path, Bitmap const* bitmap, bmp_save_options const& options) = 0;
    virtual int save(char const* path, BitmapMultiChannel const* buffers,
                     bmp_save_options const& options) = 0;
    // The format that is written when f is asked for (f itself when it can be written).
    virtual image_format available_format(image_format f) = 0;
};

class BitmapHostPort : public ::module {
public:
    enum { slot = 9 };

    // The host's image loader: a new bitmap or null.
    virtual Bitmap* loadImage(char const* path, PGTextStream* out, int flags, float hostValue) = 0;
};
