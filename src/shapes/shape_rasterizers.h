// The entries through which shapes draw themselves into a preview thread's depth buffer. The
// drawing is the preview's (it projects with the preview's camera into the preview's buffers), so
// the preview, which sits above the shapes, registers them as it is loaded; shapes call them once
// per shape and frame, never per ray or pixel.
#pragma once

class Shape;
class ShapeTriangle;
struct RasterizeThread;

struct ShapeRasterizers {
    // Any kind: one camera ray per pixel inside the shape's projected box, through its own ray test.
    void (*shape)(Shape const& s, RasterizeThread& rt);
    // A triangle scan-converted against its own plane; a single-sided one seen from behind draws
    // nothing.
    void (*triangle)(ShapeTriangle const& t, RasterizeThread& rt, bool singleSided);
};

void setShapeRasterizers(ShapeRasterizers const& entries);
