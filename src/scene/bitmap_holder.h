// The bitmaps of a scene: image files (loaded once per path and frame), bitmaps that scripts
// make, and bitmaps handed over by a host. Each is handed out as a counted link; the registry
// owns the bitmaps and deletes one when the last link to it goes.
#pragma once

#include "bitmap/bitmap.h"
#include "cext/file_cache_key.h"
#include "scene/named_object_holder.h"
#include "script/shared_link.h"

class FilePathHolder;
class PGTextStream;
struct BitmapCompressionSettings;

// A registered bitmap: render-time preparation reaches the bitmap itself, and the script
// symbols that hold a link can ask for its size and description.
template <> class NamedObjectEntry<Bitmap> : public NamedObjectInfo {
public:
    Bitmap* get() const { return static_cast<Bitmap*>(object); }
    int raytraceInit(int f) override { return get() ? get()->raytraceInit(f) : 1; }
    void raytraceExit(int f) override {
        if (get()) get()->raytraceExit(f);
    }
    bool bitmapSize(int* widthHeight) const override;
    void displayBitmap(PGTextStream& stream, NamedObjectInfo const* info, int level) const override;
};

class BitmapHolder : public SharedHolder<Bitmap> {
public:
    // Neither the search paths nor the settings are owned; both must outlive the registry.
    BitmapHolder(FilePathHolder const* paths, BitmapCompressionSettings const* settings)
        : paths_(paths), settings_(settings) {}
    ~BitmapHolder() override;
    BitmapHolder(BitmapHolder const&) = delete;
    BitmapHolder& operator=(BitmapHolder const&) = delete;

    // The entry of the path (with "/f:" and the frame when the frame is not 0), loading the file
    // when there is none yet; the fallback link when it cannot be loaded. The symbol name only
    // enters the display name. A scene file's own item (a SceneFileOpens lives), and a thread
    // whose reads are confined below a folder (a scene file's script), is handed only the entry of
    // the file its search opens (through the fence), never one of the name: the user's load of a
    // name never meets the package's file of that name, nor the other way round.
    SharedLinkAuto<Bitmap> load(const char* path, const char* symbolName, float hostValue, int frame);
    // A bitmap a script made: an unnamed entry shown as "symbol:" and the name.
    SharedLinkAuto<Bitmap> addSymbol(Bitmap* bitmap, const char* name);
    // A host's bitmap under the prefix (when given) joined with the name; empty for no bitmap.
    SharedLinkAuto<Bitmap> addExternal(Bitmap* bitmap, const char* name, const char* prefix);
    SharedLinkAuto<Bitmap> findExternal(const char* name, const char* prefix);
    // What a failed load hands out (an empty link: nothing, the load fails); the registry keeps
    // its own use of it.
    void setFallback(SharedHolderLinkBase const& link) { fallback_.assign(link); }
    // Whether the link is the fallback standing in for a file that did not load.
    bool isFallback(SharedHolderLinkBase const& link) const {
        return !fallback_.isEmpty() && link.entry() == fallback_.entry();
    }
    // Drops the name cache and every bitmap's derived caches, named entries first.
    void flushCaches();

    // Receives "DBG Bitmap : " lines about loads when attached.
    PGTextStream* debugStream = nullptr;

private:
    static SharedLinkAuto<Bitmap> linkTo(NamedObjectInfo* entry);
    // load for a scene file's item or a confined thread: the entry keyed by the file (device and
    // inode) the search opens (through the fence), read from that open stream when there is none.
    SharedLinkAuto<Bitmap> loadByIdentity(const char* path, t_string const& display, float hostValue,
                                          int frame, FileCacheReader reader);

    FilePathHolder const* paths_;
    BitmapCompressionSettings const* settings_;
    SharedLinkAuto<Bitmap> fallback_;
};
