// The file-system module: the single place where files are opened. "dizavo:" names go to the
// in-memory directory tree, "ftp:" and "http:" to network streams, anything else to the host
// file system. Free functions with C library names reach the module through the registry.
#pragma once

#include <cstddef>
#include <cstdint>
// The C library's declarations must come before the overloads below that share their names.
#include <cstdio>
#include <cwchar>
#include <memory>

#include "core/module.h"
#include "core/t_string.h"

class cext_stream;
class cext_object;
class cextDir;
class cextDirLister;
class cextFolderFence;

// Passed with every open so that a caller can describe itself; the file system only passes it on.
class cextFileOpMetaData {
public:
    virtual ~cextFileOpMetaData() = default;
    virtual int flags() const { return 0; }
    virtual char const* description() const { return ""; }
};

class cextFileOpMetaDataFlags : public cextFileOpMetaData {
public:
    explicit cextFileOpMetaDataFlags(int flags = 0) : flagsValue(flags) {}
    int flags() const override { return flagsValue; }

    int flagsValue;
};

class cextFileOpMetaDataDescription : public cextFileOpMetaDataFlags {
public:
    cextFileOpMetaDataDescription(char const* text, int flags = 0)
        : cextFileOpMetaDataFlags(flags), text(text) {}
    char const* description() const override { return text.c_str(); }

    t_string text;
};

class cextfsm : public ::module {
public:
    // Open types.
    enum { openRead = 1, openWrite = 2, openAppend = 6 };

    cextfsm() = default;
    ~cextfsm() override;

    void destroy() override;
    char const* name() override;
    char const* description(char* buffer) override;

    // A stream over caller memory, read and written in place until a write needs more room; the
    // caller's memory is never freed by the stream.
    virtual cext_object* fopen_ram(void* data, unsigned long size);
    // A stream over a NUL-terminated text whose int and float forms are text.
    virtual cext_object* fopen_text_string(char const* text);
    virtual cextDirLister* dirOpen(char const* path);
    // Null when nothing could be opened; a new stream has use count 0.
    virtual cext_object* fopen(char const* path, int type, cextFileOpMetaData const& metadata);
    virtual cext_object* fopen(char const* path, char const* mode, cextFileOpMetaData const& metadata);
    // 'w' gives 2, 'a' gives 6, anything else 1.
    virtual int access(char const* mode);
    virtual int fexist(char const* path);
    // Destroys the stream whatever its use count; null is ignored.
    virtual void fclose(cext_stream* stream);
    virtual void dirClose(cextDirLister* lister);
    virtual char* fgets(char* buffer, int size, cext_stream* stream);
    virtual int fputs(char const* text, cext_stream* stream);
    virtual int fseek(cext_object* object, long long offset, int whence);
    virtual uint64_t ftell(cext_object* object);
    virtual uint64_t flength(cext_object* object);
    virtual int fgetc(cext_stream* stream);
    // 0 on success, -1 on failure (not the character).
    virtual int fputc(int c, cext_stream* stream);
    // Whole items transferred.
    virtual uint64_t fread(void* buffer, size_t size, size_t count, cext_stream* stream);
    virtual uint64_t fwrite(void const* buffer, size_t size, size_t count, cext_stream* stream);
    virtual uint64_t fprint(cext_stream* stream, char const* text);
    // A buffered reader over a seekable stream.
    virtual cext_object* createFileBuffer(cext_object* object, unsigned long size);
    // The root of the in-memory tree, created on first use (the drive is ignored); null when the
    // tree cannot be had.
    virtual cextDir* getRootDir(int drive);
    // The module takes one use of the new root (which may be null) and drops the old one.
    virtual void changeRootDir(cextDir* directory);
    // 0 when the name may be used in the in-memory tree, 1 when it is refused.
    virtual int checkFilenameCorrectness(char const* name);

    // The module in the file-system slot, and the one in the zlib slot, of the registry kept by
    // the base module; null before the base module is initialised.
    static cextfsm* module();
    static ::module* zlibmodule();

    cextDir* rootDir = nullptr;

private:
    // Opens "dizavo:" + rest in the in-memory tree; null when it is not there.
    cext_object* openInTree(char const* rest, int type, cextFileOpMetaData const& metadata);
};

// Opens that a thread may not make while a restriction is set on it: writing or appending,
// network names, and, when the restriction has a fence, reading host files that do not lie below
// the fence's folder (or are no regular files). Each refused open is handed to the restriction,
// which says why; the open gives null. Names of the in-memory tree ("dizavo:") are the program's
// own and are read as always.
class cextOpenRestriction {
public:
    virtual ~cextOpenRestriction() {}
    virtual void refused(char const* path, bool writing) = 0;
    // The folder below which the thread reads host files; null when its reads are not confined.
    virtual cextFolderFence const* readFence() const { return nullptr; }
    // A read the fence refused, and why (a cextFolderFence::Refusal).
    virtual void refusedRead(char const* path, int why) = 0;
};

