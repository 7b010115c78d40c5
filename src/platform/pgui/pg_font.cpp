// Bitmap fonts: text widths and the built-in default font.
#include "platform/pgui/pg_font.h"

#include "platform/pgui/default_font_data.h"

int BitmapFont::textWidth(char const* text) const {
    int width = 0;
    // A null text measures 0, the same as an empty one.
    if (text)
        for (; *text; ++text)
            width += glyph(*text).advance;
    return width;
}

PGFont::PGFont(PGObject* keep) : keep_(keep) {
    image_.setStackUseCount();
    pgTake(keep_);
}

PGFont::~PGFont() {
    pgDrop(keep_);
}

PGFont* PGFont::createDefaultFont() {
    PGFont* font = new PGFont;
    // The table has 128 entries because glyph() masks the character code with 127, so code 200 is
    // drawn with entry 72.
    for (int c = 0; c < 128; ++c) {
        font->font_.glyphs[c].x = pgDefaultFontGlyphs[c][0];
        font->font_.glyphs[c].width = pgDefaultFontGlyphs[c][1];
        font->font_.glyphs[c].advance = pgDefaultFontGlyphs[c][2];
    }
    font->font_.background = 0xff000000u;
    pgSize size;
    size.width = pgDefaultFontStripWidth;
    size.height = pgDefaultFontStripHeight;
    PGImageConstTemplate<pixelFormatGray> strip(size, pgDefaultFontStrip);
    strip.setStackUseCount();
    // The strip object is local to this function, so its pixels are copied into the image that the
    // font owns.
    font->image_.copy(strip);
    return font;
}
