// Restarting an instance in place and starting child instances beside it.
#include "instance/respawn.h"

#include "instance/command_line_split.h"
#include "instance/program_startup.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "platform/mult_base.h"
#include "platform/pt_base.h"
#include "platform/px_base.h"
#include "platform/text_stream.h"

namespace {

// Instances run on this thread inside the scripts that asked for them (restarts in place,
// same-thread children and start-up scripts run again in place), each one deeper on the stack.
thread_local int nestedRuns = 0;

// Hands every "-p" piece after the name to the platform root of the windowing module.
void platformOptions(const CommandLineArgsSplit& pieces) {
    MultBase* root = winstance::globalMultBase();
    if (!root) return;
    for (int i = 1; i < pieces.count; ++i) {
        const char* piece = pieces.pieces[i];
        if (piece[0] == '-' && piece[1] == 'p') root->platformOptions(piece + 2);
    }
}

// Destroys a platform object that nobody took (count 0).
void discardUntaken(PGObject* object) {
    pgTake(object);
    pgDrop(object);
}

} // namespace

NestedInstanceRun::NestedInstanceRun() {
    ++nestedRuns;
}

NestedInstanceRun::~NestedInstanceRun() {
    --nestedRuns;
}

// ---- the wait list ----

wichildlist::wichildlist() {
    removed.setup(0, 0x7fffffff);
    mutex.init();
}

wichildlist::~wichildlist() {
    list.clear();
    mutex.destroy();
    removed.destroy();
}

void wichildlist::add(winstance* child) {
    mutex.lock();
    list.append(child);
    mutex.unlock();
}

void wichildlist::remove(winstance* child) {
    mutex.lock();
    list.remove(child);
    // Counted before the list is let go: a parent that finds the list empty may destroy it (and
    // this semaphore) at once, so nothing of it may be touched after the unlock.
    removed.free(1);
    mutex.unlock();
}

bool wichildlist::empty() {
    mutex.lock();
    bool none = list.isEmpty();
    mutex.unlock();
    return none;
}

void winstance::addWaitChild(winstance* child) {
    if (!child) return;
    if (!children) children = new wichildlist;
    children->add(child);
    child->instanceFlags_ |= flagInParentWaitList;
}

void winstance::removeWaitChild(winstance* child) const {
    if (children) children->remove(child);
}

void winstance::waitForChildren() const {
    if (!children || children->empty()) return;
    if (stream_) *stream_ << "*** Waiting for child threads to finish..." << pgtsEndLine;
    do
        children->removed.alloc(1);
    while (!children->empty());
}

// ---- respawning ----

int winstance::generation() const {
    int n = 0;
    for (const winstance* p = parent_; p; p = p->parent_)
        ++n;
    return n;
}

bool winstance::respawnAllowed(int mode) const {
    const int kind = mode & 0xff;
    if (kind == respawnRestart || kind == respawnSameThread || kind == respawnStartupInPlace)
        if (nestedRuns >= maxInstanceNesting) return false;
    if (kind == respawnSameThread || kind == respawnOwnThread)
        if (generation() >= maxInstanceNesting) return false;
    return true;
}

bool winstance::respawn(const char* parameters, int mode) {
    const int kind = mode & 0xff;
    if (kind != respawnRestart && kind != respawnSameThread && kind != respawnOwnThread) return false;
    if (!respawnAllowed(mode)) return false;
    if (kind == respawnRestart) {
        restartInPlace(parameters, (mode & respawnFreshPlatform) != 0);
        return true;
    }

    VornRespawner r;
    r.group = threads_;
    r.parameters = parameters;
    r.parent = this;
    r.mode = kind;
    r.started.setup(0, 1);

    // Without windows (no pixel base) the child has no frame either.
    if (pxBase_) {
        r.frame = pxBase_->createFrame();
        if (!r.frame) return false;
    }

    if (kind == respawnSameThread) {
        r.stream = stream_;
        NestedInstanceRun nested;
        r.run();
        lastChildResult = r.result;
        return true;
    }

    PGTextStream* stream = ptBase_ ? ptBase_->createStream() : nullptr;
    if (!stream || !threads_) {
        discardUntaken(stream);
        discardUntaken(r.frame);
        return false;
    }
    r.stream = stream;
    if (!threads_->spawnNew(r, nullptr, 0, 1)) {
        // No thread ran the record: the new stream and frame are still nobody's.
        discardUntaken(stream);
        discardUntaken(r.frame);
        return false;
    }
    // The child has copied what it needs and is in the wait list.
    r.started.alloc(1);
    return true;
}

