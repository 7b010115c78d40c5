// Counted links to shared objects held by script symbols: use counts, assignment and release.
#include "script/shared_link.h"

void SharedHolderLinkBase::changeUseCountAndDelete(int delta) const {
    SharedHolderEntry* e = entry();
    if (!e) return;
    e->useCount += delta;
    if (e->useCount <= 0) e->lastUseReleased();
}

void SharedHolderLinkAutoBase::changeUseCountAndDelete(int delta) const {
    if (!pointer) return;
    if (!(flags & flagBareObject)) {
        SharedHolderLinkBase::changeUseCountAndDelete(delta);
        return;
    }
    if (flags & flagUncounted) return;
    SharedCountedObject* object = bareObject();
    for (; delta > 0; --delta)
        object->addUse();
    for (; delta < 0; ++delta)
        object->dropUse();
}

void SharedHolderLinkAutoBase::assign(const SharedHolderLinkBase& other) {
    // The new use first, so that assigning the link already held keeps it alive.
    SharedHolderLinkAutoBase taken;
    taken.pointer = other.pointer;
    taken.flags = other.flags;
    taken.changeUseCountAndDelete(+1);
    release();
    pointer = taken.pointer;
    flags = taken.flags;
    taken.pointer = nullptr;
}

void SharedHolderLinkAutoBase::release() {
    changeUseCountAndDelete(-1);
    pointer = nullptr;
    flags = 0;
}

void* SharedHolderLinkRaw::linkedPointer() const {
    if (!pointer) return nullptr;
    if (flags & flagBareObject) return pointer;
    return entry()->object;
}
