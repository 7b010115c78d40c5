// Test helper: a registry entry of one bitmap, deleting it at the last use, and links to it.
#pragma once

#include "bitmap/bitmap.h"
#include "script/shared_link.h"

struct OneBitmapEntry : SharedHolderEntry {
    bool released = false;
    explicit OneBitmapEntry(Bitmap* b) { object = b; }
    void lastUseReleased() override {
        delete static_cast<Bitmap*>(object);
        object = nullptr;
        released = true;
    }
    SharedLinkAuto<Bitmap> link() {
        SharedLinkAuto<Bitmap> l;
        l.assign(SharedHolderLinkBase(this));
        return l;
    }
};
