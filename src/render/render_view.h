// A named view of the scene: a camera description, the output buffers of its frames, the image
// sampler that fills them, its preview window, a tone mapper for display and output, and the
// camera and tone mapper compiled from them.
//
// The image sampler's render threads call getcol, getraycol, getznormal and pixToRay at the same
// time; those only read the view and write the ray and sample they are given (getcol also one
// pixel of the extra buffers). Everything else runs on the interpreter's thread.
#pragma once

#include <cstdint>

#include "bitmap/bitmap_multi_channel.h"
#include "bitmap/bmp_save_options.h"
#include "core/multi_allocator.h"
#include "core/t_string.h"
#include "render/extra_buffers.h"
#include "render/preview.h"
#include "render/previewer.h"
#include "render/render_sampler_view.h"
#include "sampling/view_window.h"
#include "sampling/meta_camera.h"
#include "scene/shared_holder_hub.h"

class Scene;
class PXFrame;
class PGTextStream;
class ToneMapper;
class Camera;
class ImageSampler;
class MShaderNode;
class Ray;
class AnimSceneLW;
class BitmapFloatRGB;
struct RgbMulti;
struct RayRoot;
struct cam_pix_ray;
template <class T> struct NamedObjectEntry;
class Bitmap;
class extra_buffers;
struct bmp_save_options;

class RenderView {
public:
    RenderView(Scene& scene, PXFrame* frame, const char* name);
    RenderView(RenderView const&) = delete;
    RenderView& operator=(RenderView const&) = delete;
    // free(), then the preview, camera description, tone-mapper node and compiled store go.
    virtual ~RenderView();

    // ---- Links
    Scene& scene() const { return sc; }
    const char* getName() const { return name.c_str() ? name.c_str() : ""; }
    bool hasFrame() const { return preview.frame() != nullptr; }
    // False without view flag bit 0; else whether the open preview shows alpha (true when the
    // window is closed).
    bool hasAlpha() const;
    // The view's own stream while an asynchronous render runs, else the scene's.
    PGTextStream& pout() const;
    void setOwnStream(PGTextStream* stream) { ownStream = stream; }

    virtual void openPreview();
    // Drops the preview mode and closes the preview window.
    virtual void closePreview();
    // The screen for the render size and the buffers mask, and a new image sampler over it; 0
    // when the screen cannot be allocated.
    virtual int initScreen();
    // A new image sampler over the screen there is; 0 without a screen.
    int initSampler();
    // Screens initScreen has made so far: a caller that sees the count move knows that a screen
    // was made meanwhile.
    uint64_t screensMade() const { return screensMade_; }
    virtual BitmapMultiChannel* screen() const { return screen_; }
    // Puts the screen in place without freeing the one there, which is returned to the caller:
    // for callers that own the buffers they show through the view.
    BitmapMultiChannel* swapScreen(BitmapMultiChannel* screen) {
        BitmapMultiChannel* old = screen_;
        screen_ = screen;
        return old;
    }
    // The compiled view tone mapper as it is; a plain linear one while nothing is compiled, so
    // the preview and the output never meet a missing tone mapper.
    virtual ToneMapper const* getTmQuick() const { return toneMapper_ ? toneMapper_ : linearToneMapper(); }
    // The compiled view tone mapper, compiled first when missing.
    virtual ToneMapper const* getTmSafe() {
        recreateViewShaders();
        return getTmQuick();
    }
    static ToneMapper const* linearToneMapper();

    // ---- Output: names, post-processing, stamp and saving. These belong to the image output of
    // a finished frame (render_view_output*.cpp).
    // One record per save or display: the rendered colour buffer kept while a processed copy
    // stands in the screen, and the tone mapper the consumer must still apply.
    struct PostProcessBufferInfo {
        RenderView* view;
        BitmapFloatRGB* kept;
        ToneMapper const* toneMapper;
    };
    // Prepares the screen's colour image for output (forDisplay 0) or the preview (1); every
    // call is undone by restoreRgbMap.
    virtual void storeRgbToneDitherAndStamp(PostProcessBufferInfo& info, char forDisplay);
    virtual int restoreRgbMap(PostProcessBufferInfo& info);
    // Puts a copy of the screen's colour image in its place; the rendered one goes to kept.
    bool storeRgbMap(BitmapFloatRGB*& kept);
    // The scene's post-processing, the preview's tone mapper, dithering and the stamp.
    void postToneDitherAndStamp(BitmapFloatRGB* image);
    // The render-information bar along the bottom edge with the expanded text.
    void postMark(BitmapFloatRGB* image, char const* infoText, char const* outputName,
                  ToneMapper const* toneMapper);
    // The output file name of a frame: the settings' pattern expanded with the output format
    // and the frame; a suffix, when given, replaces the pattern's extension.
    void getOutputName(t_string& out, int frame, const char* suffix) const;
    // Saves the frame under the name pattern (not an expanded name); true on success.
    // colourFlag 0 leaves the colour image out.
    bool saveScreen(const char* fileName, bmp_save_options const& options, char colourFlag);
    // ---- end of the output block

    virtual Preview* pre() { return &preview; }

    // ---- Preview mode of the interactive previewer (owned; null when the view has none).
    PvMode* previewMode() const { return pvMode_.mode; }
    // Deletes the previous mode and keeps this one.
    void setPreviewer(PvMode* mode) { pvMode_.set(mode); }
    void removePreviewMode() { pvMode_.set(nullptr); }
    // Collects what changed in the mode's notification bits; the mode, or null without one.
    PvMode* previewerNotify(int bits) {
        if (pvMode_.mode) pvMode_.mode->pendingBits |= static_cast<uint32_t>(bits);
        return pvMode_.mode;
    }
    // Shows the edge buffer in the preview when the extra buffers hold one.
    void drawEdges();

