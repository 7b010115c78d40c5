// Bitmap fonts: a glyph table over a glyph image whose glyphs stand side by side in one strip,
// the built-in default font, and the text plotter that draws strings through any raster.
#pragma once

#include "platform/pgui/pg_image.h"

struct BitmapFont {
    struct Glyph {
        int16_t x = 0;       // offset of the glyph in the glyph image
        int16_t width = 0;   // columns drawn from the glyph image
        int16_t advance = 0; // how far the pen moves
    };
    // Indexed by the character code modulo 128.
    Glyph glyphs[128];
    // The part of a character cell that the glyph does not cover.
    pgColor background = 0xff000000u;

    Glyph const& glyph(char c) const { return glyphs[static_cast<unsigned char>(c) & 127]; }
    // Sum of the advances; 0 for an empty text.
    int textWidth(char const* text) const;
};

template <class Image> class BitmapFontHolder {
public:
    virtual ~BitmapFontHolder() = default;
    virtual int charsWidth() const = 0;
    // The height of every character.
    virtual int charHeight() const = 0;
    virtual Image const& image() const = 0;
};

class PGFont : public PGObject, public BitmapFontHolder<PGImageRGBA> {
public:
    // `keep`, when given, is a toolkit object the font holds a use of until it is destroyed.
    explicit PGFont(PGObject* keep = nullptr);
    ~PGFont() override;
    PGFont(PGFont const&) = delete;
    PGFont& operator=(PGFont const&) = delete;

    // A new font (use count 0) from the built-in glyph strip and table; black background.
    static PGFont* createDefaultFont();

    int charsWidth() const override { return image_.width(); }
    int charHeight() const override { return image_.height(); }
    PGImageRGBA const& image() const override { return image_; }

    BitmapFont const& font() const { return font_; }
    BitmapFont& font() { return font_; }

private:
    BitmapFont font_;
    PGImageRGBA image_;
    PGObject* keep_;
};

struct BitmapFontPloter {
    // Draws text with its pen at `pen` into `target`: each character cell is the glyph image's
    // height high and its advance wide; the glyph's columns are the glyph tinted by `colour`,
    // the rest the font's background. With `clip`, only the part inside it is drawn.
    template <class Image, class Raster>
    static void text(char const* s, pgColor colour, BitmapFont const& font, Image const& glyphs,
                     Raster* target, pgPoint const& pen, pgRect const* clip);
};

template <class Image, class Raster>
void BitmapFontPloter::text(char const* s, pgColor colour, BitmapFont const& font, Image const& glyphs,
                            Raster* target, pgPoint const& pen, pgRect const* clip) {
    if (!s || !target) return;
    const int64_t h = glyphs.height();
    int64_t x = pen.x;
    const int64_t y = pen.y;
    auto box = [](int64_t x0, int64_t y0, int64_t w, int64_t hh) {
        pgRect r;
        r.x = pgSaturate(x0);
        r.y = pgSaturate(y0);
        r.width = pgSaturate(w);
        r.height = pgSaturate(hh);
        return r;
    };
    auto from = [](int64_t sx, int64_t sy) {
        pgPoint p;
        p.x = pgSaturate(sx);
        p.y = pgSaturate(sy);
        return p;
    };
    if (!clip) {
        for (; *s; ++s) {
            BitmapFont::Glyph const& g = font.glyph(*s);
            target->filterPixels(box(x, y, g.width, h), glyphs, from(g.x, 0), colour);
            if (g.width < g.advance)
                target->rectangleFill(box(x + g.width, y, g.advance - g.width, h), font.background);
            x += g.advance;
        }
        return;
    }
    const int64_t qx = clip->x, qy = clip->y, qRight = qx + clip->width, qBottom = qy + clip->height;
    if (x >= qRight || y >= qBottom || qy >= y + h) return;
    const int64_t top = y > qy ? y : qy;
    const int64_t bottom = qBottom < y + h ? qBottom : y + h;
    if (bottom <= top) return;
    for (; *s; ++s) {
        BitmapFont::Glyph const& g = font.glyph(*s);
        const int64_t next = x + g.advance, u = x + g.width;
        if (next > qx) {
            const int64_t g0 = x > qx ? x : qx, g1 = qRight < u ? qRight : u;
            if (g1 > g0)
                target->filterPixels(box(g0, top, g1 - g0, bottom - top), glyphs,
                                     from(g.x + (g0 - x), top - y), colour);
            const int64_t b0 = u > qx ? u : qx, b1 = qRight < next ? qRight : next;
            if (b1 > b0) target->rectangleFill(box(b0, top, b1 - b0, bottom - top), font.background);
        }
        x = next;
        if (next >= qRight) break;
    }
}
