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

// The box's wall surface (albedo 0.75) for a road (a diffuse model's code, or "mlt") and the
// settings the road needs. Metropolis follows paths as deep as path tracing's ten surfaces (the
// light, ten surfaces and the eye).
inline std::string closedBoxRoadSettings(std::string const& road) {
    if (road == "mlt")
        return "texture white color (0.75, 0.75, 0.75);\nsurface wall shaded white;\n"
               "sett renderMode mlt 8000 64;\nsett recurse 12;\n";
    return "texture white color (0.75, 0.75, 0.75);\nsurface wall diffuse white, " + road +
           ";\npm globalBuild 50000;\nfg rays 128;\nsett imageSampler rotUniform 4;\n";
}
