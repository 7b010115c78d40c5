// STAND-IN for the image output of a finished frame (output names, post-processing, dithering,
// the render-information stamp), which comes with its own change: the output name is the
// pattern as written, other channels add their keyword before the extension, the colour buffer
// is saved as rendered and the preview applies the view's tone mapper.
#include <cstring>
#include <string>

#include "render/render_view.h"
#include "render/scene.h"

int RenderView::storeRgbToneDitherAndStamp(PostProcessBufferInfo& info, int forDisplay) {
    (void)forDisplay;
    info.view = this;
    info.kept = nullptr;
    info.toneMapper = getTmQuick();
    return 1;
}

int RenderView::restoreRgbMap(PostProcessBufferInfo& info) {
    (void)info;
    return 0;
}

void RenderView::getFilename(t_string& out, char const* pattern, char const* bufferName, int imageFormat,
                             int frame) const {
    (void)imageFormat;
    (void)frame;
    out = pattern ? pattern : "";
    if (!bufferName) return;
    const char* p = out.c_str() ? out.c_str() : "";
    const char* dot = std::strrchr(p, '.');
    const char* slash = std::strrchr(p, '/');
    if (dot && (!slash || dot > slash)) {
        t_string s(std::string(p, static_cast<size_t>(dot - p)).c_str());
        s += "_";
        s += bufferName;
        s += dot;
        out = s;
    } else {
        out += "_";
        out += bufferName;
    }
}

void RenderView::getOutputName(t_string& out, int frame, const char* suffix) const {
    (void)suffix;
    wsettings const& s = sc.sett();
    getFilename(out, s.outputName.c_str(), nullptr, static_cast<int>(s.outputOptions.format.type), frame);
}

bool RenderView::saveScreen(const char* fileName, bmp_save_options const& options, char colourFlag) {
    if (!screen()) return false;
    PostProcessBufferInfo info{this, nullptr, nullptr};
    storeRgbToneDitherAndStamp(info, 0);
    int result = screen()->saveFormatedFilename(*this, fileName, sc.frame(), options, colourFlag);
    restoreRgbMap(info);
    return result > 0;
}
