// The scene of a render instance: what a frame is rendered from, and the instance's door for
// the rest of the renderer. Minimal form: the link to its instance, the settings and debug
// flags reached through it, and the thread-dependent reset; views, the scene holder, the
// previewer and rendering come with frame rendering.
#pragma once

#include "instance/winstance.h"

class Scene {
public:
    explicit Scene(winstance& owner) : w(owner) {}
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    ~Scene() = default;

    winstance& instance() const { return w; }
    wsettings& sett() const { return *w.settings(); }
    // The instance's debug flags.
    int* debug() const { return &w.debugFlags; }

    // Stops the interactive previewer; there is none yet.
    void stopPreviewer(int mode, char wait) {
        (void)mode;
        (void)wait;
    }
    // Frees what depends on the thread count before the count changes.
    void freeThreadsDependent() { stopPreviewer(0, 0); }
    // Rebuilds what depends on the thread count; 1 on success.
    int defaultsThreadDependent() { return 1; }

private:
    winstance& w;
};
