// The single door through which bitmaps enter and leave files: the program's own BMP and Radiance
// readers first, then the image module, then a host's loader; saving writes BMP and Radiance
// itself and hands every other format to the image module.
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "bitmap/bitmap_compression_settings.h"
#include "bitmap/bitmap_types.h"
#include "bitmap/image_codecs.h"
#include "bitmap/image_io_module.h"
#include "cext/cext_ram.h"
#include "cext/cext_file_replacer.h"
#include "cext/cext_fsm.h"
#include "cext/file_path_holder.h"
#include "platform/text_stream.h"

namespace {

// The program's own BMP and Radiance readers for the files that start like theirs, then the
// image module, over the bytes of a whole file.
Bitmap* decode(std::vector<uint8_t>& data, char const* path) {
    cext_ram bytes(data.data(), static_cast<unsigned long>(data.size()));
    auto startsWith = [&](char a, char b) { return data.size() >= 2 && data[0] == a && data[1] == b; };
    if (startsWith('B', 'M')) {
        BitmapCharRGBA* bmp = new BitmapCharRGBA();
        bmp->loadbmp(&bytes, path);
        if (bmp->ok()) return bmp;
        delete bmp;
    }
    if (startsWith('#', '?')) {
        BitmapFloatRGB* hdr = new BitmapFloatRGB();
        bytes.seek(0UL);
        hdr->loadhdr(&bytes);
        if (hdr->ok()) return hdr;
        delete hdr;
    }
    ImageIoModule* module = Bitmap::iio();
    return module ? module->loadBytes(data.data(), data.size(), path, nullptr) : nullptr;
}

// The file is opened and read once, whole (a pipe or a device gives its bytes only once), and
// every reader works on those bytes.
Bitmap* readOnce(char const* path) {
    std::vector<uint8_t> data;
    if (image_codec::readFile(path, data) != image_codec::readWhole) return nullptr;
    return decode(data, path);
}

// What a stream opened by the caller holds, read once the same way.
Bitmap* readOnce(cext_object* stream, char const* path) {
    std::vector<uint8_t> data;
    if (image_codec::readStream(stream, data) != image_codec::readWhole) return nullptr;
    return decode(data, path);
}

} // namespace

namespace {

// What a reader made of the file, or else what the host's image loader makes of it, compressed
// as the settings ask.
Bitmap* finishLoad(Bitmap* loaded, char const* path, BitmapCompressionSettings const& settings,
                   float hostValue) {
    if (!loaded) {
        if (BitmapHostPort* port = Bitmap::wport()) loaded = port->loadImage(path, nullptr, 1, hostValue);
    }
    if (!loaded) return nullptr;
    Bitmap* result = loaded->compress(settings);
    if (result != loaded) delete loaded;
    return result;
}

} // namespace

Bitmap* Bitmap::load(cext_object* stream, char const* path, BitmapCompressionSettings const& settings,
                     float hostValue) {
    if (!stream || !path) return nullptr;
    return finishLoad(readOnce(stream, path), path, settings, hostValue);
}

Bitmap* Bitmap::load(char const* path, BitmapCompressionSettings const& settings, float hostValue) {
    if (!path) return nullptr;
    return finishLoad(readOnce(path), path, settings, hostValue);
}

Bitmap* Bitmap::load(char const* name, FilePathHolder const& paths, BitmapCompressionSettings const& settings,
                     float hostValue) {
    if (!name || !*name) return nullptr;
    filepathserver candidates(paths, name);
    // Why the first file found failed is what the user is told, not that a later place lacks it.
    bool found = false;
    std::string failure = image_codec::notFound;
    // A candidate a confined thread may not read is said only when no other one loads, by the
    // name asked.
    cextHeldRefusals held(name);
    while (char const* path = candidates.get()) {
        // A file of the name in the user's own places, even one that does not load, is the one
        // the user meant: a scene folder's file of that name does not answer for it.
        if (found && candidates.inSceneFolders()) break;
        if (Bitmap* b = load(path, settings, hostValue)) {
            held.opened();
            return b;
        }
        if (!found && image_codec::lastReadFailure() != image_codec::notFound) {
            found = true;
            failure = image_codec::lastReadFailure();
        }
    }
    image_codec::setLastReadFailure(failure);
    return nullptr;
}

void Bitmap::load(char const* path, float hostValue) {
    free();
    BitmapCompressionSettings keep{0, 0, 0, 0};
    Bitmap* loaded = load(path, keep, hostValue);
    if (!loaded) return;
    int w = loaded->width(), h = loaded->height();
    alloc(w, h);
    if (ok()) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                rgba c;
                loaded->getcol(x, y, &c);
                putcol(x, y, c);
            }
    }
    delete loaded;
}

namespace {

int saveByFormat(Bitmap const& bitmap, char const* path, bmp_save_options const& options) {
    switch (options.format.type) {
    case image_format_hdr:
        return bitmap.saveHDR(path);
    case image_format_bmp:
        return bitmap.saveBMP(path, (options.format.flags & image_format_info::flagAlpha) ? 1 : 0);
    default:
        break;
    }
    ImageIoModule* module = Bitmap::iio();
    if (!module) return 0;
    return module->save(path, &bitmap, options) > 0 ? 1 : 0;
}

} // namespace

int Bitmap::save(char const* path, bmp_save_options const& options) const {
    if (!path) return 0;
    // The picture replaces an earlier file only once it is complete.
    cextFileReplacer file(path);
    if (file.refused()) return 0;
    errno = 0;
    int written = saveByFormat(*this, file.writePath(), options);
    return file.commit(written != 0) ? 1 : 0;
}

int image_format_info::forceAvailableFormat(PGTextStream* stream) {
    image_format old = type;
    image_format now;
    if (ImageIoModule* module = Bitmap::iio())
        now = module->available_format(old);
    else
        now = (old == image_format_bmp || old == image_format_hdr) ? old : image_format_bmp;
    type = now;
    if (now == old) return 0;
    if (stream) {
        *stream << "**! Image format '" << extension(old) << "' is not supported. Using '" << extension(now)
                << "' instead." << pgtsEndLine;
    }
    return 1;
}
