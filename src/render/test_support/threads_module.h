// Test helper: the threads module in the registry while it lives, so that the scene of an
// instance made meanwhile has a thread group to start preview and render threads on.
#pragma once

#include "core/threads.h"
#include "instance/modules.h"
#include "instance/winstance.h"

struct ThreadsModule {
    ThreadsModule() {
        module = new EasyThreadsModule;
        winstance::mods.slots[ModulesList::slotThreads] = module;
        module->initialize(&winstance::mods);
    }
    ~ThreadsModule() {
        winstance::mods.slots[ModulesList::slotThreads] = nullptr;
        module->destroy();
    }
    ThreadsModule(ThreadsModule const&) = delete;
    ThreadsModule& operator=(ThreadsModule const&) = delete;
    EasyThreadsModule* module;
};
