// Services that built-in functions of expressions take from higher subsystems:
// the render scene's clock and render-information texts (reached through the
// interpreter's render context) and the sky model's sun direction. The
// interpreter registers the first two when the first one is made, the
// program's start-up the sun direction; a parser whose services are not
// registered answers as without a render context (clock 0, empty text), and
// the sun direction is reported as unavailable.
#pragma once

#include <cstdint>

#include "core/t_string.h"
#include "core/vec.h"

struct RenderInfoPromptData;

struct ParserServices {
    // Milliseconds of the clock of the instance behind the context's render
    // view; false when the context has no render view.
    bool (*renderClock)(RenderInfoPromptData const* context, uint32_t* milliseconds) = nullptr;
    // Appends the format text with its render-information placeholders
    // expanded for the context's render view and object group; false when the
    // context has no render view.
    bool (*formatRenderInfo)(RenderInfoPromptData const* context, char const* format,
                             t_string* out) = nullptr;
    // The unit direction towards the sun for a latitude and longitude in
    // degrees, a day of the year, a time of day in hours and a time zone in
    // hours (the signature of the sky model's PhySky::getSunDir).
    void (*sunDirection)(float latitude, float longitude, int day, float time, int timeZone,
                         vec* out) = nullptr;
    // True when the script running on the calling thread may not read the environment variable
    // of that name (a script that came with a scene file); getEnv then answers "". The hook says
    // why where the script's output goes.
    bool (*environmentHidden)(char const* name) = nullptr;
};

// The process-wide table; its entries are set once, before any script runs.
ParserServices& parserServices();
