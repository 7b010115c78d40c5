// The preview of a view: the window that shows the image being rendered, and the object through
// which every long task reports progress and asks whether it may go on, whether or not a window
// is open.
#pragma once

#include <cstdint>

#include "core/rgb.h"
#include "core/t_string.h"
#include "render/progress_percent.h"

class RenderView;
class PXFrame;
class PGRaster;
class PGTextStream;
class ToneMapper;
struct ScreenWindow;
struct pgRect;
struct pgPoint;

class Preview {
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
    virtual bool checkKeys();
    // Waits time ms (0: until a key check says stop; negative: silently). True when the time ran
    // out.
    bool pause(int time, const char* text);
    virtual bool donePercent(float fraction, uint32_t flags);
    bool donePercentAndKeys(float fraction, uint32_t flags);
    // A report with its pass and pass count.
    bool donePercent(progress const& report);

    PXFrame* frame() const { return frame_; }
    int32_t scale() const { return scale_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t maxWidth() const { return maxWidth_; }
    int32_t maxHeight() const { return maxHeight_; }
    int32_t offsetX() const { return offsetX_; }
    int32_t offsetY() const { return offsetY_; }

private:
    RenderView& view;
    t_string title;
    PXFrame* frame_;
    int32_t offsetX_ = 0, offsetY_ = 0;
    int32_t width_ = 0, height_ = 0;
    int32_t maxWidth_ = 1280, maxHeight_ = 720;
    int32_t scale_ = 1;
    uint32_t flags = 0;
    ProgressPercent printer;
};
