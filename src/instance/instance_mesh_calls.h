// The instance's answers to what the meshes below it ask of an instance (mesh/mesh_instance_calls.h).
#pragma once

// Registers the answers with the meshes (the same ones each time). Every instance calls it when it
// is made, so they are in place wherever there is an instance to ask.
void registerMeshInstanceCalls();
