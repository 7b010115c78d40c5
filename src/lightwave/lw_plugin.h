// The LightWave host port: a registry module (slot 9) that only a host application supplies.
// Minimal form: the link call and the thread hooks it carries.
#pragma once

#include "core/module.h"

class c_thread_base_overloads;

class LwPlugin : public module {
public:
    // With a table of 13 structure sizes: a positive answer when the host accepts them. Without a
    // table: the port's version number.
    virtual int link(const int* sizes) = 0;

    // Thread hooks through which the host starts the threads of a group (null when none).
    c_thread_base_overloads* threadOverloads = nullptr;
};
