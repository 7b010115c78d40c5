// How the preview draws shapes into a thread's depth buffer; the shapes reach these through the
// entries the rasterizer registers (shapes/shape_rasterizers.h).
#pragma once

class Shape;
class ShapeTriangle;
struct RasterizeThread;

// Any kind: one camera ray per pixel inside the shape's projected box (every pixel when the box
// reaches behind the camera), through the shape's own ray test and normal.
void rasterizeShape(Shape const& shape, RasterizeThread& rt);
// A triangle scan-converted: every pixel whose centre it covers takes the nearer of its entry and
// the triangle's plane. A single-sided triangle seen from behind draws nothing.
void rasterizeTriangle(ShapeTriangle const& tri, RasterizeThread& rt, bool singleSided);
