// Raw pixel values through a stream, in either direction, in the number form, channel order and
// alpha placement the flags choose.
#include "bitmap/bitmap.h"
#include "cext/cext_stream.h"
#include "core/terminate_request.h"

#include <cmath>

int Bitmap::ioRaw(cext_object* stream, int flags) {
    if (!stream) return 0;
    int const w = width(), h = height();
    if (h < 1) return 1;
    // Pixels read in replace what every cache of the bitmap (mip maps, a displace map's height
    // pyramid) was made from.
    if (!(flags & rawWrite)) flushCaches();
    bool const alpha = (flags & rawHasAlpha) != 0;
    bool const alphaFirst = alpha && (flags & rawAlphaFirst);
    bool const textRows = (flags & rawWrite) && !(flags & rawBinary);
    // Text keeps a fixed number of decimals, cut rather than rounded, and a byte pixel keeps the
    // level below what it is given: a level read back that way would sink by one with every save
    // and load. Byte pixels therefore take the nearest level to what was read.
    bool const byteLevels =
        !(flags & rawWrite) && (pixelFormat() == vpf_charGray || pixelFormat() == vpf_charRgba);
    double c[4];
    for (int y = 0; y < h; ++y) {
        // A stream from a device or the network may be slow or endless: a terminate request ends it.
        if (terminate_request::pending()) return 0;
        for (int x = 0; x < w; ++x) {
            getRgba(x, y, c);
            if (alphaFirst) stream->io(c[3], flags);
            if (flags & rawBgr) {
                stream->io(c[2], flags);
                stream->io(c[1], flags);
                stream->io(c[0], flags);
            } else if (flags & rawGray) {
                double m = (c[1] + c[0] + c[2]) * (1.0 / 3.0);
                stream->io(m, flags);
                c[0] = c[1] = c[2] = m;
            } else {
                stream->io(c[0], flags);
                stream->io(c[1], flags);
                stream->io(c[2], flags);
            }
            if (alpha && !alphaFirst) stream->io(c[3], flags);
            // Reading stores what came in; writing leaves the bitmap as it was, whatever the
            // precision or the grey form rounded on the way out.
            if (byteLevels)
                for (double& v : c)
                    if (v >= 0.0 && v <= 1.0) v = std::floor(v * 255.0 + 0.5) / 255.0;
            if (!(flags & rawWrite)) putRgba(x, y, c);
            if (!stream->ok()) return 0;
        }
        if (textRows) stream->writeTextLineSeparator();
    }
    return 1;
}
