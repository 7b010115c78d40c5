// The scene of a render instance: what a frame is rendered from, and the instance's door for
// the rest of the renderer. Minimal form: the link to its instance, the settings, debug flags,
// text stream and thread count reached through it, the scene store with its groups, and the
// thread-dependent reset; views, the previewer and rendering come with frame rendering.
#pragma once

#include "instance/winstance.h"
#include "scene/scene_holder.h"

class Scene {
public:
    explicit Scene(winstance& owner) : w(owner), holder_(new SceneHolder(*this)) { holder_->initHolder(); }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    ~Scene() {
        holder_->freeHolder();
        delete holder_;
    }

    winstance& instance() const { return w; }
    wsettings& sett() const { return *w.settings(); }
    // The instance's debug flags.
    int* debug() const { return &w.debugFlags; }
    PGTextStream& pout() const { return w.out(); }
    int threads() const { return w.threadsCount(); }

    // The scene store and its default group.
    SceneHolder& sh() const { return *holder_; }
    ObjectHolder* defaultHolder() const { return holder_->uh(); }
    GroupOctree* octree() const { return holder_->octree(); }
    // Deletes unused groups (1 empty groups, 2 groups of nodes without instances).
    void removeUnusedHolders(int flags) { holder_->flushGroups(flags); }

    // Stops the interactive previewer; there is none yet.
    void stopPreviewer(int mode, char wait) {
        (void)mode;
        (void)wait;
    }
    // Frees what depends on the thread count before the count changes.
    void freeThreadsDependent() {
        stopPreviewer(0, 0);
        holder_->freeHolder();
    }
    // Rebuilds what depends on the thread count; 1 on success.
    int defaultsThreadDependent() {
        holder_->initHolder();
        return 1;
    }

private:
    winstance& w;
    SceneHolder* holder_;
};
