// A host file read and written through C standard I/O.
#pragma once

#include <cstdio>

#include "cext/cext_stream.h"

// The last read of a host file on this thread that failed: the stream and the system's error
// number. A failed read ends the data as the end of the file would; a reader that must tell the
// two apart (a script is not an empty one because its file could not be read) asks here after
// reading, comparing the stream.
struct CextReadFailure {
    cext_stream const* stream = nullptr;
    int error = 0;
};
CextReadFailure& cextLastReadFailure();

class cextStdioFile : public cext_object {
public:
    cextStdioFile() = default;
    // Opens path with a C mode text ("rb", "wb", "ab"); ok() tells whether it opened. A read
    // open never waits (a pipe without a writer): its reads do, see readBytes. A write open of a
    // pipe without a reader waits for one with the request to terminate in view, and fails at
    // the request (errno EINTR).
    cextStdioFile(char const* path, char const* mode);
    // Reads the host file open on fd (O_NONBLOCK or not), which the stream then owns.
    explicit cextStdioFile(int fd);
    ~cextStdioFile() override;

    bool ok() override;
    // Closes the host file (unless it is not owned) and clears the ok flag.
    void close() override;
    // False when a write, the final flush or the close of the host file failed.
    bool closeChecked() override;
    // Reads of a pipe or a device wait for its bytes with the request to terminate in view: at
    // the request they end as the end of the data would (the reader looks at the request).
    uint64_t readBytes(void* p, unsigned long n) override;
    // Writes to a pipe wait for room with the request to terminate in view: at the request a
    // write that cannot go on ends short (errno EINTR) and the ok flag is cleared.
    uint64_t writeBytes(void const* p, unsigned long n) override;
    int get() override;
    // A failed flush clears the ok flag; the file stays open for closeChecked.
    void flush() override;
    int seek(long long offset, int whence) override;
    using cext_object::seek;
    uint64_t tell() override;
    bool isPipe() override { return pipe; }
    bool hostFileId(uint64_t* device, uint64_t* inode) override;

    FILE* handle = nullptr;
    // Set when the handle belongs to someone else and must not be closed here.
    uint8_t notOwned = 0;
    // errno of the first read that failed.
    int readErrno = 0;

    // The file is no regular file (a pipe, a device): its reads may wait for a writer. Opened
    // for writing, only a pipe waits (for room).
    bool waits = false;
    bool pipe = false;
    bool pipeStarted = false; // a writer came (or the first wait ended)

private:
    void adopt(int fd);
    void openForWriting(char const* path, bool append);
    uint64_t writeWaiting(void const* p, unsigned long n);
    // After a read came up short: true when it is worth reading again (the descriptor had
    // nothing yet and now has, or its writer went away); false at the end, after an error, or at
    // the request to terminate.
    bool waitForData();
    void noteReadError();
};
