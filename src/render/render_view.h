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
class Bitmap;
class BitmapFloatRGB;
class BitmapMultiChannel;
class extra_buffers;
struct bmp_save_options;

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

    // ---- Image output: output names, post-processing, tone mapping, dithering and the
    // render-information stamp (render_view_output.cpp) ----
public:
    // The output operations below are virtual: views are deleted through this class.
    virtual ~RenderView() = default;

    // One save or display: the processed copy stands in the screen while the rendered colour
    // buffer waits in `kept`; `toneMapper` is what the consumer must still apply.
    struct PostProcessBufferInfo {
        RenderView* view;
        BitmapFloatRGB* kept;
        ToneMapper const* toneMapper;
    };

    // The output file name of a frame: the settings' pattern expanded with the output format
    // and the frame; a suffix, when given, replaces the pattern's extension.
    void getOutputName(t_string& name, int frame, char const* suffix) const;
    // Saves the frame under the name pattern; true on success. colourFlag 0 leaves the colour
    // image out.
    bool saveScreen(char const* fileName, bmp_save_options const& options, char colourFlag);
    // Prepares the screen's colour image for output (forDisplay 0) or the preview (1); every
    // call is undone by restoreRgbMap.
    virtual void storeRgbToneDitherAndStamp(PostProcessBufferInfo& info, char forDisplay);
    virtual int restoreRgbMap(PostProcessBufferInfo& info);
    // Puts a copy of the screen's colour image in its place; the rendered one goes to kept.
    bool storeRgbMap(BitmapFloatRGB*& kept);
    // The scene's post-processing, the preview's tone mapper, dithering and the stamp.
    void postToneDitherAndStamp(BitmapFloatRGB* image);
    // The render-information bar along the bottom edge with the expanded text.
    void postMark(BitmapFloatRGB* image, char const* infoText, char const* outputName, ToneMapper const* toneMapper);

    // What the output needs of the view's own state, held here until the view's buffers, camera
    // and render clock are merged in: the screen and extra buffers (not owned here), the render
    // size of the camera description and the last render time in milliseconds.
    BitmapMultiChannel* screenMap = nullptr;
    extra_buffers* xtras = nullptr;
    int32_t renderWidth = 640, renderHeight = 400;
    uint32_t renderTime = 0;
};
