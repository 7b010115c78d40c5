// The optional trailing arguments of a statement, read in order: once one is missing, the rest
// are not read and keep their defaults. Each is described for the reference whether given or not.
#pragma once

#include "core/rgb.h"
#include "core/vec.h"
#include "instance/vorn_script_parser.h"

class OptionalArgs {
public:
    explicit OptionalArgs(VornScriptParser& parser) : p(parser) {}

    bool more() {
        if (present && !p.notLineEnd()) present = false;
        return present;
    }
    float number(const char* name, float fallback, const char* defaultText) {
        float v = fallback;
        if (more()) v = static_cast<float>(p.get_double());
        describe(name, defaultText);
        return v;
    }
    // As number, refused (naming it) when a given value lies outside the range.
    float number(const char* name, float fallback, const char* defaultText, NumberRange const& range) {
        float v = fallback;
        if (more()) v = static_cast<float>(p.get_double(range, name));
        describe(name, defaultText);
        return v;
    }
    // A whole number (truncated; 0 for what no int holds), described with the type hint.
    int integer(const char* name, int fallback, const char* defaultText, const char* hint = _parse_subt_int) {
        int v = fallback;
        if (more()) {
            double d = p.get_double();
            v = d > -2147483648.0 && d < 2147483648.0 ? static_cast<int>(d) : 0;
        }
        describe(name, defaultText);
        p.storeMeta(ParserInterface::metaTypeHint, hint);
        return v;
    }
    // A number that sizes work or memory: one that is not finite or lies outside low..high fails
    // the statement with "<what> must be between <low> and <high>"; the fallback is kept then.
    float numberIn(const char* name, float fallback, const char* defaultText, const char* what, double low,
                   double high) {
        float v = fallback;
        if (more()) {
            double d = p.get_double();
            if (p.checkNumberIn(d, what, low, high)) v = static_cast<float>(d);
        }
        describe(name, defaultText);
        return v;
    }
    // The same for a whole count (truncated toward zero).
    int count(const char* name, int fallback, const char* defaultText, const char* what, int low, int high) {
        int v = fallback;
        if (more()) {
            double d = p.get_double();
            if (p.ok() && p.checkCountIn(d, what, low, high)) v = static_cast<int>(d);
        }
        describe(name, defaultText);
        p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
        return v;
    }
    // A given vector must be finite, and a direction one a unit vector can be made from.
    vec vector(const char* name, vec const& fallback, const char* defaultText, bool direction = false) {
        vec v = fallback;
        if (more()) {
            v = p.get_vec();
            p.checkVector(v, name, direction);
        }
        describe(name, defaultText);
        return v;
    }
    // A given colour must be finite and not negative.
    rgb colour(const char* name, rgb const& fallback, const char* defaultText) {
        rgb c = fallback;
        if (more()) {
            c = p.get_rgb();
            p.checkColour(c, name);
        }
        describe(name, defaultText);
        return c;
    }
    axis axes(const char* name) {
        axis a = axis::identity();
        if (more()) {
            a = p.get_axis();
            p.checkAxes(a, name);
        }
        describe(name, nullptr);
        return a;
    }
    // Whether the last argument asked for was given.
    bool given() const { return present; }

    void describe(const char* name, const char* defaultText) {
        p.storeMeta(ParserInterface::metaName, name);
        if (defaultText) p.storeMeta(ParserInterface::metaDefault, defaultText);
    }

    VornScriptParser& p;
    bool present = true;
};