    // ---- Size, camera and shaders
    // New render size: the compiled camera and shaders and every buffer go.
    void setRenderSize(int width, int height);
    void setAspectRatio(float ratio);
    // Null is replaced by a neutral node; a view always has one.
    void setToneMapper(MShaderNode* node);
    void setFilter(MShaderNode* node);
    void invalidateViewShaders();
    // Compiles the tone mapper and the camera when the compiled camera is missing.
    void recreateViewShaders();
    // 0x300: the compiled shaders are made when missing; 0x200: the compiled store's surfaces
    // initialise (the store holds none: a camera and a tone mapper). 1.
    int initExitRaytrace(int flags);
    Camera const* camera() const { return camera_; }
    MShaderNode* toneMapperNode() const { return toneMapperNode_; }

    // ---- Buffers
    // The longest side a render may have; the pixel count is bounded like a read image's
    // (image_codec::maxPixels). A frame of another size is refused before any stage runs.
    enum : int { sideLimit = 65536 };
    // Whether the render size is within the bounds; when not, one "!!! " line says why.
    bool renderSizeFits();
    void allocScreen(unsigned flags);
    // A new sampler when forced or when there is none.
    void allocSampler(char force);
    void allocXtras(uint32_t flags);
    void freeXtras();
    void freeBuffers();
    // Buffers, sampler, camera description back to defaults.
    void free();
    ImageSampler* sampler() const { return sampler_; }
    // What the image sampler and the deferred-write queues see of the view.
    SamplerView& samplerView() { return samplerView_; }
    extra_buffers* xtras() const { return xtras_; }
    // The first enabled colour channel, else null.
    BitmapFloatRGB* screenRgb() const;
    // The first depth channel, else the extra buffers' depth, else null.
    Bitmap* screenZ() const;
    // Copies a channel into the target: ' ' colour with alpha, '!' the preview raster, any other
    // code that buffer id. 1 when something was copied.
    int copyBuffer(int channel, Bitmap& target) const;

    // ---- Rendering and sampling
    // One frame: -1 when the preparation failed, 1 done, 2 rendered but not saved, below -1
    // interrupted.
    int render(AnimSceneLW* anim);
    // The same render on the previewer's thread; whether it started.
    bool renderAsynchronous(AnimSceneLW* anim);
    // Steers the camera by keys and mouse in the preview window while the previewer renders,
    // until Escape or the window's close; 0 when the previewer could not start.
    int flayer(int flags, float flySpeed, float mouseSensitivity);
    int frameInit(int flags);
    // One image sample with its extra buffers: the root reset, the camera ray traced, the scene's
    // tone stage. The result of the camera.
    bool getcol(cam_pix_ray const& cameraRay, RgbMulti& sample, Ray& ray, int column, int row,
                extra_buffers* extraBuffers) const;
    bool getcol(cam_pix_ray const& cameraRay, RgbMulti& sample, Ray& ray, float weight) const;
    // The camera ray and its trace only.
    bool getraycol(cam_pix_ray const& cameraRay, RgbMulti& sample, Ray& ray, float weight) const;
    // The camera ray's nearest hit with its bumped shading normal; a miss zeroes point and normals.
    bool getznormal(cam_pix_ray const& cameraRay, Ray& ray) const;
    // The camera ray of a pixel position (its centre with the sub-pixel shift); the weight.
    float pixToRay(vec2d const& pixel, vec2d const& lensPoint, Ray& ray) const;
    void setRayFlags(Ray& ray) const;
    // The camera's ray directions, origins and weights over its render window, each map
    // optional; 0 when no map is given or one cannot be allocated.
    int render_cam(vec2d const& lensPoint, Bitmap* directionMap, Bitmap* positionMap, Bitmap* weightMap);
    // The preview window shown from the screen through the view's tone mapper.
    void update();
    // The preview window shows the screen's colour (with its alpha) times scale, through the tone
    // mapper, or the preview's own when none is given.
    void showScreen(float scale, ToneMapper const* toneMapper);
    // "*** Render time " and the render time.
    void displayRenderTime();
    // Up to three lines: name and size, preview mode and camera, buffer statistics.
    void display(PGTextStream& stream, NamedObjectEntry<RenderView> const* entry, int indent) const;

    // Camera description; the script commands and scene imports write it.
    MetaCamera cd;
    // Bit 0: the preview shows alpha.
    uint32_t viewFlags = 0;
    // Render start (0 when no render runs) and render time, instance clock milliseconds.
    uint32_t renderStart = 0;
    uint32_t renderTime = 0;

    Scene& sc;
    t_string name;
    Preview preview;

private:
    void dropCompiled();

    RenderSamplerView samplerView_{*this};
    ImageSampler* sampler_ = nullptr;
    BitmapMultiChannel* screen_ = nullptr; // one use held
    uint64_t screensMade_ = 0;
    extra_buffers* xtras_ = nullptr;
    PGTextStream* ownStream = nullptr;
    // Where the compiled camera and tone mapper live, and the uses of the shared objects they
    // refer to; emptied together.
    MultiAllocatorTemplate<char, MultiAllocatorSmallBase> store_{65536, 32, 8};
    ObjectHolderSharedLinks links_;
    ToneMapper const* toneMapper_ = nullptr;
    Camera* camera_ = nullptr;
    MShaderNode* toneMapperNode_ = nullptr;
    // Last: the mode goes before anything of the view it may refer to.
    PvModeSlot pvMode_;
};
