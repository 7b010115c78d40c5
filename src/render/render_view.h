// A named view of the scene: its camera, screen buffers and preview window.
// Stand-in: the scene link, the name, the preview with its window, the render window, the alpha
// setting and the quick tone mapper the preview reads; cameras, buffers and rendering come with
// the views themselves.
#pragma once

#include "core/t_string.h"
#include "render/preview.h"
#include "render/view_window.h"
#include "shading/tone_mapper.h"

class Scene;
class PXFrame;

class RenderView {
public:
    RenderView(Scene& scene, PXFrame* frame, const char* name)
        : sc(scene), name(name ? name : ""), preview(*this, frame, name), window{0, 640, 0, 400} {}
    RenderView(RenderView const&) = delete;
    RenderView& operator=(RenderView const&) = delete;

    Scene& scene() const { return sc; }
    ToneMapper const* getTmQuick() const { return &tmQuick; }
    // Rebuilds what the view compiles from its shader nodes; nothing to rebuild yet.
    void recreateViewShaders() {}
    void openPreview() {
        preview.setWindow(window);
        preview.open(alpha);
    }
    void closePreview() { preview.close(); }

    Scene& sc;
    t_string name;
    Preview preview;
    ScreenWindow window; // render window in image pixels
    char alpha = 0;      // the preview shows alpha
    // Drops the view's preview mode (the previewer's, when it has one).
    void removePreviewMode() {}

private:
    ToneMapperLinear tmQuick;
};
