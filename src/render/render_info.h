// Texts that describe a render, written as patterns with keys between percent signs: output file
// names (render%frame%.png), the text stamped onto saved images, the render-time line and the
// interactive prompt. Keys that are not render-information keys are looked up among the script's
// global symbols, so scripts can put their own values into names and stamps.
#pragma once

#include <cstdint>

#include "core/t_string.h"

class RenderView;
class ObjectHolderPointer;

// What the prompt needs: the view and the current object group (either may be null).
struct RenderInfoPromptData {
    RenderView* view = nullptr;
    ObjectHolderPointer* group = nullptr;
};

struct RenderInfoData : RenderInfoPromptData {
    char const* file = nullptr;   // the file being written (set when an image is stamped)
    char const* buffer = nullptr; // the output buffer being saved
    int32_t imageFormat = -1;     // output image format code, negative for none
    int32_t frame = noFrame;      // noFrame for none; any other value is a frame, before 0 too
    uint8_t logo = 0;             // bit 0: the emblem characters instead of the product name

    // No frame: the one value that the frame commands never give (they take whole numbers down
    // to -2147483647), so that every frame, before 0 too, names a file of its own.
    static constexpr int32_t noFrame = INT32_MIN;
};

class StringRenderInfo : public t_string {
public:
    // Appends the pattern with every key expanded.
    void parseRenderInfo(char const* pattern, RenderInfoData const& data);
    // Expands one key; text starts just after a '%'. Returns where the pattern goes on.
    char const* renderInfoCat(char const* text, RenderInfoData const& data);
    // The output file name: buffer name and frame keys added to the base when missing (the
    // frame's for every frame but 0), then expanded; a suffix replaces the extension unexpanded. The text is
    // replaced.
    void getFilename(char const* pattern, RenderInfoData const& data, char const* suffix);
    // Appends the interactive prompt: "W:", the group, ":", the view's name, ">".
    void prompt(RenderInfoPromptData const& data);
};
