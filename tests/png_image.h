// A PNG file read back as 8-bit RGB through libpng's simplified interface, for the tests that
// check the pictures the built program writes. Header-only.
#pragma once

#include <png.h>

#include <string>
#include <vector>

struct PngImage {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels; // RGB, 8 bits each, rows top first
    // Channel c (0 red, 1 green, 2 blue) of pixel (x, y), 0 to 1.
    double channel(int x, int y, int c) const {
        return pixels[(static_cast<size_t>(y) * width + x) * 3 + c] / 255.0;
    }
};

inline bool loadPng(std::string const& path, PngImage& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) != 0;
}
