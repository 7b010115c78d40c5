// Pixel images: the frame buffers behind graphics windows, off-screen images, a font's glyph
// image and the temporary images of raster operations. PGImageRGBA owns 32-bit pixels and
// writes them directly; the grey view shows external 8-bit pixels read-only.
//
// Every direct writer checks its positions: drawing outside the image, whatever the
// coordinates, never touches memory outside the pixels.
#pragma once

#include "platform/pgui/pg_raster.h"

class PGImage : public PGRaster {
public:
    void setSize(pgSize const& size) override;
    PGImage* getImage() override;

    // Fills the whole image.
    virtual void setColor(pgColor colour);
    virtual pgColor getPixel(pgPoint const& p) const;
    // Takes the source's size and pixels.
    virtual void copy(PGImage const& source);
    virtual bool ok() const;

    pgSize const& size() const { return size_; }
    int width() const { return size_.width; }
    int height() const { return size_.height; }

protected:
    pgSize size_;
};

// 8-bit grey pixel of the read-only view.
struct pixelFormatGray {
    unsigned char grey;
};

template <class Pixel> class PGImageTemplate;

template <> class PGImageTemplate<pgColor> : public PGImage {
public:
    PGImageTemplate() = default;
    PGImageTemplate(PGImageTemplate const&) = delete;
    PGImageTemplate& operator=(PGImageTemplate const&) = delete;
    ~PGImageTemplate() override;

    // New pixels, opaque black; none when the size has no area (or cannot be allocated, in
    // which case the size becomes 0 x 0).
    void setSize(pgSize const& size) override;
    bool ok() const override;
    // The pixel, or opaque black outside the image.
    pgColor getPixel(pgPoint const& p) const override;

    void plot(pgPoint const& p, pgColor colour) const override;
    void plots(pgPixel* pixels, unsigned long count) const override;
    void lineOpen(pgPoint const& a, pgPoint const& b, pgColor colour) const override;
    // Pixels p.x .. xEnd of row p.y; nothing when xEnd < p.x.
    void horizontalLine(pgPoint const& p, int xEnd, pgColor colour) const override;
    void horizontalGradientLine(pgPoint const& p, int xEnd, pgColor c1, pgColor c2) const override;
    void rectangleFill(pgRect const& r, pgColor colour) const override;
    void gradientFill(pgRect const& r, pgColor const* corners) const override;

    pgColor* pixels() const { return pixels_; }
    bool inside(int64_t x, int64_t y) const {
        return pixels_ && x >= 0 && y >= 0 && x < size_.width && y < size_.height;
    }

private:
    void release();
    pgColor* pixels_ = nullptr;
};

class PGImageRGBA : public PGImageTemplate<pgColor> {};

template <class Pixel> class PGImageConstTemplate;

template <> class PGImageConstTemplate<pixelFormatGray> : public PGImage {
public:
    // A view of width x height grey bytes, row-major; the bytes stay the caller's.
    PGImageConstTemplate(pgSize const& size, unsigned char const* grey);

    void setSize(pgSize const&) override {}
    // 0xFFgggggg inside, opaque black outside.
    pgColor getPixel(pgPoint const& p) const override;
    bool ok() const override { return true; }

    void plot(pgPoint const&, pgColor) const override {}
    void plots(pgPixel*, unsigned long) const override {}
    void lineOpen(pgPoint const&, pgPoint const&, pgColor) const override {}
    void horizontalGradientLine(pgPoint const&, int, pgColor, pgColor) const override {}
    void rectangleFill(pgRect const&, pgColor) const override {}
    void gradientFill(pgRect const&, pgColor const*) const override {}

private:
    unsigned char const* grey_;
};

// Cuts a copy rectangle r, read from a source of the given size at `from`, to the part whose
// source pixels exist (r and from move together). False when nothing is left.
bool pgImageSourceCut(pgRect& r, pgPoint& from, pgSize const& source);
