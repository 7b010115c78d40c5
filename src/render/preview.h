// The preview of a view: the window that shows the image being rendered, and the object through
// which every long task reports progress and asks whether it may go on, whether or not a window
// is open.
#pragma once

#include <atomic>
#include <cstdint>

#include "bitmap/bitmap_lookup_types.h"
#include "core/rgb.h"
#include "core/t_string.h"
#include "core/vec.h"
#include "render/progress_percent.h"
#include "scene/build_progress.h"
#include "shading/tone_mapper.h"

class RenderView;
class PXFrame;
class PGRaster;
class PGImageRGBAWithClipping;
class PGMouseTimeInfo;
class PGTextStream;
class Bitmap;
class BitmapFloatGray;
class BitmapFloatRGB;
class BitmapFloatRGBAWZ;
class BitmapCharGray;
class ImageFiltersRGBAGrayRGBAWZ;
class MetaCamera;
class VertexMap;
struct ScreenWindow;
struct pgRect;
struct pgPoint;

// One sample projected into the preview: colour, position in render-window pixels, depth and
// splat weight.
struct PreviewPhotonPixel {
    rgba colour;
    float x, y;
    float depth;
    float weight;
};

// Shows depths as grey: red, green and blue each go through the depth mapping, alpha stays; the
// reverse mapping leaves colours as they are.
class tm_z : public ToneMapper {
public:
    using ToneMapper::map;
    void map(rgba* c) const override {
        c->r = z.map(c->r);
        c->g = z.map(c->g);
        c->b = z.map(c->b);
    }
    void map(rgb* c) const override {
        c->r = z.map(c->r);
        c->g = z.map(c->g);
        c->b = z.map(c->b);
    }

    z_tone_mapper z;
};

class Preview : public BuildProgress {
public:
    enum : uint32_t { flagCloseLater = 2, flagEscape = 4 };
    // Platform key code of Escape.
    static constexpr int keyEscape = 2;

    Preview(RenderView& view, PXFrame* frame, const char* title);
    virtual ~Preview();
    Preview(Preview const&) = delete;
    Preview& operator=(Preview const&) = delete;

    // Window.
    void setMax(int width, int height);
    void setWindow(ScreenWindow const& window);
    void setSize(int width, int height);
    void open(char alpha);
    void close();
    bool opened() const;
    bool hasAlpha() const;
    void setTitle(const char* text);
    virtual void setCloseLater(int yes) {
        if (yes)
            flags |= flagCloseLater;
        else
            flags &= ~flagCloseLater;
    }
    // 1 close button pressed, 2 close-later was set, 4 Escape was pressed, else 0; the flag that
    // answers is cleared.
    int closePressed();
    PGRaster* frameRaster() const;
    ToneMapper const* getToneMapper() const;
    // Packed window pixel: alpha in the top byte, then red, green, blue.
    uint32_t mapColor(rgba const& colour) const;
    void imageToFrameCoords(pgRect& rect) const;
    bool imageToFrameCoordsGrid(pgPoint& point) const;
    PGTextStream& pout() const;

    // Key check and progress; virtual so that a long task's tests can stand in for the user.
    bool checkKeys() override;
    // Whether a key check answered stop since clearStopped: a task that ends early was then
    // stopped by the user rather than failing. Key checks may run on any render thread.
    bool stoppedByUser() const { return stopSeen_.load(std::memory_order_relaxed); }
    // While a loop of the interpreter's thread reads the window's keys itself (the fly mode), key
    // checks leave the window's input alone: the input counters belong to one thread.
    void holdInput(bool held) { inputHeld_.store(held); }
    void clearStopped() { stopSeen_.store(false, std::memory_order_relaxed); }
    // Waits time ms (0: until a key check says stop; negative: silently). True when the time ran
    // out.
    bool pause(int time, const char* text);
    bool donePercent(float fraction, uint32_t flags) override;
    bool donePercentAndKeys(float fraction, uint32_t flags);
    // A report with its pass and pass count.
    bool donePercent(progress const& report);
    // The clock value of the latest progress report, readable from any thread.
    std::atomic<uint32_t> const* progressClock() const { return printer.clockSource(); }

    // The mouse in image pixels; 0 without an open window, else 8, plus 1 when the first button
    // was pressed since the previous call.
    int getMouseCoords(pgPoint& point);
    // Drops the window image, the cumulative buffer and its filters; the window stays.
    void freeBuffers();
    PGImageRGBAWithClipping* getRefreshRaster() const { return image_; }

    // ---- Display (preview_display.cpp). Every operation does nothing without an open window or
    // when the window image cannot be made.
    // True when the window image exists or could be made.
    bool checkRefreshBuffer();
    // Copies a rectangle (window pixels) of the window image to the window.
    void updateRefreshBufferSafe(pgRect const& rect);
    // The whole window image to the window.
    void showRefreshBuffer();

