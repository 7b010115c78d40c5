// Cache keys by the file a read opened, for scene files' own items and confined readers.
#include "cext/file_cache_key.h"

#include <cstdint>

#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"
#include "cext/file_path_holder.h"

FileCacheReader currentFileCacheReader() {
    // The fence is asked first, so a read that is both fenced and within a SceneFileOpens counts
    // as confined.
    if (cext_readFence()) return FileCacheReader::confined;
    return SceneFileOpens::depth > 0 ? FileCacheReader::sceneFile : FileCacheReader::user;
}

t_string fileIdentityKey(FileCacheKind kind, FileCacheReader reader, cext_object* stream,
                         char const* openedAs) {
    t_string key(reader == FileCacheReader::confined ? "fenced:" : "scene:");
    key += fileCacheKindName(kind);
    key += ":";
    uint64_t device = 0, inode = 0;
    if (stream && stream->hostFileId(&device, &inode)) {
        key += static_cast<unsigned long>(device);
        key += ":";
        key += static_cast<unsigned long>(inode);
    } else {
        // The tag keeps names apart from number pairs: a stream opened as "5:7" gives
        // "scene:image:name:5:7", which cannot equal the key of device 5, inode 7.
        key += "name:";
        key += openedAs ? openedAs : "";
    }
    return key;
}
