// The program's embedded resources: the in-memory disk "wRomDisk" with the colour-matching table
// held in the executable, and the packed scene archive mounted into it from a memory-mapped file.
// Files there are read under names that begin "dizavo:wRomDisk/".
#pragma once

#include "core/t_string.h"

class Modules;
class MappedFile;
class cextDir;

// The archive's file name.
constexpr char const vornArchiveName[] = "VornBench.vx";

// The path of a resource of the application, which on this platform lies next to the
// executable: name, followed by "." and type when type is given. False when there is none.
bool getApplicationResource(char const* name, char const* type, t_string& path);

// Maps the file at path read-only and mounts it as an archive into dir; null on any failure
// (null path, no file, not mappable, damaged archive). A damaged archive leaves dir untouched.
MappedFile* vxEmbededLoad(char const* path, cextDir& dir);

// Creates "wRomDisk" (hidden) in the file system's root with "SpectrumMatch.dat", then maps and
// mounts the archive unless one is mounted: first the application resource, then prefix (null:
// the empty text) followed by the archive name. 1 when the file system offers a root directory
// (whether or not an archive was found), else 0.
int embeddedResourcesInit(Modules const& mods, char const* prefix);
// Unmaps the archive, if any. Runs before the file system module is released.
void embeddedResourcesExit(Modules const& mods);
// The mapped archive, null when none is mounted.
MappedFile* embeddedArchive();
