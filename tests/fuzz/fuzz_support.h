// Shared set-up of the fuzz targets: a module registry with the file-system and zlib modules,
// made once per process.
#pragma once

#include "cext/cext_fsm.h"
#include "cext/zlib_module.h"
#include "core/module.h"

inline cextfsm* fuzzFileSystem() {
    static ModulesList list;
    static cextfsm* fs = [] {
        cextfsm* made = new cextfsm();
        zlibm* zm = new zlibm();
        list.slots[ModulesList::slotFileSystem] = made;
        list.slots[ModulesList::slotZlib] = zm;
        made->initialize(&list);
        zm->initialize(&list);
        ModulesList::setBase(&list);
        return made;
    }();
    return fs;
}
