// The byte arena the object groups, the shapes and the compiled shader products are allocated
// from, named apart so that a holder of one need not see the shapes.
#pragma once

#include "core/multi_allocator.h"

using MultiByteAllocator = MultiAllocatorTemplate<char, MultiAllocatorSmallBase>;
