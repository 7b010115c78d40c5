// The pixel base of the platform root and its frames. Minimal form: use-counted frames that the
// base makes on request (offscreen: nothing is shown); windows, rasters and events come with
// the windowing layer.
#pragma once

#include "platform/pg_object.h"

class PXFrame : public PGObject {};

class PXBase : public PGObject {
public:
    ~PXBase() override { pgDrop(mainFrame_); }

    // A new frame (use count 0).
    virtual PXFrame* createFrame() { return new PXFrame; }
    // The main frame, made with createFrame() on first request and kept.
    virtual PXFrame* getMainFrame() {
        if (!mainFrame_) pgReplace(mainFrame_, createFrame());
        return mainFrame_;
    }
    virtual void freeMainFrame() {
        PXFrame* old = mainFrame_;
        mainFrame_ = nullptr;
        pgDrop(old);
    }

private:
    PXFrame* mainFrame_ = nullptr;
};
