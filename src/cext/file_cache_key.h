// The keys of the caches that keep what is read from files by name (bitmaps, photometric
// profiles). The user's statements key an entry by the name they ask; a scene file's own items
// (read while a SceneFileOpens lives) and a confined reader (a scene file's script) key it by the
// file the search opened, so that neither is handed what the other read under the same name, and
// two packages' files of one name stay two entries.
#pragma once

#include "core/t_string.h"

class cext_object;

// Every cache that keys entries this way, one kind each: a cache added later joins the list.
enum class FileCacheKind : int { image = 0, profile = 1, count = 2 };

// "image", "profile"; "" outside the list.
constexpr char const* fileCacheKindName(FileCacheKind kind) {
    return kind == FileCacheKind::image ? "image" : kind == FileCacheKind::profile ? "profile" : "";
}

// Whose read a key is for.
enum class FileCacheReader : int {
    user,      // the user's own statement: keyed by name
    sceneFile, // a scene file's own item: keyed by the file's identity
    confined   // a scene file's script under its fence: keyed by the file's identity
};

// The reader of the thread's current read: confined while a read fence holds, sceneFile while a
// SceneFileOpens lives, else user.
FileCacheReader currentFileCacheReader();

// The key of an entry a scene file's item or a confined reader read from the stream: the reader
// ("scene:" or "fenced:"), the kind, then the host file behind the stream (device and inode), or,
// for a stream of no host file (the in-memory tree), the name it was opened under.
t_string fileIdentityKey(FileCacheKind kind, FileCacheReader reader, cext_object* stream,
                         char const* openedAs);
