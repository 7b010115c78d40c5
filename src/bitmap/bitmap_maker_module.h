// The part of the core module (registry slot 1) that the bitmap readers use: it makes the
// program's bitmaps, so that a host that replaces the core module also decides how they are made.
#pragma once

#include "core/module.h"

class Bitmap;
struct bmp_create_options;

class BitmapMakerModule : public ::module {
public:
    // A new empty bitmap of the kind the options select; null when none can be made.
    virtual Bitmap* createBitmap(const bmp_create_options& options) = 0;

    // The bitmap maker of the current registry (its slot 1 holds the core module by
    // construction); null without a registry or a core module.
    static BitmapMakerModule* current() {
        ModulesList* list = ModulesList::base();
        return list ? static_cast<BitmapMakerModule*>(list->get(ModulesList::slotCore)) : nullptr;
    }
};
