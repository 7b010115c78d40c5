// The range a number read from a script must lie in, and the message refusing one outside.
#include "script/number_range.h"

#include <cstdio>

namespace {

void appendNumber(t_string& text, double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.15g", v);
    text += buffer;
}

} // namespace

t_string NumberRange::refusal(const char* name) const {
    t_string text(name);
    const bool bounded = std::isfinite(high);
    if (!std::isfinite(low) && !bounded) {
        text += " must be a finite number";
        return text;
    }
    if (!bounded && low == 0.0 && !lowIncluded) {
        text += " must be a positive finite number";
        return text;
    }
    if (std::isfinite(low) && bounded && lowIncluded && highIncluded) {
        text += " must be between ";
        appendNumber(text, low);
        text += " and ";
        appendNumber(text, high);
        return text;
    }
    text += " must be a finite number";
    if (std::isfinite(low)) {
        text += lowIncluded ? " of at least " : " above ";
        appendNumber(text, low);
        if (bounded) text += highIncluded ? " and at most " : " and below ";
    } else if (bounded) {
        text += highIncluded ? " of at most " : " below ";
    }
    if (bounded) appendNumber(text, high);
    return text;
}

t_string NumberRange::refusal(const char* name, double value) const {
    char shown[40];
    // A NaN shows no sign: -nan reads as a number of its own.
    if (std::isnan(value))
        std::snprintf(shown, sizeof shown, " nan");
    else
        std::snprintf(shown, sizeof shown, " %g", value);
    t_string named(name);
    named += shown;
    return refusal(named.c_str());
}
