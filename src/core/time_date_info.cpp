// Formatting a duration as text: days, hours, minutes, seconds and tenths of a second.
#include "core/time_date_info.h"

#include "core/number_text.h"
#include "core/s2n.h"

namespace {

// Appends to a fixed buffer, never past its end.
class Appender {
public:
    explicit Appender(char* buffer, unsigned size) : text(buffer), size(size) { text[0] = 0; }

    void str(char const* s) {
        while (*s && pos + 1 < size)
            text[pos++] = *s++;
        text[pos] = 0;
    }
    // The value in decimal; with two set, exactly two digits with a leading "0" (at most two).
    void num(int value, bool two = false) {
        unsigned room = size - pos;
        if (two && room > 3) room = 3;
        int_2_modulo(value, text + pos, room, two ? '0' : 0, 10);
        pos += unsigned(s2n_strlen(text + pos));
    }

private:
    char* text;
    unsigned size;
    unsigned pos = 0;
};

} // namespace

void TimeDateInfo::fromMilliseconds(int64_t t) {
    days = int(t / 86400000);
    hours = int((t / 3600000) % 24);
    minutes = int((t / 60000) % 60);
    seconds = int((t / 1000) % 60);
    fraction = int((t % 1000) / 100);
}

void TimeDateInfo::fromSeconds(int64_t s) {
    days = int(s / 86400);
    hours = int((s / 3600) % 24);
    minutes = int((s / 60) % 60);
    seconds = int(s % 60);
    fraction = 0;
}

TimeDateInfo& TimeDateInfo::formatShort() {
    Appender a(text, sizeof text);
    if (days > 0) {
        a.num(days);
        a.str(" days ");
    }
    a.num(hours, true);
    a.str(":");
    a.num(minutes, true);
    a.str(":");
    a.num(seconds, true);
    return *this;
}

TimeDateInfo& TimeDateInfo::format() {
    formatShort();
    Appender a(text + s2n_strlen(text), unsigned(sizeof text - s2n_strlen(text)));
    a.str(".");
    a.num(fraction);
    return *this;
}

TimeDateInfo& TimeDateInfo::formatUnderscored() {
    Appender a(text, sizeof text);
    if (days > 0) {
        a.num(days);
        a.str("_days_");
    }
    a.num(hours, true);
    a.str("_");
    a.num(minutes, true);
    a.str("_");
    a.num(seconds, true);
    a.str(".");
    a.num(fraction);
    return *this;
}
