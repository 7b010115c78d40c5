// The special shared objects of scripts: the physical skies and their registration in the scene's
// shared-object registry, used by `shOb` and by the physical-sky commands of the 2.x dialect.
#pragma once

#include "core/rgb.h"
#include "core/vec.h"

class VornScriptParser;
class MiscSharedObject;
class PhySky;
class SymbolName;

// Registers the object under "<type name>:<name>" and links a new symbol of that name to it.
void registerObject(VornScriptParser& p, SymbolName const& name, MiscSharedObject* object);

// A new sky of the model, or null with the statement failed (its data files missing or short, a
// Hosek-Wilkie turbidity outside 1 to 10).
PhySky* makePreethamSky(VornScriptParser& p, vec const& sun, float turbidity, float exposure,
                        axis const& orientation, float intensity, float solidAngle);
PhySky* makeHosekSky(VornScriptParser& p, vec const& sun, float turbidity, float exposure,
                     axis const& orientation, rgb const& albedo, float intensity, float solidAngle,
                     float above, float under);
