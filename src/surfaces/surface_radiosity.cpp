// Surfaces that show the energy grid of the finite-element pass, and its test pattern.
#include "surfaces/surface_radiosity.h"

#include <cmath>

#include "core/prand.h"
#include "shapes/ray.h"
#include "scene/object_holder.h"
#include "shapes/oct_travers.h"
#include "shapes/shape_object.h"
#include "shapes/shape.h"
#include "surfaces/colour_ops.h"
#include "surfaces/ray_state_guard.h"
#include "surfaces/surface_diffuse.h"
#include "surfaces/surface_pm.h"

namespace {

// Null for a missing object or one without extras, so callers must test the result before reading
// the grid.
EnergyRecord* energyRecord(ShapeObject const* o) {
    if (!o || !o->extras) return nullptr;
    return static_cast<ShapeObjectExtras*>(o->extras)->energy;
}

} // namespace

void SurfaceRadiosityBase::getcol(Ray const& r, rgb& c) const {
    c = rgb(0.0f, 0.0f, 0.0f);
    if (r.obj) r.obj->getNrg(r.hitPoint, c);
}

// Blends neighbouring nodes: a quarter of the way from a 0.3 node to a 1.0 node gives 0.475.
void SurfaceRadiosityDirectSmooth::getcol(Ray const& r, rgb& c) const {
    c = rgb(0.0f, 0.0f, 0.0f);
    if (r.obj) r.obj->getNrgInterpolated(r.hitPoint, c);
}

void SurfaceNrgShaded::getcol(Ray const& r, rgb& c) const {
    c = rgb(0.0f, 0.0f, 0.0f);
    if (r.obj) r.obj->getNrgInterpolated(r.hitPoint, c);
    RayWeightFlagsGuard g(r);
    rgb t = texture2 ? textureColour(texture2, r) : rgb(1.0f, 1.0f, 1.0f);
    // Must come before the light probe, which then runs at the weight scaled by the texture; the
    // guard puts the ray's weight and flags back on return.
    scaleWeightByBrightness(g.ray, t);
    rgb direct(0.0f, 0.0f, 0.0f);
    r.probeLightDiffuse(direct);
    // The texture scales only the direct light; the grid's energy is added as it is.
    c = rgb(c.r + direct.r * t.r, c.g + direct.g * t.g, c.b + direct.b * t.b);
}

// Returning -1 makes adding the object fail, while 1 accepts it even when no grid was built.
int SurfaceNrgTest::nrgHandle(NrgHandleInfo& info) {
    if (info.mode != NrgHandleInfo::opPrepare) return 1;
    // Written as a negation so that NaN is refused too.
    if (!(divisionSize > 0.0f)) return -1;
    ShapeObject* o = info.object;
    if (!o || !o->shape || !info.holder) return 1;
    e_bound bound{0, 0, 0, nullptr};
    // Without a face array this call only yields the grid's dimensions; the second call fills the
    // faces.
    int n = o->shape->discretize(nullptr, &bound, divisionSize);
    int nx = bound.width, ny = bound.height;
    // A grid the shape cannot describe, or one too large to address, is not built.
    if (n <= 0 || nx <= 0 || ny <= 0 || static_cast<long long>(nx) * ny != n || n > (1 << 26)) return 1;
    size_t cells = static_cast<size_t>(n);
    // One block holds all colours, then all faces. getcol finds the faces by skipping width *
    // height colours, so both places must keep this layout.
    void* block = info.holder->energy.allocAligned(cells * (sizeof(rgb) + sizeof(EnergySubFace)), 8);
    if (!block) return 1;
    rgb* colours = static_cast<rgb*>(block);
    EnergySubFace* faces = reinterpret_cast<EnergySubFace*>(colours + cells);
    o->shape->discretize(faces, &bound, divisionSize);
    bool stripes = mode >= 100 && mode <= 199;
    for (int i = 0; i < ny; i++)
        for (int j = 0; j < nx; j++) {
            rgb& c = colours[j + i * nx];
            if (stripes)
                c = rgb(j % 2 ? 1.0f : 0.4f, 1.0f, i % 2 ? 1.0f : 0.4f);
            else
                c = (i + j) % 2 ? rgb(1.0f, 1.0f, 1.0f) : rgb(0.3f, 0.3f, 0.3f);
        }
    if (!info.holder->allocObjectExtras(o, USES_ENERGY_GRID, nullptr)) return 1;
    EnergyRecord* e = energyRecord(o);
    if (!e) return 1;
    e->width = nx;
    e->height = ny;
    e->colours = colours;
    return 1;
}

void SurfaceNrgTest::getcol(Ray const& r, rgb& c) const {
    EnergyRecord const* e = energyRecord(r.obj);
    if (!e) {
        c = rgb(1.0f, 0.0f, 0.0f);
        return;
    }
    int j = 0, i = 0;
    if (!e->colours || !r.obj->nrgCell(r.hitPoint, &j, &i)) {
        // Flickering red to yellow marks a record whose colours or cell can't be found; plain red
        // means no record.
        c = rgb(1.0f, rand(r.root), 0.0f);
        return;
    }
    if (mode & 1)
        r.obj->getNrgInterpolated(r.hitPoint, c);
    else
        r.obj->getNrg(r.hitPoint, c);
    // The last two digits pick the view, so 103 shows view 3 over a striped grid.
    int m = mode % 100;
    EnergySubFace const& f = reinterpret_cast<EnergySubFace const*>(static_cast<rgb const*>(e->colours) +
                                                                    e->width * e->height)[j + i * e->width];
    float s2 = divisionSize * divisionSize;
    if (m == 4 || m == 5) {
        vec d = f.centre - r.hitPoint;
        float x = 1.0f - dot(d, d) / s2;
        // The clamp matters because an even power of a negative x would grow bright again far from
        // the centre. Half a division away, 0.75 to the 200th is practically 0.
        float dotv = x > 0.0f ? std::pow(x, 200.0f) : 0.0f;
        c = rgb(c.r * 0.25f + dotv, c.g * 0.25f + dotv, c.b * 0.25f + dotv);
    } else if (m == 3) {
        float a = f.area / s2;
        // A full cell gives 1 and a corner cell 0.25; red flags faces larger than a division
        // square.
        c = a > 1.0f ? rgb(a, 0.0f, 0.0f) : rgb(a, a, a);
    } else if (m == 2) {
        c = rgb(f.normal.x * 0.5f + 0.5f, f.normal.y * 0.5f + 0.5f, f.normal.z * 0.5f + 0.5f);
    }
}
