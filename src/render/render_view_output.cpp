// The output of a finished frame: the screen's colour image is post-processed, tone-mapped,
// dithered and stamped with a render-information bar on a copy that stands in the screen while
// the channels are written, after which the rendered image is put back untouched.
#include <cerrno>
#include <cmath>

#include "bitmap/bitmap_multi_channel.h"
#include "bitmap/bitmap_types.h"
#include "cext/cext_file_replacer.h"
#include "platform/pgui/default_font_data.h"
#include "platform/pgui/pg_raster.h"
#include "platform/text_stream.h"
#include "render/post_processors.h"
#include "render/render_info.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "script/shader_node.h"

namespace {

// Bit tested in the scene's debug flags; debugLine prints nothing unless it is set.
constexpr int debugOutput = 0x4;
constexpr char const* stampFontFile = "dizavo:wRomDisk/font";

// The glyph table of the stamp font: the glyph height, then per character code c at 2 + 3c the
// glyph's first column in the font strip, its column count and its advance. The strip in the
// resource archive is the built-in font's, so its table serves.
struct StampGlyphTable {
    short v[2 + 3 * 128];
    // Flattens the built-in table so that code 65, for instance, lands in v[197] to v[199]. The
    // v{} leaves v[1] at zero, since the loop starts at index 2.
    StampGlyphTable() : v{} {
        v[0] = static_cast<short>(pgDefaultFontStripHeight);
        for (int c = 0; c < 128; ++c)
            for (int k = 0; k < 3; ++k)
                v[2 + 3 * c + k] = pgDefaultFontGlyphs[c][k];
    }
};

// The render view's answer to the channel writer: names expanded with the view's information.
class ViewOutputNames : public RenderOutputNames {
public:
    explicit ViewOutputNames(RenderView& v) : view(v) {}
    // Runs the pattern through the same expansion as RenderView::getOutputName, but with the
    // writer's buffer name, format and frame, and with no suffix.
    void getFilename(t_string& out, char const* pattern, char const* bufferName, int imageFormat,
                     int frame) const override {
        RenderInfoData data;
        data.view = &view;
        data.buffer = bufferName;
        data.imageFormat = imageFormat;
        data.frame = frame;
        StringRenderInfo name;
        name.getFilename(pattern, data, nullptr);
        out = name.c_str();
    }
    void saveFailed(char const* fileName, int systemError) const override {
        reportSaveFailure(view.pout(), fileName, systemError);
    }

private:
    // Held by reference, so the view must outlive this object; saveScreen keeps it on the stack
    // for one save.
    RenderView& view;
};

void debugLine(RenderView const& view, char const* text) {
    Scene& scene = view.scene();
    if (*scene.debug() & debugOutput) scene.pout() << text << pgtsEndLine;
}

// The table is built on the first call and then lives to the end of the program, so the returned
// pointer stays valid.
short const* myfontdata() {
    static StampGlyphTable const table;
    return table.v;
}

} // namespace

// An error number of 0 means no reason is known, and the line then ends after the quoted name. A
// null name prints as an empty one.
void reportSaveFailure(PGTextStream& out, char const* fileName, int systemError) {
    out << "**! Cannot write image '" << (fileName ? fileName : "") << "'";
    if (systemError != 0) {
        char buffer[128];
        out << ": " << cextErrorText(systemError, buffer, sizeof buffer);
    }
    out << pgtsEndLine;
}

// The view is passed through a const_cast because RenderInfoData holds a non-const pointer. A null
// suffix leaves the pattern's own extension in place.
void RenderView::getOutputName(t_string& name, int frame, char const* suffix) const {
    wsettings const& s = scene().sett();
    RenderInfoData data;
    data.view = const_cast<RenderView*>(this);
    data.imageFormat = s.outputOptions.format.type;
    data.frame = frame;
    StringRenderInfo expanded;
    expanded.getFilename(s.outputName.get(), data, suffix);
    name = expanded.c_str();
}

