// The implementation side of the generated keyword list.
#pragma once

#include "wcmds.h"
