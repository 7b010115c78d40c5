// What the meshes ask of the program instance above them. Mesh files open through the instance
// (its in-memory disk, archives, then the file system) and report on its text stream; the mesh
// operations that cast rays do so in the private scene of a child instance. The instance library registers
// the answers when its first instance is made (registerMeshInstanceCalls), so the meshes hold instances by
// reference only and never look inside one. Each call is made once per file, operation or plot, never per
// ray.
#pragma once

class cext_object;
class EasyThreadsGroup;
class PGTextStream;
class Scene;
class RenderHost;
class winstance;

class MeshInstanceCalls {
public:
    virtual ~MeshInstanceCalls() = default;
    // Opens path through the instance (mode as fopen's, null to read); null when it cannot.
    virtual cext_object* open(winstance& instance, const char* path, const char* mode) const = 0;
    virtual PGTextStream& out(winstance& instance) const = 0;
    // A child of parent without stream or frame of its own, its scene private to the caller;
    // null when none could be made. deleteChild takes it back.
    virtual winstance* newChild(const RenderHost& parent) const = 0;
    virtual void deleteChild(winstance* child) const = 0;
    virtual Scene* scene(winstance& instance) const = 0;
    virtual EasyThreadsGroup* threadGroup(winstance& instance) const = 0;
};

// The registered calls; null while no instance has registered them (then there is no instance to
// call either).
const MeshInstanceCalls* meshInstanceCalls();
void setMeshInstanceCalls(const MeshInstanceCalls* calls);
