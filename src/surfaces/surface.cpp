// The plain surface kinds (flagged, self-coloured and black), and what the kinds share: the
// background hit set-up and the stream form of an energy grid.
#include "surfaces/surface.h"

#include "cext/cext_stream.h"
#include "scene/object_holder.h"
#include "shapes/shape_object.h"
#include "shading/texture.h"

void Surface::setupBackgroundRay(RayCore* r) const {
    r->hitPoint = r->direction;
    r->Ng = r->direction;
    r->N = r->direction;
    r->Ns = r->direction;
    r->bump = 0.0f;
    if (r->flags & RAYF_DIFFERENTIALS) {
        r->rd.dPdx = vec(0.0f, 0.0f, 0.0f);
        r->rd.dPdy = vec(0.0f, 0.0f, 0.0f);
    }
}

namespace {

EnergyRecord* energyOf(ShapeObject const* o) {
    if (!o || !o->extras) return nullptr;
    return static_cast<ShapeObjectExtras*>(o->extras)->energy;
}

} // namespace

// Stream form: marker byte 1, width and height, then the grid row by row as three floats per
// cell, all high byte first.
int Surface::nrgHandleDefaultIo(NrgHandleInfo& info) {
    cext_object* s = info.stream;
    switch (info.mode) {
    case NrgHandleInfo::opHasData: {
        EnergyRecord* e = energyOf(info.object);
        return e && e->colours ? 1 : 0;
    }
    case NrgHandleInfo::opWrite: {
        EnergyRecord* e = energyOf(info.object);
        int w = e ? e->width : 0, h = e ? e->height : 0;
        rgb const* c = e ? static_cast<rgb const*>(e->colours) : nullptr;
        if (!c) w = h = 0;
        s->write(static_cast<char>(1));
        s->write(w);
        s->write(h);
        for (long i = 0, n = static_cast<long>(w) * h; i < n; i++) {
            s->write(c[i].r);
            s->write(c[i].g);
            s->write(c[i].b);
        }
        return 1;
    }
    case NrgHandleInfo::opRead: {
        char marker = 0;
        if (!s->read(&marker) || marker != 1) return 0;
        if (!info.holder->allocObjectExtras(info.object, USES_ENERGY_GRID, nullptr)) return 0;
        EnergyRecord* e = energyOf(info.object);
        int w = 0, h = 0;
        if (!e || !s->read(&w) || !s->read(&h)) return 0;
        // A grid larger than the rest of the stream can hold is refused before anything is
        // allocated for it.
        if (w < 0 || h < 0) return 0;
        unsigned long long cells = static_cast<unsigned long long>(w) * static_cast<unsigned long long>(h);
        uint64_t len = s->length(), pos = s->tell();
        if (len > 0 && (len < pos || cells > (len - pos) / 12ull)) return 0;
        rgb* c = static_cast<rgb*>(info.holder->energy.allocAligned(cells * sizeof(rgb), 8));
        if (!c && cells) return 0;
        e->width = w;
        e->height = h;
        e->colours = c;
        for (unsigned long long i = 0; i < cells; i++)
            if (!s->read(&c[i].r) || !s->read(&c[i].g) || !s->read(&c[i].b)) return 0;
        return 1;
    }
    default:
        return 0;
    }
}

void SurfaceColored::getcol(Ray const& r, rgb& c) const {
    rgba t;
    texture->getcol(&t, r);
    c = t;
}

void SurfaceColored::getcol(Ray const& r, RgbMulti& c) const {
    rgb s;
    SurfaceColored::getcol(r, s);
    c.fillSingleChannel(r, s, mbc_luminosity, 1.0f);
}

void s_black::getcol(Ray const& r, rgb& c) const {
    (void)r;
    c = rgb(0.0f, 0.0f, 0.0f);
}