// While one lives on a thread, the reads its restriction refuses are kept instead of reported: a
// search that tries several names (cextfsm::fopen of each) reports the first refusal only when
// none of its names opens. The refusal names what the search was asked for, not the place
// where it found a file it may not read: a user's folder along the search paths is not the
// confined script's to learn.
class cextHeldRefusals {
public:
    // asked: the name the search looks for (null: each refused name stands for itself).
    explicit cextHeldRefusals(char const* asked = nullptr);
    // Reports the first kept refusal, unless opened() was called.
    ~cextHeldRefusals();
    cextHeldRefusals(cextHeldRefusals const&) = delete;
    cextHeldRefusals& operator=(cextHeldRefusals const&) = delete;

    // A name opened: the refusals of the others go unsaid.
    void opened() { found = true; }
    // Keeps the refusal when it is the first; false when no holder lives on the thread.
    static bool hold(char const* path, int why);

private:
    cextHeldRefusals* outer;
    t_string asked;
    t_string path;
    int why = 0;
    bool found = false;
};
// Sets the calling thread's restriction (null lifts it); returns the one it replaces.
cextOpenRestriction* cext_setOpenRestriction(cextOpenRestriction* restriction);
// The folder below which the calling thread reads host files; null when its reads are not confined.
cextFolderFence const* cext_readFence();
// The reads the calling thread's restrictions refused (a search's refusals count once, and only
// when none of its names opened): how many so far, and the last one, with the folder it lies
// outside of. A reader that found nothing asks here whether it was refused rather than missing.
struct cextReadRefusals {
    unsigned long count = 0;
    t_string path;
    int why = 0; // a cextFolderFence::Refusal
    t_string folder;
};
cextReadRefusals const& cext_readRefusals();

// While one lives on a thread, the thread reads host files below the fence only (given one, and
// unless the thread is confined already), and writes none. For the later reads of what a
// confined script named: the fence that held when it was named holds when its files are read
// again. The refused reads are counted (cext_readRefusals) and otherwise unsaid: the reader that
// asked says why it has nothing.
class cextFencedReads : public cextOpenRestriction {
public:
    explicit cextFencedReads(cextFolderFence const* fence);
    ~cextFencedReads() override;
    cextFencedReads(cextFencedReads const&) = delete;
    cextFencedReads& operator=(cextFencedReads const&) = delete;

    void refused(char const* path, bool writing) override {
        if (previous) previous->refused(path, writing);
    }
    cextFolderFence const* readFence() const override { return fence; }
    void refusedRead(char const*, int) override {}

private:
    cextFolderFence const* fence;
    cextOpenRestriction* previous = nullptr;
    bool active = false;
};
// True, with the refusal handed to the restriction, when the calling thread may not write the
// file: for writers that create their file by other means than an open (a temporary beside it).
bool cext_writeRefused(char const* path);

// How many host files the process opened for writing or appending so far: whatever writes a file
// for the user (a picture, an export, a copy, a log) opens it here.
uint64_t cext_hostFilesOpenedForWriting();

// The C-style calls, through the registered module. They return null, 0 or -1 (as the C
// library would) when no file system is registered.
cext_object* cext_fopen(char const* path, char const* mode,
                        cextFileOpMetaData const& metadata = cextFileOpMetaData());
// Opens a file for reading as cext_fopen does, and with it the folder it lies in, for a reader
// that must know which folder its bytes came from (a scene file, whose scripts read below its
// folder). A host file's folder is opened first and the file then by its last name component
// below that descriptor; *folder then holds the folder that holds the open file itself (the
// target's folder when that last part is a link, see cext_folderHolding), whatever is renamed or
// linked in place of its name meanwhile, and holds no folder at all for bytes from a pipe or a
// device. A confined thread opens both below its fence. Names that are no host files ("dizavo:",
// network names) open as cext_fopen opens them, *folder null.
cext_object* cext_fopenWithFolder(char const* path, std::shared_ptr<cextFolderFence>* folder);
void fclose(cext_stream* stream);
// fclose that tells whether everything written reached its destination: 0 when it did, -1 when a
// write, the final flush or the close failed (or the stream is null). The stream is gone either way.
int fcloseChecked(cext_stream* stream);
int fputs(char const* text, cext_stream* stream);
char* fgets(char* buffer, int size, cext_stream* stream);
int fseek(cext_object* object, long long offset, int whence);
uint64_t ftell(cext_object* object);
uint64_t flength(cext_object* object);
int fgetc(cext_stream* stream);
int fputc(int c, cext_stream* stream);
uint64_t fread(void* buffer, size_t size, size_t count, cext_stream* stream);
uint64_t fwrite(void const* buffer, size_t size, size_t count, cext_stream* stream);