void VornRespawner::run() {
    // Everything the child needs is copied here, before the start signal.
    PXFrame* childFrame = frame;
    PGTextStream* childStream = stream;
    winstance* parentInstance = parent;
    const bool threaded = mode == winstance::respawnOwnThread;
    pgTake(childFrame);
    if (threaded) pgTake(childStream);

    {
        CommandLineArgsSplit pieces;
        pieces.parse(parameters, "vorn");
        platformOptions(pieces);
    }

    MultBase* root = winstance::globalMultBase();
    PTBase* textBase = root ? root->getPTBase() : nullptr;
    PXBase* pixelBase = root ? root->getPXBase() : nullptr;
    if (!root) {
        // Without the windowing module the child lives on the parent's platform.
        root = &parentInstance->root();
        textBase = parentInstance->textBase();
        pixelBase = parentInstance->pixelBase();
    }
    // A parent without windows has children without windows.
    if (!parentInstance->pixelBase()) pixelBase = nullptr;

    winstance child(*root, textBase, childStream, pixelBase, childFrame, parentInstance);
    child.createDefaultStreamAndFrame();
    child.reset(0);
    if (threaded) parentInstance->addWaitChild(&child);
    // The record may be gone from here on.
    started.free(1);
    int ended = runBuiltinStartupScript(child, true);
    // A frame the child rendered but could not save fails it as it fails the program.
    if (ended == 0 && child.failedSaves > 0) ended = 2;
    // Only a same-thread child's record is still there: its parent waits in respawn.
    if (!threaded) result = ended;
    // The child holds its own uses. Its destruction is the last thing this thread does with
    // anything shared: it leaves the parent's wait list at its very end.
    if (threaded) pgDrop(childStream);
    pgDrop(childFrame);
}

void winstance::restartInPlace(const char* parameters, bool freshPlatform) {
    // The log file hangs on the current stream, which goes now.
    clrLogFile();
    // The stream is kept aside: an instance that can make no new one goes on with it.
    PGTextStream* oldStream = ownStream_;
    pgTake(oldStream);
    pgDrop(frame_);
    pgDrop(ownStream_);
    pgDrop(stream_);
    frame_ = nullptr;
    ownStream_ = stream_ = nullptr;

    CommandLineArgsSplit pieces;
    pieces.parse(parameters, "vorn");
    platformOptions(pieces);

    if (freshPlatform) {
        if (MultBase* root = globalMultBase()) {
            pxBase_ = root->getPXBase();
            ptBase_ = root->getPTBase();
        }
        if (pxBase_) pgReplace(frame_, pxBase_->getMainFrame());
        if (ptBase_) {
            PGTextStream* main = ptBase_->getMainStream();
            pgReplace(ownStream_, main);
            pgReplace(stream_, main);
        }
    }
    createDefaultStreamAndFrame();
    if (!ownStream_) {
        pgReplace(ownStream_, oldStream);
        pgReplace(stream_, oldStream);
    }
    pgDrop(oldStream);

    reset(0);
    // The interpreters still running over this instance (the one that asked for the restart and
    // those waiting for it) follow the new scene before the start-up script runs again.
    VornScriptParser::followReset(*this);
    NestedInstanceRun nested;
    main(pieces.count, pieces.argv());
}
