// The image input and output module of the module registry (image slot); the registry creates it
// by this header's class name `imageio`.
#pragma once

#include "bitmap/image_module.h"
