// The closed box the GI tests light: floor y = 0, ceiling y = 4, back wall z = -2, front wall
// z = 4, side walls x = -2 and x = 2, each facing in, with the script's surface "wall" and blend
// "opaque".
#pragma once

#include <string>

inline std::string const closedBoxWalls = "objectAdd wall (0, 0, 0), (0, 1, 0), wall, opaque;\n"
                                          "objectAdd wall (0, 4, 0), (0, -1, 0), wall, opaque;\n"
                                          "objectAdd wall (0, 0, -2), (0, 0, 1), wall, opaque;\n"
                                          "objectAdd wall (0, 0, 4), (0, 0, -1), wall, opaque;\n"
                                          "objectAdd wall (-2, 0, 0), (1, 0, 0), wall, opaque;\n"
                                          "objectAdd wall (2, 0, 0), (-1, 0, 0), wall, opaque;\n";
