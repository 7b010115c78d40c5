// What a host program provides before the generated keyword header: the buffer in which
// commands are composed.
#pragma once

#include <cstddef>
#include <string>

namespace Vorn {

class CommandBuffer {
public:
    void addEnum(int code, const char* keyword) {
        (void)code;
        text += ' ';
        text += keyword ? keyword : "";
    }
    void parse() { text.clear(); }
    std::string text;
};

} // namespace Vorn
