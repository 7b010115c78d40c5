// URL checks shared by the network streams: clean URLs, host and port, and content lengths.
#include "cext/net_url.h"

bool netUrlIsClean(char const* url) {
    // Read as unsigned, so bytes from 0x80 up pass instead of comparing as negative and below the
    // blank.
    for (unsigned char const* p = reinterpret_cast<unsigned char const*>(url); *p; ++p)
        if (*p <= ' ' || *p == 0x7F) return false;
    return true;
}

int netSplitHostPort(char const* text, t_string& name, int32_t& port) {
    char const* colon = nullptr;
    char const* end = text;
    // The first colon splits: a:b:80 leaves b:80 as the port text, which is refused.
    for (; *end; ++end)
        if (*end == ':' && !colon) colon = end;
    if (!colon) {
        name = text;
        return name.isEmpty() ? 0 : 1;
    }
    name.cloneLimited(text, colon);
    int32_t value = 0;
    char const* p = colon + 1;
    // Stopping once past 65535 keeps value at 655359 or less, so long digit runs cannot overflow.
    for (; *p >= '0' && *p <= '9' && value <= 65535; ++p)
        value = value * 10 + (*p - '0');
    if (name.isEmpty() || p == colon + 1 || *p || value < 1 || value > 65535) {
        name = "";
        return 0;
    }
    port = value;
    return 1;
}

bool netParseLength(char const* text, uint64_t& length) {
    uint64_t value = 0;
    char const* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        // Tested after each digit, long before 64 bits could wrap.
        if (value > 0x7FFFFFFF) return false;
    }
    if (p == text) return false;
    length = value;
    return true;
}
