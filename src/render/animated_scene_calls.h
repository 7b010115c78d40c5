// What the renderer asks of an animated scene: move its items to the frame's time shifted by a
// pass's time, and bring the render scene up to date. The animated scenes live above the renderer;
// their library registers the answers when the first program instance is made
// (registerAnimatedSceneCalls), so the renderer holds an animated scene by pointer only. The calls
// are made once per pass of a frame or per preview start, never per ray.
#pragma once

class AnimSceneLW;
class Scene;

struct AnimatedSceneCalls {
    void (*setFrameShift)(AnimSceneLW& animated, float shift);
    // Non-zero when the update succeeded.
    int (*update)(AnimSceneLW& animated, Scene& renderScene, bool quiet);
};

// The registered calls; null while none are registered (then no animated scene exists either).
const AnimatedSceneCalls* animatedSceneCalls();
void setAnimatedSceneCalls(const AnimatedSceneCalls* calls);
