// The asynchronous buffer: script texts parsed in order on a worker thread of their own.
#include "instance/scene_parser_async_buffer.h"

#include <cstring>

#include "instance/modules.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"

namespace {

// A chunk: a header with the parse mode and the next chunk of the queue, the text, and zero
// bytes behind it, so that even a text handed in without its end (or a binary header that claims
// nothing) ends inside the chunk. The queue keeps its own order: the block heap puts a text
// larger than a block in front of the others.
struct ChunkHeader {
    int32_t mode;
    char* next;
};
constexpr unsigned long chunkHeader = 16;
constexpr unsigned long chunkTail = 8;
static_assert(sizeof(ChunkHeader) <= chunkHeader, "chunk header");

ChunkHeader& header(char* chunk) {
    return *reinterpret_cast<ChunkHeader*>(chunk);
}

} // namespace

const char* const SceneParserAsyncBuffer::scriptName = "AsyncParseBuffer";

SceneParserAsyncBuffer::SceneParserAsyncBuffer(winstance& instance, VornScriptParser* parser)
    : instance_(instance), group_(instance.createThreadGroup()), parser_(parser) {
    blocks_.changeBlockSize(65536);
    data_.setup(0, 0x7fffffff);
    space_.setup(0, 0x7fffffff);
    mutex_.init();
}

SceneParserAsyncBuffer::~SceneParserAsyncBuffer() {
    stop();
    if (group_) {
        EasyThreadsModule* threads =
            static_cast<EasyThreadsModule*>(winstance::mods.get(ModulesList::slotThreads));
        if (threads)
            threads->freeObject(group_);
        else
            delete group_;
        group_ = nullptr;
    }
    mutex_.destroy();
    data_.destroy();
    space_.destroy();
}

bool SceneParserAsyncBuffer::start(bool paused) {
    mutex_.lock();
    paused_ = paused;
    mutex_.unlock();
    if (started_) return true;
    if (!group_) return false;
    started_ = true;
    if (!group_->spawnNew(*this, nullptr, 0, 1)) {
        started_ = false;
        return false;
    }
    return true;
}

void SceneParserAsyncBuffer::stop() {
    if (!started_) return;
    mutex_.lock();
    parser_ = nullptr;
    mutex_.unlock();
    data_.free(1);
    // The worker says it ended under the mutex; only then may the buffer go.
    mutex_.lock();
    while (!ended_) {
        mutex_.unlock();
        space_.alloc(1);
        mutex_.lock();
    }
    mutex_.unlock();
    started_ = false;
}

int SceneParserAsyncBuffer::add(const char* text, unsigned long length, int mode) {
    mutex_.lock();
    for (;;) {
        if (!parser_ || ended_) {
            // Closing: nothing would parse it.
            mutex_.unlock();
            return 0;
        }
        if (!limit_) break;
        MemBlockMgr::QuickStats held;
        blocks_.stats(held);
        if (held.usedBytes < limit_) break;
        if (paused_) {
            mutex_.unlock();
            return 0;
        }
        mutex_.unlock();
        space_.alloc(1);
        mutex_.lock();
    }
    char* chunk = nullptr;
    if (length <= ~0UL - chunkHeader - chunkTail)
        chunk = blocks_.allocAligned(chunkHeader + length + chunkTail, 8, nullptr);
    if (!chunk) {
        mutex_.unlock();
        return 0;
    }
    std::memset(chunk, 0, chunkHeader);
    header(chunk).mode = mode;
    header(chunk).next = nullptr;
    if (text && length) std::memcpy(chunk + chunkHeader, text, length);
    std::memset(chunk + chunkHeader + length, 0, chunkTail);
    if (head_)
        header(tail_).next = chunk;
    else
        head_ = chunk;
    tail_ = chunk;
    data_.free(1);
    mutex_.unlock();
    return 1;
}

