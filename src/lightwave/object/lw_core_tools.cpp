#include "lightwave/object/lw_core_tools.h"

#include <new>

#include "instance/wsettings.h"
#include "lightwave/lw_plugin.h"
#include "lightwave/object/surface_ext.h"

int LwCoreTools::settSendRenderToLw() const {
    wsettings const* s = port ? port->settings() : nullptr;
    return s && s->outputToHost ? 1 : 0;
}

SurfaceExtHolder* LwCoreTools::createSurfaceExtHolder() const { return new (std::nothrow) SurfaceExtHolder(port); }

void l_c_lwcallback::post(rgb const& colour, vec const& direction) const {
    const double sample[6] = {colour.r, colour.g, colour.b, direction.x, direction.y, direction.z};
    port->sampleCallback(data, sample);
}
