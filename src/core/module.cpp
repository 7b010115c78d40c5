// The process-wide module registry: its base table and module descriptions.
#include "core/module.h"

#include <cstring>

namespace {
// Keeps the process's one registry pointer and finds a module's description by name, in slot
// order, passing over empty slots and null names.
ModulesList* baseList = nullptr;
}

ModulesList* ModulesList::base() {
    return baseList;
}

// Takes no ownership: the list must outlive its use through base().
void ModulesList::setBase(ModulesList* list) {
    baseList = list;
}

char const* ModulesList::getDescription(char const* name, char* buffer) const {
    if (!name) return nullptr;
    for (module* m : slots) {
        if (!m) continue;
        char const* moduleName = m->name();
        if (moduleName && std::strcmp(moduleName, name) == 0) return m->description(buffer);
    }
    return nullptr;
}
