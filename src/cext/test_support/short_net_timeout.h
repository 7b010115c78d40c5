// Shortens the network timeout for the length of a test (so that stalled peers fail quickly) and
// puts the old value back afterwards.
#pragma once

#include "cext/cext_socket.h"

class ShortNetTimeout {
public:
    explicit ShortNetTimeout(int ms = 300) : old(c_socket_posix::timeout()) {
        c_socket_posix::setTimeout(ms);
    }
    ~ShortNetTimeout() { c_socket_posix::setTimeout(old); }
    ShortNetTimeout(ShortNetTimeout const&) = delete;
    ShortNetTimeout& operator=(ShortNetTimeout const&) = delete;

private:
    int old;
};