    // The render buffer reduced to the window: each window pixel is the weighted average of the
    // pixels of its block that a pass of the step rendered, times the factor, tone mapped (the
    // view's quick tone mapper when none is given). The alpha buffer counts only for a window
    // with alpha.
    void copyNice(Bitmap const* bitmap, float factor, BitmapFloatGray const* weights,
                  BitmapFloatGray const* alpha, ToneMapper const* toneMapper, int step);
    // The block reduction itself, from sourceRect to windowRect; shift is log2 of the pass step.
    // The result goes to the target bitmap (window coordinates), when given, and to the image,
    // when given.
    static void bitmapNiceCopy(Bitmap const* source, Bitmap* target, PGRaster* image,
                               pgRect const& windowRect, pgRect const& sourceRect, int scale, float factor,
                               int shift, BitmapFloatGray const* weights, BitmapFloatGray const* alpha,
                               ToneMapper const* toneMapper);
    // The same over grey values, into a grey target only, without tone mapping.
    static void bitmapNiceCopy(BitmapFloatGray const* source, BitmapFloatGray* target,
                               pgRect const& windowRect, pgRect const& sourceRect, int scale, float factor,
                               int shift, BitmapFloatGray const* weights);
    // Pixel for pixel over the rectangle (the whole image when null): colour times factor, divided
    // by the weight when weights are given (0 where the weight is 0).
    static void bitmapPGImageCopy(BitmapFloatRGB const* colours, PGRaster* image,
                                  ToneMapper const* toneMapper, float factor, BitmapFloatGray const* weights,
                                  pgRect const* rect);
    // The same from an accumulation buffer, keeping its alpha.
    static void bitmapPGImageCopy(BitmapFloatRGBAWZ const* colours, PGRaster* image,
                                  ToneMapper const* toneMapper, float factor, BitmapFloatGray const* weights,
                                  pgRect const* rect);
    // Fits the window to the whole bitmap, opens it and shows the bitmap; false when alpha was
    // asked of a window without alpha.
    bool previewBitmap(Bitmap const* bitmap, float factor, ToneMapper const* toneMapper, char alpha);
    // A depth bitmap, nearest white; returns the range shown (0..1 when nothing is set).
    vec2d previewZBitmap(Bitmap const* bitmap);
    // Hit positions: type 1 normals, 2 distances from the point (the camera when null), other
    // types the shaded surface.
    void previewHitBitmap(Bitmap const* bitmap, int type, vec const* point);
    // Mode 1 with alpha, 2..6 over a checkerboard, others the alpha channel as grey.
    void previewAlphaBitmap(Bitmap const* bitmap, int mode, float factor, ToneMapper const* toneMapper);
    // Non-zero marks of the byte mask straight into the window: 1 white, others grey.
    void previewEdges(BitmapCharGray const* edges);
    void drawLine(vec2d const& a, vec2d const& b, rgba const& colour);

    // A progressive pass that rendered every step-th pixel.
    void fillProgressive(int step, Bitmap const* colours, BitmapFloatGray const* weights,
                         BitmapFloatGray const* alpha);
    // An image rectangle as a gradient between four corner colours (top-left, top-right,
    // bottom-left, bottom-right).
    void fillProgressivePixel(pgRect const& rect, rgba const* corners);

    // Photon (photons set) or light-map display.
    void initPhotonPreview(int photons);
    void allocCumulativeBuffer(int flags, float depthScale);
    bool getPhotonData(MetaCamera const& camera, vec const& position, rgba const& colour, vec const* normal,
                       PreviewPhotonPixel* pixel);
    void setPhoton(PreviewPhotonPixel const& pixel);
    void checkPhotonRefresh(int photons);
    void refreshPhotons();
    void refreshLightmap();
    BitmapFloatRGBAWZ* cumulativeBuffer() const { return cumulative_; }

    // The points of a vertex map over the rendered image; false for bad channels.
    bool previewVertexMap3d(VertexMap const* map, float time, int positionChannel, int normalChannel,
                            int colourChannel, int weightChannel, rgba const& colour);

    PXFrame* frame() const { return frame_; }
    int32_t scale() const { return scale_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t maxWidth() const { return maxWidth_; }
    int32_t maxHeight() const { return maxHeight_; }
    int32_t offsetX() const { return offsetX_; }
    int32_t offsetY() const { return offsetY_; }

private:
    // The window image, made when missing; null when it cannot be made.
    PGImageRGBAWithClipping* refreshImage();
    void dropWindowBuffers();
    // The packed window pixel of a tone-mapped colour.
    uint32_t packColor(rgba const& mapped) const;

    RenderView& view;
    t_string title;
    PXFrame* frame_;
    PGImageRGBAWithClipping* image_ = nullptr; // one use held
    BitmapFloatRGBAWZ* cumulative_ = nullptr;
    ImageFiltersRGBAGrayRGBAWZ* filters_ = nullptr;
    PGMouseTimeInfo* mouseInfo_ = nullptr; // one use held
    int32_t offsetX_ = 0, offsetY_ = 0;
    int32_t width_ = 0, height_ = 0;
    int32_t maxWidth_ = 1280, maxHeight_ = 720;
    int32_t scale_ = 1;
    int32_t photonCountdown_ = 0, photonPeriod_ = 0;
    uint32_t flags = 0;
    ProgressPercent printer;
    // The first button as the previous getMouseCoords saw it: its held total and state.
    int32_t mouseDownSeen_ = 0, mouseUpSeen_ = 0;
    bool mouseHeldSeen_ = false;
    std::atomic<bool> stopSeen_{false};
    std::atomic<bool> inputHeld_{false};
};
