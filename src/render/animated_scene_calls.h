// What the renderer asks of an animated scene: move its items to the frame's time shifted by a
// pass's time, bring the render scene up to date, and place its active camera in a view. The
// animated scenes live above the renderer; their library registers the answers at start-up
// (registerAnimatedSceneCalls), so the renderer holds an animated scene by pointer only. The calls
// are made once per pass of a frame, per preview start or per frame of a light map, never per ray.
#pragma once

#include <cstdint>

class AnimSceneLW;
class RenderView;
class Scene;

// Where an animated scene stands and the range its frame server sweeps.
struct AnimatedScenePlace {
    int32_t frame = 0;
    float time = 0.0f;
    int32_t firstFrame = 0, lastFrame = 0, frameStep = 1;
};

struct AnimatedSceneCalls {
    void (*setFrameShift)(AnimSceneLW& animated, float shift);
    // Non-zero when the update succeeded.
    int (*update)(AnimSceneLW& animated, Scene& renderScene, bool quiet);
    // Copies the active camera, placed at the scene's time, into the view (AnimSceneLW::addActiveCamera).
    void (*addActiveCamera)(AnimSceneLW& animated, RenderView& view, bool applySize, bool notifyPreview);
    void (*place)(AnimSceneLW const& animated, AnimatedScenePlace& out);
    // Moves the items to a frame (no pass shift); a time given is then set as the scene's time.
    void (*moveTo)(AnimSceneLW& animated, int32_t frame, float const* time);
};

// The registered calls; null while none are registered (then no animated scene exists either).
const AnimatedSceneCalls* animatedSceneCalls();
void setAnimatedSceneCalls(const AnimatedSceneCalls* calls);
