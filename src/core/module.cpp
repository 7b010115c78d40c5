#include "core/module.h"

namespace {
ModulesList* baseList = nullptr;
}

ModulesList* ModulesList::base() { return baseList; }

void ModulesList::setBase(ModulesList* list) { baseList = list; }
