// The nesting budget of a script thread: levels counted against the stack that is left.
#include "script/nesting_budget.h"

#include <pthread.h>

#include <cstdint>

namespace {

thread_local int threadLevels = 0;
// The lowest stack address a level may use on this thread; 0 until it is looked up.
thread_local uintptr_t threadStackFloor = 0;
thread_local bool threadStackKnown = false;

uintptr_t stackFloor() {
    if (!threadStackKnown) {
        threadStackKnown = true;
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            void* low = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attributes, &low, &size) == 0 && low &&
                size > NestingBudget::stackReserve)
                threadStackFloor = reinterpret_cast<uintptr_t>(low) + NestingBudget::stackReserve;
            pthread_attr_destroy(&attributes);
        }
    }
    return threadStackFloor;
}

} // namespace

NestingBudget::NestingBudget() {
    ++threadLevels;
    exceeded_ = threadLevels > maxLevels;
    if (!exceeded_) {
        // The stack grows downwards on every target we build for.
        char probe = 0;
        const uintptr_t here = reinterpret_cast<uintptr_t>(&probe);
        const uintptr_t floor = stackFloor();
        exceeded_ = floor != 0 && here < floor;
    }
}

NestingBudget::~NestingBudget() {
    --threadLevels;
}

int NestingBudget::levels() {
    return threadLevels;
}
