// The image input and output module of the module registry (image slot): the image formats that
// the program's own readers and writers do not cover. Stand-in: the module announces itself in
// the registry; loading and saving through it arrive with the image files.
#pragma once

#include "core/module.h"

class imageio : public ::module {
public:
    void destroy() override { delete this; }
    char const* name() override { return "imageio"; }
    char const* description(char*) override { return "libPNG libJPEG CoronaImageIO "; }
};
