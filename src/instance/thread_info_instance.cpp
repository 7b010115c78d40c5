// A render thread's context over an instance: seeded as over the instance's scene. Defined here
// because the core library that declares it cannot see the instance.
#include "core/thread_info.h"
#include "instance/winstance.h"
#include "render/scene.h"

ThreadInfo::ThreadInfo(int thread, winstance const& instance) {
    // An instance without a scene (before its first reset) seeds as a scene of seed 0 does.
    Scene const* scene = instance.scene();
    init(thread, scene ? static_cast<int>(scene->randomSeed()) : 0);
}
