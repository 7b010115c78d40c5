// Base of use-counted objects that are handed across module boundaries and destroyed through
// their virtual deleting destructor (the core module's destroyObject).
#pragma once

#include <cstdint>

class autoobject {
public:
    autoobject() = default;
    autoobject(const autoobject&) = delete;
    autoobject& operator=(const autoobject&) = delete;
    virtual ~autoobject() = default;

    // Number of holders; 0 when made.
    int64_t useCount = 0;
};
