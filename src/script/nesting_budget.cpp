// The nesting budget of a script thread: the stack that is left, looked up once per thread.
#include "script/nesting_budget.h"

#include <pthread.h>

uintptr_t NestingBudget::lookUpStackFloor() {
    if (!threadStackKnown_) {
        threadStackKnown_ = true;
        threadStackFloor_ = 0;
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            void* low = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attributes, &low, &size) == 0 && low && size > stackReserve)
                threadStackFloor_ = reinterpret_cast<uintptr_t>(low) + stackReserve;
            pthread_attr_destroy(&attributes);
        }
    }
    return threadStackFloor_;
}
