// A registry entry for tests: it links an object the test owns and frees nothing when its last
// use goes.
#pragma once

#include "script/shared_link.h"

class KeptEntry : public SharedHolderEntry {
public:
    explicit KeptEntry(void* o) { object = o; }
    void lastUseReleased() override {}
};