int SceneParserAsyncBuffer::asyncControl(int code, unsigned long value) {
    switch (code) {
    case controlResume:
        mutex_.lock();
        if (paused_) {
            paused_ = false;
            data_.free(1);
        }
        mutex_.unlock();
        break;
    case controlPause:
    case controlLimit:
    case controlDrop:
        mutex_.lock();
        if (code == controlPause)
            paused_ = true;
        else if (code == controlLimit)
            limit_ = value;
        else
            head_ = tail_ = nullptr;
        // Producers waiting for room and callers waiting for the end look again.
        space_.free(2);
        mutex_.unlock();
        break;
    case controlWaitEmpty:
        waitEmpty();
        break;
    default:
        break;
    }
    return 0;
}

void SceneParserAsyncBuffer::waitEmpty() {
    mutex_.lock();
    if (paused_) {
        paused_ = false;
        data_.free(1);
    }
    while (head_ && started_ && !ended_) {
        mutex_.unlock();
        space_.alloc(1);
        mutex_.lock();
    }
    mutex_.unlock();
}

int SceneParserAsyncBuffer::runCommand(bool wait) {
    if (head_ && !paused_) {
        char* chunk = head_;
        const int32_t mode = header(chunk).mode;
        VornScriptParser* parser = parser_;
        mutex_.unlock();
        int code = 0;
        parser->parseSceneSynchronously(code, chunk + chunkHeader, scriptName, mode);
        mutex_.lock();
        if (head_ == chunk && !header(chunk).next) {
            // The queue runs empty: the preview starts again while the text still counts as
            // pending, so that nobody who waited for the queue meets the worker in the scene.
            mutex_.unlock();
            parser->restartPreviewer();
            mutex_.lock();
        }
        // Texts dropped while this one ran stay dropped.
        if (head_ == chunk) {
            head_ = header(chunk).next;
            if (!head_) tail_ = nullptr;
        }
        blocks_.release(chunk);
        space_.free(1);
        return 1;
    }
    if (!head_) {
        // Nothing pending (dropped texts included): all the queue's memory goes at once.
        while (MemBlock* b = blocks_.firstBlock())
            blocks_.free_block(b);
    }
    mutex_.unlock();
    if (wait) data_.alloc(1);
    mutex_.lock();
    return 0;
}

void SceneParserAsyncBuffer::run() {
    mutex_.lock();
    while (parser_)
        runCommand(true);
    ended_ = true;
    // Posted before the unlock: the closer may delete the buffer as soon as it sees the end.
    space_.free(1);
    mutex_.unlock();
}

// ---- the interpreter's queue ----

SceneParserAsyncBuffer* VornScriptParser::createAsyncBuffer() {
    SceneParserAsyncBuffer* buffer = new SceneParserAsyncBuffer(ki(), this);
    if (!buffer->threadGroup()) {
        // No worker could ever run it: the texts are parsed as they come instead.
        delete buffer;
        return nullptr;
    }
    return buffer;
}

int VornScriptParser::parseAsync(int code, unsigned long value) {
    return parseAsync(async_, code, value);
}

int VornScriptParser::parseAsync(SceneParserAsyncBuffer*& buffer, int code, unsigned long value) {
    if (buffer) {
        if (code == SceneParserAsyncBuffer::controlClose) {
            buffer->stop();
            delete buffer;
            buffer = nullptr;
        } else if (code >= SceneParserAsyncBuffer::controlPause &&
                   code <= SceneParserAsyncBuffer::controlResume) {
            buffer->asyncControl(code, value);
        }
        return 0;
    }
    if (code != SceneParserAsyncBuffer::controlResume && code != SceneParserAsyncBuffer::controlPause)
        return 0;
    SceneParserAsyncBuffer* made = createAsyncBuffer();
    if (!made) return 0;
    if (!made->start(code == SceneParserAsyncBuffer::controlPause)) {
        delete made;
        return 0;
    }
    buffer = made;
    return 0;
}

void VornScriptParser::parseAsyncWait() {
    if (async_) async_->waitEmpty();
}

void VornScriptParser::parseAsyncForget() {
    if (async_) async_->asyncControl(SceneParserAsyncBuffer::controlDrop, 0);
}
