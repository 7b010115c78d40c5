// The room of the window tests: x from -2 to 2, y from 0 to 3, z from -3 to 3, every wall facing
// in, the right wall (x = 2) in four pieces round a window that spans y 1 to 2, z -1 to 1. The
// walls take the surface `wall` and the blend `opaque`, which the scene makes before them.
#pragma once

#include <string>

inline std::string const windowRoomWalls =
    "objectAdd rectangle (-2, 0, -3), (4, 0, 0), (0, 0, 6), 0, wall, opaque;\n"
    "objectAdd rectangle (-2, 3, -3), (0, 0, 6), (4, 0, 0), 0, wall, opaque;\n"
    "objectAdd rectangle (-2, 0, -3), (0, 3, 0), (4, 0, 0), 0, wall, opaque;\n"
    "objectAdd rectangle (-2, 0, 3), (4, 0, 0), (0, 3, 0), 0, wall, opaque;\n"
    "objectAdd rectangle (-2, 0, -3), (0, 0, 6), (0, 3, 0), 0, wall, opaque;\n"
    "objectAdd rectangle (2, 0, -3), (0, 1, 0), (0, 0, 6), 0, wall, opaque;\n"
    "objectAdd rectangle (2, 2, -3), (0, 1, 0), (0, 0, 6), 0, wall, opaque;\n"
    "objectAdd rectangle (2, 1, -3), (0, 1, 0), (0, 0, 2), 0, wall, opaque;\n"
    "objectAdd rectangle (2, 1, 1), (0, 1, 0), (0, 0, 2), 0, wall, opaque;\n";
