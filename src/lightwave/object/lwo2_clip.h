// Image clips of LightWave objects and scenes: numbered records naming an image file, an image
// sequence or another clip, their display names, and their bitmaps, loaded through the scene's
// bitmap registry or taken from a LightWave host.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bitmap/bitmap.h"
#include "core/t_string.h"
#include "script/shared_link.h"

class BitmapHolder;
class cextFolderFence;
class LwPlugin;
class PGTextStream;

class Lwo2Clip {
public:
    t_string fileName;    // as the file writes it; a sequence's prefix
    t_string displayName; // set by processClips
    void* hostClipId = nullptr;
    SharedLinkAuto<Bitmap> bitmap;
    int32_t clipIndex = 0;
    int32_t kind = 0;      // STIL, ANIM, ISEQ, STCC, XREF (objects), LREF (scenes)
    int32_t reference = 0; // XREF: the index of the clip referred to
    int32_t option = 0;    // low byte of FLAG
    // Set when a scene file's script named the clip: its image is read below that fence only.
    std::shared_ptr<cextFolderFence const> readFence;
};

class Lwo2ClipList {
public:
    explicit Lwo2ClipList(PGTextStream* log = nullptr) : log(log) {}
    Lwo2ClipList(const Lwo2ClipList&) = delete;
    Lwo2ClipList& operator=(const Lwo2ClipList&) = delete;
    ~Lwo2ClipList() { free(); }

    // Appends a clip (the list owns it).
    void append(Lwo2Clip* clip);
    // Sets every clip's display name.
    void processClips();
    // Builds the by-index table.
    void createCache();
    // Loads the still images, then lets references share their clip's bitmap. Null on success (and
    // when load is false); otherwise the file name of the first clip that could not be loaded.
    const char* loadClipBitmaps(BitmapHolder* holder, float time, bool load, LwPlugin* host);
    // A file through the registry standalone; with a host, the host's bitmap registered under
    // "lwid:" + the clip id, or "lwname:" + the display name.
    SharedLinkAuto<Bitmap> loadBitmap(BitmapHolder* holder, const char* fileName, float time, LwPlugin* host,
                                      const char* displayName, void* hostClipId);
    // The bitmap of the clip with that index when it has one; else the host's, when there is a
    // host and a clip id; else an empty link.
    SharedLinkAuto<Bitmap> loadBitmapIfNeeded(BitmapHolder* holder, float time, int32_t index,
                                              void* hostClipId, LwPlugin* host);
    // Destroys every clip and both tables.
    void free();
    // Moves every clip of the other list (with its index base and count) to this one, which is
    // emptied first.
    void takeOver(Lwo2ClipList& other);

    uint64_t count() const { return clips.size(); }
    Lwo2Clip* at(uint64_t i) const { return i < clips.size() ? clips[i].get() : nullptr; }
    // The clip of a table index (the last one in the list with that index), null outside the table
    // or for an index no clip has.
    Lwo2Clip* byIndex(int32_t index) const;

    PGTextStream* log;
    int32_t tableSize = 0; // largest clip index + 1 after createCache
    int32_t madeClips = 0; // clips given indices by the LWOB and scene readers

private:
    struct IndexEntry {
        int32_t index;
        Lwo2Clip* clip;
    };
    // Largest clip index + 1 (0 for no clip), at most the largest 32-bit int.
    int32_t indexSpan() const;
    // The table of clips by index, kept sparse (sorted by index, one entry per index) so that a
    // file naming clip 2^30 costs one entry, not a table of that size.
    static void buildIndex(const std::vector<std::unique_ptr<Lwo2Clip>>& clips, std::vector<IndexEntry>& out);
    static Lwo2Clip* find(const std::vector<IndexEntry>& index, int32_t clipIndex);

    std::vector<std::unique_ptr<Lwo2Clip>> clips;
    std::vector<IndexEntry> table;
};
