// The bridge object that the core module makes for a LightWave host application; the host owns it
// and hands it back to the core module to be destroyed. Minimal form: construction and
// destruction; the host callbacks (light sampling, ray tracing, shading and the settings queries)
// come with the LightWave object and shading code.
#pragma once

#include "core/autoobject.h"

class LwCoreTools : public autoobject {
public:
    LwCoreTools() = default;
    ~LwCoreTools() override = default;
};
