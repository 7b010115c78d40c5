// A small LightWave object for the tests: two unit squares in the y = 0 plane, the first over
// x, z in [0.5, 1.5] and the second over [-1.5, -0.5], each with a luminous, double-sided surface
// of one colour (so that a picture shows exactly that colour wherever a square is seen).
#pragma once

#include <string>
#include <vector>

#include "lightwave/object/test_support/lwo_writer.h"

struct LwoGlow {
    std::string name;
    float r, g, b;
    std::string comment = ""; // the surface's comment (none when empty)
};

// A luminous (1), non-diffuse, double-sided surface of one colour.
inline LwoBytes lwoGlowSurface(const LwoGlow& s) {
    LwoBytes body = lwoSurface(s.name);
    body.sub("COLR", LwoBytes().vec(s.r, s.g, s.b).vx(0));
    body.sub("LUMI", LwoBytes().f4(1.0f).vx(0));
    body.sub("DIFF", LwoBytes().f4(0.0f).vx(0));
    body.sub("SIDE", LwoBytes().u2(3));
    if (!s.comment.empty()) body.sub("CMNT", LwoBytes().s0(s.comment));
    return body;
}

// The file: the first square takes surface 0, the second surface 1; further surfaces are
// defined but used by no polygon.
inline std::string lwoGlowSquares(const std::vector<LwoGlow>& surfaces) {
    LwoBytes tags, chunks;
    for (const LwoGlow& s : surfaces)
        tags.s0(s.name);
    chunks.chunk("TAGS", tags);
    chunks.chunk("LAYR", lwoLayer(0, "squares"));
    chunks.chunk("PNTS", lwoPoints({{0.5f, 0, 0.5f},
                                    {1.5f, 0, 0.5f},
                                    {1.5f, 0, 1.5f},
                                    {0.5f, 0, 1.5f},
                                    {-1.5f, 0, -1.5f},
                                    {-0.5f, 0, -1.5f},
                                    {-0.5f, 0, -0.5f},
                                    {-1.5f, 0, -0.5f}}));
    chunks.chunk("POLS", lwoPolygons("FACE", {{0, 3, 2, 1}, {4, 7, 6, 5}}));
    chunks.chunk("PTAG", lwoPolygonTags("SURF", {{0, 0}, {1, 1}}));
    for (const LwoGlow& s : surfaces)
        chunks.chunk("SURF", lwoGlowSurface(s));
    return lwoForm("LWO2", chunks);
}
