// The lights of a scene that give direct light only: they report their strength negated (the
// point-type kinds without fall-off: point, dirPoint, spot), so neither photon emission nor the
// path engine ever starts on them. Their light reaches the picture only where a surface traces
// direct light, and never bounces; the roads that build photons or trace paths name them.
#pragma once

#include <string>

class SceneHolder;

// "spot 'key', point at (1, 2, 3)": each such light of the world's groups by its kind and by the
// name of a symbol of its group that holds it (or a light it wraps), or else by its position;
// empty when there is none. A long list ends with how many more there are.
std::string directOnlyLights(SceneHolder& holder);