bool RenderView::saveScreen(char const* fileName, bmp_save_options const& options, char colourFlag) {
    // The previewer has no preview modes yet: the screen serves whenever it exists.
    if (screen_) {
        // The kept pointer must start out null: storeRgbToneDitherAndStamp may return without
        // touching it, and restoreRgbMap takes a non-null value as a buffer to put back.
        PostProcessBufferInfo info{this, nullptr, nullptr};
        storeRgbToneDitherAndStamp(info, 0);
        ViewOutputNames names(*this);
        // The result is held back rather than returned at once, because the rendered image has to
        // return to the screen whether or not the write succeeded.
        int written = screen_->saveFormatedFilename(names, fileName, scene().frame(), options, colourFlag);
        restoreRgbMap(info);
        return written != 0;
    }
    PGRaster* raster = preview.frameRaster();
    PGImage* shown = raster ? raster->getImage() : nullptr;
    if (!shown) {
        pout() << "**! Nothing rendered in this view: no image to save" << pgtsEndLine;
        return false;
    }
    BitmapCharRGBA copy;
    copy.copyFromPGImage(shown);
    // The test below is a negated "greater than zero", so a mean that is not a number is refused
    // along with a black one.
    vec sum = copy.sum();
    // An all-black window has nothing worth keeping.
    if (!((sum.x + sum.y + sum.z) / 3.0f > 0.0f)) {
        pout() << "**! Nothing rendered in this view: the preview is all black" << pgtsEndLine;
        return false;
    }
    if (copy.save(fileName, options) != 0) return true;
    reportSaveFailure(pout(), fileName, errno);
    return false;
}

void RenderView::storeRgbToneDitherAndStamp(PostProcessBufferInfo& info, char forDisplay) {
    wsettings const& s = scene().sett();
    ToneMapper const* toneMapper = preview.getToneMapper();
    MShaderNode const* post = scene().postProcessorNode();
    bool const noInfo = s.renderInfo.isEmpty();
    bool const noDither = s.misc.ditherMode == 0;
    if (noInfo && noDither && toneMapper->linear() && (!post || post->postProcessBuffers() == 0)) return;
    if (noInfo && forDisplay && noDither) {
        info.toneMapper = toneMapper;
        return;
    }
    // On failure info.kept is null and the screen still holds the rendered image, so a later
    // restoreRgbMap does nothing.
    if (!storeRgbMap(info.kept)) return;
    postToneDitherAndStamp(screen_->colourBuffer(0));
}

// Undoes storeRgbMap: the kept buffer goes back into the screen and the processed copy is deleted.
// Clearing info.kept makes a second call return 0 without effect.
int RenderView::restoreRgbMap(PostProcessBufferInfo& info) {
    if (!screen_ || !info.kept) return 0;
    BitmapFloatRGB* processed = screen_->colourBuffer(0);
    int result = screen_->setMap(0, info.kept) ? 1 : 0;
    if (processed != info.kept) delete processed;
    info.kept = nullptr;
    return result;
}

// On success the screen holds the new copy and the caller holds the rendered buffer through kept,
// which it must hand back with restoreRgbMap. On failure kept is null.
bool RenderView::storeRgbMap(BitmapFloatRGB*& kept) {
    kept = nullptr;
    BitmapFloatRGB* rendered = screen_ ? screen_->colourBuffer(0) : nullptr;
    if (!rendered || !rendered->ok()) return false;
    BitmapFloatRGB* copy = new BitmapFloatRGB;
    copy->copy(*rendered);
    // setMap comes last in the chain, so a copy that is empty or not ok never enters the screen
    // and can simply be deleted.
    if (copy->width() == 0 || copy->height() == 0 || !copy->ok() || !screen_->setMap(0, copy)) {
        delete copy;
        return false;
    }
    kept = rendered;
    return true;
}

// The order matters: post-processors see the values before tone mapping, dithering works on the
// mapped ones, and the stamp comes last so that neither step alters the bar or its text.
void RenderView::postToneDitherAndStamp(BitmapFloatRGB* image) {
    if (!image) return;
    Scene& sc = scene();
    wsettings const& s = sc.sett();
    if (MShaderNode const* post = sc.postProcessorNode()) post->postProcess(image, xtras_);
    preview.getToneMapper()->map(image);
    if (s.misc.ditherMode != 0) image->remap(s.misc.ditherMode, s.misc.ditherAmplitude);
    t_string name;
    getOutputName(name, 0, nullptr);
    postMark(image, s.renderInfo.get(), name.c_str(), nullptr);
}

