// The instance's answers to what the meshes ask of it: their files open through the instance,
// their ray operations run in a child instance's private scene.
#include "instance/instance_mesh_calls.h"

#include <new>

#include "instance/winstance.h"
#include "mesh/mesh_instance_calls.h"

namespace {

class InstanceMeshCalls : public MeshInstanceCalls {
public:
    cext_object* open(winstance& instance, const char* path, const char* mode) const override {
        return instance.fopen(path, mode);
    }
    PGTextStream& out(winstance& instance) const override { return instance.out(); }
    winstance* newChild(const RenderHost& parent) const override {
        return new (std::nothrow) winstance(winstance::of(parent), nullptr, nullptr, 0);
    }
    void deleteChild(winstance* child) const override { delete child; }
    Scene* scene(winstance& instance) const override { return instance.scene(); }
    EasyThreadsGroup* threadGroup(winstance& instance) const override { return instance.threadGroup(); }
};

} // namespace

void registerMeshInstanceCalls() {
    static const InstanceMeshCalls calls;
    setMeshInstanceCalls(&calls);
}
