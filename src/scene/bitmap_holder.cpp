// The registry of a scene's bitmaps: loaded image files, script-made and host-handed bitmaps.
#include "scene/bitmap_holder.h"
#include "bitmap/bitmap_compression_settings.h"

#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"
#include "cext/file_cache_key.h"
#include "cext/file_path_holder.h"
#include "bitmap/image_codecs.h"
#include "core/t_string.h"
#include "platform/text_stream.h"

bool NamedObjectEntry<Bitmap>::bitmapSize(int* widthHeight) const {
    if (!get()) return false;
    get()->size(widthHeight);
    return true;
}

void NamedObjectEntry<Bitmap>::displayBitmap(PGTextStream& stream, NamedObjectInfo const* info,
                                             int level) const {
    if (get()) get()->display(stream, info, level);
}

BitmapHolder::~BitmapHolder() {
    fallback_.release();
    totalFree();
}

SharedLinkAuto<Bitmap> BitmapHolder::linkTo(NamedObjectInfo* entry) {
    SharedLinkAuto<Bitmap> link;
    if (entry) link.assign(SharedHolderLinkBase(entry));
    return link;
}

SharedLinkAuto<Bitmap> BitmapHolder::load(const char* path, const char* symbolName, float hostValue,
                                          int frame) {
    if (!path) path = "";
    t_string display;
    if (symbolName) {
        display = "symbol:";
        display += symbolName;
        display += " ";
    }
    display += "file:";
    display += path;
    // A scene file's own image (found in its folders too), and what a confined reader (a scene
    // file's script) asks, is keyed by the file its search opens: the name may stand for a file of
    // the user's that a fence refuses, or the user's own later load of that name must not be
    // handed the package's copy.
    FileCacheReader const reader = currentFileCacheReader();
    if (reader != FileCacheReader::user) return loadByIdentity(path, display, hostValue, frame, reader);
    t_string key(path);
    if (frame != 0) {
        key += "/f:";
        key += frame;
    }
    if (NamedObjectInfo* e = names.find_entry(key.c_str())) return linkTo(e);

    if (debugStream) *debugStream << "DBG Bitmap : " << path;
    // An empty path names no file; it is not looked up in the search paths.
    Bitmap* b = nullptr;
    if (*path) {
        static const BitmapCompressionSettings keep = {0, 0, 0, 0};
        BitmapCompressionSettings const& s = settings_ ? *settings_ : keep;
        if (paths_)
            b = Bitmap::load(path, *paths_, s, hostValue);
        else
            b = Bitmap::load(path, s, hostValue);
    }
    if (!b) {
        if (debugStream) *debugStream << " failed to load.";
        return fallback_;
    }
    if (debugStream) *debugStream << " loaded.";
    return linkTo(add(b, key.c_str(), display.c_str()));
}

SharedLinkAuto<Bitmap> BitmapHolder::loadByIdentity(const char* path, t_string const& display,
                                                    float hostValue, int frame, FileCacheReader reader) {
    // What stands in for a missing file is the user's choice for what the user and the scene's
    // own items render: a confined reader that gets nothing gets nothing.
    auto nothing = [&] { return reader == FileCacheReader::confined ? SharedLinkAuto<Bitmap>() : fallback_; };
    if (!*path) return nothing();
    // The file the search opens (a refusal is said by the file layer) is the key, and is read
    // from that very stream: a pipe gives its bytes once, and a name swapped in between cannot
    // put another file under the key.
    t_string opened(path);
    cext_object* stream = paths_ ? paths_->fopen(path, opened) : cext_fopen(path, "rb");
    if (!stream) {
        image_codec::setLastReadFailure(image_codec::notFound);
        if (debugStream) *debugStream << "DBG Bitmap : " << path << " failed to load.";
        return nothing();
    }
    t_string key = fileIdentityKey(FileCacheKind::image, reader, stream, opened.c_str());
    if (frame != 0) {
        key += "/f:";
        key += frame;
    }
    if (NamedObjectInfo* e = names.find_entry(key.c_str())) {
        fclose(static_cast<cext_stream*>(stream));
        return linkTo(e);
    }
    if (debugStream) *debugStream << "DBG Bitmap : " << path;
    static const BitmapCompressionSettings keep = {0, 0, 0, 0};
    Bitmap* b = Bitmap::load(stream, opened.c_str(), settings_ ? *settings_ : keep, hostValue);
    fclose(static_cast<cext_stream*>(stream));
    if (!b) {
        if (debugStream) *debugStream << " failed to load.";
        return nothing();
    }
    if (debugStream) *debugStream << " loaded.";
    return linkTo(add(b, key.c_str(), display.c_str()));
}

SharedLinkAuto<Bitmap> BitmapHolder::addSymbol(Bitmap* bitmap, const char* name) {
    t_string display("symbol:");
    display += name ? name : "";
    return linkTo(add(bitmap, nullptr, display.c_str()));
}

static t_string externalKey(const char* name, const char* prefix) {
    t_string key(prefix ? prefix : "");
    key += name ? name : "";
    return key;
}

SharedLinkAuto<Bitmap> BitmapHolder::addExternal(Bitmap* bitmap, const char* name, const char* prefix) {
    if (!bitmap) return SharedLinkAuto<Bitmap>();
    t_string key = externalKey(name, prefix);
    return linkTo(add(bitmap, key.c_str(), key.c_str()));
}

SharedLinkAuto<Bitmap> BitmapHolder::findExternal(const char* name, const char* prefix) {
    t_string key = externalKey(name, prefix);
    return linkTo(names.find_entry(key.c_str()));
}

void BitmapHolder::flushCaches() {
    names._clr_cache();
    for (NamedObjectInfo* e = names.firstNamed(); e; e = e->next)
        if (e->object) static_cast<Bitmap*>(e->object)->flushCaches();
    for (NamedObjectInfo* e = names.firstUnnamed(); e; e = e->next)
        if (e->object) static_cast<Bitmap*>(e->object)->flushCaches();
}
