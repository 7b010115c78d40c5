// A bitmap written as script statements that recreate it.
#include "bitmap/bitmap.h"
#include "cext/cext_stream.h"

namespace {

// The bitmap-command keyword that creates a bitmap of the pixel format.
char const* creationKeyword(_VornPixelFormat format) {
    // Formats without a case of their own, vpf_vec2 among them, fall to floatRgba. vpf_floatRgb4
    // shares a keyword with vpf_floatRgb, so the script does not tell the two apart.
    switch (format) {
    case vpf_floatGray:
        return "floatGray";
    case vpf_floatRgb:
    case vpf_floatRgb4:
        return "floatRgb";
    case vpf_charGray:
        return "charGray";
    case vpf_charRgba:
        return "charRgba";
    case vpf_bitPlane:
        return "bitPlane";
    default:
        return "floatRgba";
    }
}

// Different as numbers; a value that is not a number counts as equal to anything.
bool differs(float a, float b) {
    return a < b || a > b;
}

void writeNumber(cext_object& s, float v) {
    s.writeText(v, 1, 5);
}

} // namespace

int Bitmap::saveScript(cext_object* stream, char const* name, int) const {
    // A null stream writes nothing and still returns 1, the same value as a finished save.
    if (!stream) return 1;
    cext_object& s = *stream;
    char const* n = name ? name : "";
    int const w = width(), h = height();
    s.writeText("bitmap ");
    s.writeText(n);
    s.writeText(",");
    s.writeText(creationKeyword(pixelFormat()));
    s.writeText(",(");
    s.writeText(w);
    s.writeText(",");
    s.writeText(h);
    s.writeText(");");
    s.writeTextLineSeparator();
    rgba c;
    // One statement for each row, starting at column 0. An empty bitmap gets only the creation
    // line.
    for (int y = 0; y < h; ++y) {
        s.writeText("bitmapData ");
        s.writeText(n);
        s.writeText(",(0,");
        s.writeText(y);
        s.writeText("),{");
        for (int x = 0; x < w; ++x) {
            if (x > 0) s.writeText(",");
            getcol(x, y, &c);
            // All three channel pairs are compared because a NaN passes any comparison: in (NaN,
            // 0.2, 0.7) only g against b shows that the pixel is not grey. A NaN alpha counts as 1
            // and is left out.
            if (!differs(c.a, 1.0f) && !differs(c.r, c.g) && !differs(c.r, c.b) && !differs(c.g, c.b)) {
                writeNumber(s, (c.r + c.g + c.b) * third);
                continue;
            }
            s.writeText("(");
            writeNumber(s, c.r);
            s.writeText(",");
            writeNumber(s, c.g);
            s.writeText(",");
            writeNumber(s, c.b);
            // A tuple has three numbers when alpha is 1, else four.
            if (differs(c.a, 1.0f)) {
                s.writeText(",");
                writeNumber(s, c.a);
            }
            s.writeText(")");
        }
        s.writeText("};");
        s.writeTextLineSeparator();
    }
    return 1;
}
