// The bracket text forms of boxes, boxes with a time span, and colours.
#include "core/cube_text.h"

namespace {

// Collects the bracket form into a t_string.
struct StringSink {
    t_string& text;
    StringSink& operator<<(char const* s) {
        text += s;
        return *this;
    }
    StringSink& operator<<(float v) {
        text += v;
        return *this;
    }
};

} // namespace

t_string operator+(t_string const& left, Cube const& c) {
    t_string out(left);
    StringSink sink{out};
    writeCubeText(sink, c);
    return out;
}

t_string operator+(t_string const& left, rgb const& c) {
    t_string out(left);
    out += "(";
    out += c.r;
    out += ",";
    out += c.g;
    out += ",";
    out += c.b;
    out += ")";
    return out;
}
