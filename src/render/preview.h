// The interactive preview as long builds see it: progress display and the interruption keys.
// Stand-in: the two operations an octree build calls; drawing and the preview window come with
// frame rendering.
#pragma once

class Preview {
public:
    virtual ~Preview() = default;
    // False when the user asked to stop what is running.
    virtual bool checkKeys() { return true; }
    // Shows the share done (0 to 1; -1 starts a new progress display).
    virtual void donePercent(float done, int mode) {
        (void)done;
        (void)mode;
    }
};
