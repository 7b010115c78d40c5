// Shapes drawing themselves into the preview: through the entries the preview registered. Until
// one is registered (a program without the preview) shapes draw nothing.
#include "shapes/shape_rasterizers.h"

#include "shapes/shape.h"
#include "shapes/shape_triangle.h"

namespace {

ShapeRasterizers rasterizers{nullptr, nullptr};

} // namespace

void setShapeRasterizers(ShapeRasterizers const& entries) {
    rasterizers = entries;
}

void Shape::rasterize(RasterizeThread& rt) const {
    if (rasterizers.shape) rasterizers.shape(*this, rt);
}

void ShapeTriangle::rasterizeDs(RasterizeThread& rt) const {
    if (rasterizers.triangle) rasterizers.triangle(*this, rt, false);
}

void ShapeTriangle::rasterizeSs(RasterizeThread& rt) const {
    if (rasterizers.triangle) rasterizers.triangle(*this, rt, true);
}
