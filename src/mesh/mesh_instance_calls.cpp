// The registered calls of the meshes into the program instance.
#include "mesh/mesh_instance_calls.h"

#include <atomic>

namespace {
// Set once by the first instance; read by script threads of any instance afterwards.
std::atomic<const MeshInstanceCalls*> registered{nullptr};
} // namespace

const MeshInstanceCalls* meshInstanceCalls() {
    return registered.load(std::memory_order_acquire);
}

void setMeshInstanceCalls(const MeshInstanceCalls* calls) {
    registered.store(calls, std::memory_order_release);
}
