// The animated-scene calls the renderer makes, as registered by the animated scenes' library.
#include "render/animated_scene_calls.h"

#include <atomic>

namespace {
std::atomic<const AnimatedSceneCalls*> registered{nullptr};
}

const AnimatedSceneCalls* animatedSceneCalls() {
    return registered.load(std::memory_order_acquire);
}

void setAnimatedSceneCalls(const AnimatedSceneCalls* calls) {
    registered.store(calls, std::memory_order_release);
}
