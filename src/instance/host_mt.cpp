// The multithreading functions of the host port.
#include "instance/host_mt.h"

#include "instance/host_instance.h"
#include "instance/winstance.h"

namespace {

// Implements both ends of the port's threading table. On the host's side, MTFunctions casts opaque
// group and mutex pointers back to the renderer's classes and wraps a host's plain function in a
// dllJobSplitter, whose run passes each cell on to it. On the client's side, MTJobSplit sends its
// static callback and its own address through such a table, so the work comes back to its virtual
// run. A group taken with allocGroup goes back through freeGroup, and setThreadCallbacks stores
// hooks in the instance for the group's worker threads to call.
EasyThreadsModule* threadsModule() {
    // Slot 7 holds the threads module by construction of the registry.
    return static_cast<EasyThreadsModule*>(winstance::mods.get(ModulesList::slotThreads));
}

} // namespace

namespace Vorn {

void MTFunctionsVtable::init() {
    getNumberOfCores = &MTFunctions::getNumberOfCores;
    multiThreadedExecute = &MTFunctions::multiThreadedExecute;
    allocGroup = &MTFunctions::allocGroup;
    freeGroup = &MTFunctions::freeGroup;
    create = &MTFunctions::create;
    lock = &MTFunctions::lock;
    destroy = &MTFunctions::destroy;
    setThreadCallbacks = &MTFunctions::setThreadCallbacks;
}

int MTFunctions::getNumberOfCores() {
    return c_thread_base::numberOfCPUs();
}

void MTFunctions::multiThreadedExecute(MTGroup* group, size_t const* sizes, int threads,
                                       void (*job)(size_t const*, int, void*), void* user) {
    if (!job || !sizes) return;
    // The splitter lives in this stack frame, so start must not return while a worker can still
    // call run on it.
    dllJobSplitter splitter(reinterpret_cast<EasyThreadsGroup*>(group), job, user);
    splitter.start(sizes, threads);
}

MTGroup* MTFunctions::allocGroup() {
    // A host may run jobs before it makes its first instance: the registry is started then, or
    // the group would be missing and every job would run on the caller's thread alone.
    if (!threadsModule()) libraryGlobalInit();
    EasyThreadsModule* module = threadsModule();
    return module ? reinterpret_cast<MTGroup*>(module->createGroup()) : nullptr;
}

void MTFunctions::freeGroup(MTGroup* group) {
    if (!group) return;
    // Without the module the group is deleted directly, so it does not leak.
    if (EasyThreadsModule* module = threadsModule())
        module->freeObject(reinterpret_cast<EasyThreadsGroup*>(group));
    else
        delete reinterpret_cast<EasyThreadsGroup*>(group);
}

void* MTFunctions::create(SyncObjectType type, int, int) {
    if (type != syncMutex) return nullptr;
    return new dllMutex();
}

int MTFunctions::lock(void* object, int mode, int flags) {
    return object ? static_cast<dllMutex*>(object)->lock(mode, flags) : 0;
}

void MTFunctions::destroy(void* object) {
    delete static_cast<dllMutex*>(object);
}

void MTFunctions::setThreadCallbacks(VornLibraryInstance* instance, void (*start)(void*), void (*end)(void*),
                                     void* user) {
    if (!instance) return;
    VornLibraryThreadsCallbacks& hooks = instance->threadHooks;
    hooks.start = start;
    hooks.end = end;
    hooks.user = user;
    EasyThreadsGroup* group = instance->instance ? instance->instance->threadGroup() : nullptr;
    // The group is given the address of the instance's own threadHooks, so the instance must
    // outlive that use. One non-null callback is enough to install them.
    if (group) group->setOverloads(start || end ? &hooks : nullptr);
}

// ---------------------------------------------------------------------------

MTJobSplit::MTJobSplit(MTFunctionsVtable const* table) : table_(table) {
    if (table_ && table_->allocGroup) group_ = table_->allocGroup();
}

MTJobSplit::~MTJobSplit() {
    // group_ can be non-null only when table_ was, so table_ needs no check of its own here.
    if (group_ && table_->freeGroup) table_->freeGroup(group_);
}

void MTJobSplit::start(size_t const* sizes, int threads) {
    if (threads >= 2 && group_ && table_->multiThreadedExecute) {
        table_->multiThreadedExecute(group_, sizes, threads, &MTJobSplit::callback, this);
        return;
    }
    // sizes must point to three values, which are read unchecked. Sizes 4, 0, 2 become 4, 1, 2 and
    // give eight cells, each run with thread index 0.
    const size_t nx = sizes[0] ? sizes[0] : 1;
    const size_t ny = sizes[1] ? sizes[1] : 1;
    const size_t nz = sizes[2] ? sizes[2] : 1;
    size_t cell[3];
    for (cell[2] = 0; cell[2] < nz; ++cell[2])
        for (cell[1] = 0; cell[1] < ny; ++cell[1])
            for (cell[0] = 0; cell[0] < nx; ++cell[0])
                run(cell, 0);
}

void MTJobSplit::callback(size_t const* cell, int threadIndex, void* user) {
    static_cast<MTJobSplit*>(user)->run(cell, threadIndex);
}

void MTJobSplit::run(size_t const*, int) {}

} // namespace Vorn

// ---------------------------------------------------------------------------

int dllMutex::lock(int mode, int) {
    // A positive mode blocks until the mutex is held, zero tries once and gives 0 when it is
    // taken, and a negative mode unlocks.
    if (mode > 0) {
        mutex_.lock();
        return 1;
    }
    if (mode == 0) return mutex_.trylock() ? 1 : 0;
    mutex_.unlock();
    return 1;
}

void dllJobSplitter::run(unsigned long const* cell, thread_data const& data) {
    job_(cell, data.threadIndex, user_);
}

void VornLibraryThreadsCallbacks::threadEarlyInit(EasyThreadsGroup*) {
    // The pointer is loaded once, so a hook cleared between the test and the call cannot become a
    // call through null.
    if (auto f = start.load()) f(user.load());
}

void VornLibraryThreadsCallbacks::threadInit(int, EasyThreadsGroup*) {}

int VornLibraryThreadsCallbacks::threadExit(int, EasyThreadsGroup*) {
    if (auto f = end.load()) f(user.load());
    return 0;
}
