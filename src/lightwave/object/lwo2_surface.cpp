#include "lightwave/object/lwo2_surface.h"

#include <new>

OsLwo2Surface* Lwo2SurfaceInfo::allocSurface() {
    OsLwo2Surface* s = new (std::nothrow) OsLwo2Surface;
    if (s) surfaces.emplace_back(s);
    return s;
}

Envelope* Lwo2SurfaceInfo::allocEnvelope() {
    Envelope* e = new (std::nothrow) Envelope;
    if (e) envelopes.emplace_back(e);
    return e;
}

OsLwo2Surface** Lwo2SurfaceInfo::allocSurfacesTab(uint64_t n) {
    if (n == 0) n = surfaces.size();
    surfaceTable.assign(n, nullptr);
    return n ? surfaceTable.data() : nullptr;
}

Envelope* Lwo2SurfaceInfo::findEnvelope(int32_t index) const {
    if (index == 0) return nullptr;
    for (auto e = envelopes.rbegin(); e != envelopes.rend(); ++e)
        if ((*e)->core.identifier == index) return e->get();
    return nullptr;
}
