// The image input and output module of the module registry (image slot): the common image formats
// that the program's own BMP and Radiance readers and writers do not cover. It reads BMP, GIF,
// JPEG, PCX, PNG and TGA files into float RGBA bitmaps, and writes PNG, TGA, TIFF, JPEG and
// OpenEXR (float, unclamped). Files are opened through the program's file system, so images come
// from host files, the in-memory disk and network streams alike.
#pragma once

#include "bitmap/image_io_module.h"

class imageio : public ImageIoModule {
public:
    void destroy() override { delete this; }
    char const* name() override { return "imageio"; }
    char const* description(char* buffer) override;

    // A new float RGBA bitmap, or null; a refused file is explained on out when it is given.
    Bitmap* load(char const* path, PGTextStream* out) override;
    // PNG, TGA and TIFF through saveImage, JPEG through saveJPEG, EXR through saveEXR; -1 for every
    // other format.
    int save(char const* path, Bitmap const* bitmap, bmp_save_options const& options) override;
    // One file for all channels is never written here: -1.
    int save(char const* path, BitmapMultiChannel const* buffers, bmp_save_options const& options) override;
    // PNG in place of a code that no writer serves ("none", unknown codes); the others unchanged.
    image_format available_format(image_format f) override;

    // The bytes of a file read whole (path names it in messages).
    Bitmap* loadBytes(uint8_t const* data, size_t size, char const* path, PGTextStream* out) override;

    static Bitmap* loadImage(char const* path, PGTextStream* out);
    static Bitmap* decodeImage(uint8_t const* data, size_t size, char const* path, PGTextStream* out);
    // 1 written, 0 not (also for formats other than PNG, TGA and TIFF).
    static int saveImage(char const* path, Bitmap const* bitmap, bmp_save_options const& options);
    // 1 written, 0 when the file cannot be opened or the compressor failed.
    static int saveJPEG(char const* path, Bitmap const* bitmap, bmp_save_options const& options);
    // 1 written, 0 when the file cannot be opened or written.
    static int saveEXR(char const* path, Bitmap const* bitmap, bmp_save_options const& options);
};
