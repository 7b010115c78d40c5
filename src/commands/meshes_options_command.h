// The mesh conversion options a script sets ("meshesOptions"): the settings every new mesh
// configuration copies when a mesh becomes render objects.
#pragma once

class VornScriptParser;
class t_string;
struct SettingsOsLwo2;
struct SettingsOsMesh;

// Reads one option keyword and its arguments into the settings; stores only when executing
// without error (help and prototype modes only record the arguments).
void parseMeshOptions(VornScriptParser& p, SettingsOsMesh& settings);
// The lines of the diffuse models' codes and their additive flags, as the command reference
// shows them under meshesOptions diffuseModel and under the diffuse surface.
void appendDiffuseModelLines(t_string& text);

// The LightWave object options ("lw meshesOptions"): one option keyword and its arguments into
// the LightWave values of the object settings; stores only when executing without error. True
// when a value was stored.
bool parseLwMeshOptions(VornScriptParser& p, SettingsOsLwo2& settings);

// The "meshesOptions" command over the instance's render settings, or 0 for another command
// number.
int parseMeshOptionsCommand(VornScriptParser& p, int id);
