// Saving a render output set: the colour image under the pattern's own name, every other channel
// under the pattern with its keyword.
#include <cerrno>

#include "bitmap/bitmap_multi_channel.h"
#include "bitmap/image_io_module.h"
#include "core/t_string.h"
#include "script/keyword_tables.h"

namespace {

// Expands the pattern for one channel (null buffer name: the colour image) and writes the bitmap.
bool saveChannel(Bitmap const& bitmap, RenderOutputNames const& view, char const* pattern, char const* buffer,
                 int frame, bmp_save_options const& options) {
    t_string name;
    view.getFilename(name, pattern, buffer, options.format.type, frame);
    if (bitmap.save(name.c_str(), options) != 0) return true;
    view.saveFailed(name.c_str(), errno);
    return false;
}

// The output-channel keyword of a buffer id.
char const* keywordOfId(int id) {
    return __s_outputChannels[id];
}

} // namespace

int BitmapMultiChannel::saveFormatedFilename(RenderOutputNames const& view, char const* name, int frame,
                                             bmp_save_options const& options, char saveColour) const {
    if (ImageIoModule* module = iio()) {
        t_string colourName;
        view.getFilename(colourName, name, nullptr, options.format.type, frame);
        int r = module->save(colourName.c_str(), this, options);
        if (r >= 0) return r;
    }
    return saveFormatedFilenameMultiFile(view, name, frame, options, saveColour) ? 1 : 0;
}

bool BitmapMultiChannel::saveFormatedFilenameMultiFile(RenderOutputNames const& view, char const* name,
                                                       int frame, bmp_save_options const& options,
                                                       char saveColour) const {
    bmp_save_options plain = options;
    plain.format.flags &= ~image_format_info::flagAlpha;

    BitmapFloatRGB const* image = saveColour ? colourBuffer(0) : nullptr;
    BitmapFloatGray const* alpha = floatBuffer(alphaSlot);
    if (alpha && image && (options.format.flags & image_format_info::flagAlpha)) {
        // The colour image carries the alpha channel: through an 8-bit RGBA copy.
        BitmapCharRGBA withAlpha;
        withAlpha.copy(*image);
        withAlpha.copyValueToAlpha(*alpha);
        if (!saveChannel(withAlpha, view, name, nullptr, frame, options)) return false;
    } else {
        if (image && !saveChannel(*image, view, name, nullptr, frame, plain)) return false;
        if (alpha && !saveChannel(*alpha, view, name, keywordOfId(idOfFloatSlot(alphaSlot)), frame, plain))
            return false;
    }
    for (int i = 0; i < counters.rgbCount; ++i) {
        int slot = counters.rgbSlots[i];
        if (slot == 0 || !colour[i]) continue;
        if (!saveChannel(*colour[i], view, name, keywordOfId(idOfColourSlot(slot)), frame, plain))
            return false;
    }
    for (int i = 0; i < counters.floatCount; ++i) {
        int slot = counters.floatSlots[i];
        if (slot == alphaSlot || !floats[i]) continue;
        if (!saveChannel(*floats[i], view, name, keywordOfId(idOfFloatSlot(slot)), frame, plain))
            return false;
    }
    return true;
}
