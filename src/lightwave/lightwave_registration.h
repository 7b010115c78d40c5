// The LightWave library's start-up registration: the instance's calls (its animated scene, the
// bridge object for a host, the host port's checks) and the renderer's (moving an animated scene
// between a frame's passes). Called once before the first instance is made; the script commands'
// registration (registerScriptCommands) includes it.
#pragma once

void registerLightWave();
