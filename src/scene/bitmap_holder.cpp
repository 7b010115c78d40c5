// The registry of a scene's bitmaps: loaded image files, script-made and host-handed bitmaps.
#include "scene/bitmap_holder.h"
#include "bitmap/bitmap_compression_settings.h"

#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"
#include "cext/file_path_holder.h"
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
    // A confined reader (a scene file's script) is handed what its fence opens, never an entry by
    // name: the name may stand for a file of the user's that the fence refuses.
    if (cext_readFence()) return loadFenced(path, display, hostValue, frame);
    // A scene file's own image (found in its folders too) is cached apart: the user's own load
    // of that name must not be handed the scene package's copy.
    t_string key(SceneFileOpens::depth > 0 ? "scene:" : "");
    key += path;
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

SharedLinkAuto<Bitmap> BitmapHolder::loadFenced(const char* path, t_string const& display, float hostValue,
                                                int frame) {
    // What stands in for a missing file is the user's choice for the user's renders: a confined
    // reader that gets nothing gets nothing.
    if (!*path) return SharedLinkAuto<Bitmap>();
    // The file the search opens through the fence (a refusal is said by the file layer) is the
    // key: the entry is one this or another confined load read from that very file.
    t_string opened(path);
    cext_object* stream = paths_ ? paths_->fopen(path, opened) : cext_fopen(path, "rb");
    if (!stream) return SharedLinkAuto<Bitmap>();
    uint64_t device = 0, inode = 0;
    const bool known = stream->hostFileId(&device, &inode);
    fclose(static_cast<cext_stream*>(stream));
    // Not a host file (the in-memory tree): its name names it.
    t_string key("fenced:");
    if (known) {
        key += static_cast<unsigned long>(device);
        key += ":";
        key += static_cast<unsigned long>(inode);
    } else {
        key += opened.c_str();
    }
    if (frame != 0) {
        key += "/f:";
        key += frame;
    }
    if (NamedObjectInfo* e = names.find_entry(key.c_str())) return linkTo(e);
    if (debugStream) *debugStream << "DBG Bitmap : " << path;
    static const BitmapCompressionSettings keep = {0, 0, 0, 0};
    Bitmap* b = Bitmap::load(opened.c_str(), settings_ ? *settings_ : keep, hostValue);
    if (!b) {
        if (debugStream) *debugStream << " failed to load.";
        return SharedLinkAuto<Bitmap>();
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
