// Writing a host file whole or not at all. The new content goes to a temporary file in the target's
// folder, which takes the target's name by one rename only once it is complete: a crash, a failed
// write or a second writer never leaves a torn file under the target's name, and a failed write
// keeps the earlier file. Names of the in-memory tree and of network streams, and targets that are
// not plain files (devices, links, pipes), are written in place.
#pragma once

#include "core/t_string.h"

class cextFileReplacer {
public:
    explicit cextFileReplacer(char const* path);
    // Removes a temporary file that was not committed.
    ~cextFileReplacer();
    cextFileReplacer(cextFileReplacer const&) = delete;
    cextFileReplacer& operator=(cextFileReplacer const&) = delete;

    // Where the writer writes: the temporary file, or the target itself.
    char const* writePath() const { return temporary_.isEmpty() ? target_.c_str() : temporary_.c_str(); }
    bool replacing() const { return !temporary_.isEmpty(); }
    // The thread may not write the target (a restriction refused it, naming the target): nothing
    // was created, and the writer must not write.
    bool refused() const { return refused_; }

    // With written set, moves the temporary file into place; otherwise, or when that fails, removes
    // it. True when the target holds the new content. On false, errno keeps the reason the write
    // or the rename failed (0 when the writer failed for no reason of the system's).
    bool commit(bool written);

private:
    void discard();

    t_string target_;
    t_string temporary_;
    bool refused_ = false;
};

// The system's text for an error number ("No space left on device"); buffer holds it when needed.
char const* cextErrorText(int error, char* buffer, unsigned long size);
