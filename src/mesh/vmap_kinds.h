// The stored vertex-map kinds live with the scene store's vertex maps (scene/vmap_kinds.h); this
// path still names them for the folders above the meshes until their includes move too.
#pragma once

#include "scene/vmap_kinds.h"
