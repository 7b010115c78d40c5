// Setting up and freeing the per-thread scratch buffers.
#include "core/misc_dynamic_stack.h"

void MiscDynamicStack::init(unsigned long n) {
    free();
    if (n == 0) return;
    entries = new Entry[n]();
    count = n;
}

void MiscDynamicStack::free() {
    for (unsigned long i = 0; i < count; ++i)
        delete[] entries[i].buffer;
    delete[] entries;
    entries = nullptr;
    count = 0;
}
