// The mesh side of the UV baking camera: the reader that fills a baker's triangle records from a
// mesh, registered with the baker (setCameraBakerMeshReader) as the mesh library is loaded.
#pragma once

#include "sampling/camera_baker.h"

bool readCameraBakerMesh(CameraBaker& baker, MeshExt* mesh, char const* uvName);
