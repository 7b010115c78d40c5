// Reading a rendered PNG back for end-to-end picture checks: 8-bit RGB pixels, row 0 on top.
// Header-only.
#pragma once

#include <png.h>

#include <string>
#include <vector>

// A pixel position: column x, row y.
struct Pixel {
    int x, y;
};

struct Rgb {
    double r, g, b;
};

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels; // RGB, 8 bits each
    // Channel c (0 red, 1 green, 2 blue) of pixel (x, y), 0 to 1.
    double channel(int x, int y, int c) const {
        return pixels[(static_cast<size_t>(y) * width + x) * 3 + c] / 255.0;
    }
    Rgb at(Pixel p) const {
        size_t i = (static_cast<size_t>(p.y) * width + p.x) * 3;
        return {pixels[i] / 255.0, pixels[i + 1] / 255.0, pixels[i + 2] / 255.0};
    }
};

inline bool loadPng(std::string const& path, Image& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return false;
    return true;
}
