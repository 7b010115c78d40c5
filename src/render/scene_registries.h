// The render scene's named registries of fibre packs and vertex maps. The scene holds them by
// pointer, so only the code that fills or reads them sees the packs and maps themselves.
#pragma once

#include "scene/named_object_holder.h"
#include "scene/vertex_map.h"
#include "shapes/fiber_pack.h"

// The scene's named fibre packs; a pack goes with its entry.
class FiberPackHolder : public SharedHolder<FiberPack> {};
// The scene's named vertex maps; the registry holds one use of each map, so a map that something
// else still uses outlives its entry.
class VertexMapHolder : public SharedHolderAuto<VertexMap> {
public:
    // Drops the name cache and asks every map, in registry order, to flush its caches.
    void flushCaches();
};