void RenderView::postMark(BitmapFloatRGB* image, char const* infoText, char const* outputName,
                          ToneMapper const* toneMapper) {
    (void)toneMapper; // the image arrives tone-mapped
    debugLine(*this, "DBG render info");
    Scene& sc = scene();
    wsettings const& s = sc.sett();
    StringRenderInfo text;
    if (infoText && infoText[0]) {
        RenderInfoData data;
        data.view = this;
        data.file = outputName;
        data.imageFormat = s.outputOptions.format.type;
        data.frame = sc.frame();
        data.logo = 1;
        text.parseRenderInfo(infoText, data);
    }
    if (image && image->ok() && !text.isEmpty()) {
        // A space on each side keeps the text off the left edge and counts towards the width that
        // is fitted below.
        t_string padded(" ");
        padded += text;
        padded += " ";

        BitmapCharGray label;
        {
            // The font is needed only while the label is drawn, so it is released at the end of
            // this block. If it does not load, the label stays empty and the bar is drawn without
            // text.
            BitmapCharGray font;
            font.load(stampFontFile, 1.0f);
            if (font.ok()) label.createText(padded.c_str(), &font, myfontdata());
        }

        int const W = image->width(), H = image->height();
        int textW = label.ok() ? label.width() : 0;
        int textH = label.ok() ? label.height() : 0;
        if (textW > 0 && textH > 0) {
            // The configured scale gives way when the text would pass the render width: 400
            // columns at 0.5 need 200, so with a render width of 100 the scale becomes 100 / 400 =
            // 0.25.
            float scale = s.renderInfoHeight;
            if (static_cast<float>(textW) * scale > static_cast<float>(cd.renderWidth))
                scale = static_cast<float>(cd.renderWidth) / static_cast<float>(textW);
            if (scale != 1.0f) {
                // Scaled with room below the glyphs, so the filter does not wrap the bottom rows
                // into the top ones.
                BitmapFloatGray room(textW, 2 * textH);
                room.blitBitmap(label, 0, 0, 0);
                BitmapFloatGray scaled;
                AnisotropicBitmapFilterOptions options{0.0f, 30};
                scaled.copyScale(room, options, static_cast<float>(textW) * scale,
                                 static_cast<float>(2 * textH) * scale, 0.8f);
                // Only the upper half of the scaled bitmap holds text, so the label takes half its
                // height and the blit drops the spare room.
                label.resize(scaled.width(), scaled.height() / 2);
                label.blitBitmap(scaled, 0, 0, 0);
            }
            textW = label.ok() ? label.width() : 0;
            textH = label.ok() ? label.height() : 0;
        }

        // The bar is at least as tall as the text and at most as tall as the image. With no text
        // and a border of 0 there is no bar.
        int d = s.renderInfoBorder;
        if (d < textH) d = textH;
        if (d > H) d = H;
        if (d > 0) {
            // The 25 weights add up to 0.25, so the blur also darkens: an even area of 0.4 becomes
            // 0.1.
            static float const blur[25] = {0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f,
                                           0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f,
                                           0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f};
            image->limitdrl(0, H - d, W, H, 0.0f);
            image->convolution(blur, 0, H - d, W, H);
            image->limitdr(0, H - d, W, H, 0.25f);
        }

        // Centres the text in the bar. With H = 100, d = 22 and textH = 11 it starts at 100 - 11 -
        // 5 = 84, six rows below the top of the bar at 78.
        int const top = H - textH - (d - textH) / 2;
        for (int i = 0; i < textH; ++i) {
            int row = top + i;
            // Text taller than the image gives a negative top: H = 10 and textH = 18 start it at
            // -4, and the rows outside the image are skipped.
            if (row < 0 || row >= H) continue;
            for (int j = 0; j < textW && j < W; ++j) {
                float t = label.getgray(j, i);
                if (t == 0.0f) continue;
                // The power brightens partly covered pixels: t = 0.5 gives about 0.62, so a bar
                // value of 0.2 becomes 0.1 + 0.62 = 0.72. Full coverage gives exactly 1.
                float lift = std::pow(t, 0.7f);
                rgb& p = image->at(j, row);
                for (float* c : {&p.r, &p.g, &p.b}) {
                    float v = *c < 0.0f ? 0.0f : (*c > 1.0f ? 1.0f : *c);
                    *c = v * (1.0f - t) + lift;
                }
            }
        }
    }
    debugLine(*this, "DBG render info exits");
}
