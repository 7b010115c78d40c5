// A queue of script texts that a worker thread of its own parses in order, so that whoever hands
// a text over returns at once while the scene is built and rendered in the background. The
// interpreter owns at most one and sends its texts into it while it exists.
#pragma once

#include <cstdint>

#include "core/autoobject.h"
#include "core/mem_block_mgr.h"
#include "core/threads.h"

class winstance;
class VornScriptParser;

class SceneParserAsyncBuffer : public autoobject, public ez_runable {
public:
    // Control codes.
    enum {
        controlClose = 0,  // stop the worker and delete the buffer (parseAsync only)
        controlResume = 1, // open, or resume a paused buffer
        controlWaitEmpty = -1,
        controlDrop = -2,  // drop every text that has not started
        controlLimit = -3, // bound the bytes the queue may hold (0: no bound)
        controlPause = -4  // open paused, or pause
    };
    // Every queued text is parsed under this name.
    static const char* const scriptName;

    // Takes a thread group of the instance for the worker; nothing runs yet.
    SceneParserAsyncBuffer(winstance& instance, VornScriptParser* parser);
    // Stops a started worker (after the text it is parsing) and frees the queue.
    ~SceneParserAsyncBuffer() override;

    // Queues a copy of length bytes of text for the parse mode: 1, or 0 when the buffer is paused
    // with its byte limit reached or no memory could be had. An unpaused buffer at its limit makes
    // the caller wait until the worker made room.
    virtual int add(const char* text, unsigned long length, int mode);
    // Codes 1, -1 to -4 (others do nothing); 0.
    virtual int asyncControl(int code, unsigned long value);
    // The worker: parses queued texts until the parser link is cleared.
    void run() override;
    // Returns when no text waits or runs (a paused buffer is resumed first).
    void waitEmpty();

    // Starts the worker thread once; false when it cannot be started.
    bool start(bool paused);
    // Stops the worker: it ends after the text it is parsing, the rest is dropped.
    void stop();

    EasyThreadsGroup* threadGroup() const { return group_; }
    bool started() const { return started_; }

private:
    // One step of the worker with the mutex held: parses the first text (1) or, with nothing to
    // do, frees the queue's memory and waits for data when asked to (0).
    int runCommand(bool wait);

    winstance& instance_;
    EasyThreadsGroup* group_;
    MemBlockMgr blocks_;
    char* head_ = nullptr; // the first pending chunk
    char* tail_ = nullptr; // the last one
    _c_semaphore data_;    // a text arrived, resume, or stop
    _c_semaphore space_;   // a text ran, or the worker ended
    _c_mutex mutex_;
    VornScriptParser* parser_;
    uint64_t limit_ = 0;
    bool paused_ = false;
    bool started_ = false;
    bool ended_ = false; // the worker left its loop
};
