// The surface vocabulary of the script language: one kind word of the surface table with its
// arguments becomes one low-level surface in the current object group's allocator. Surfaces
// refer to the textures and surfaces they are given by plain pointer; all of them live as long
// as the group's content.
#pragma once

class VornScriptParser;
class Surface;

// The surface kinds the reader makes, by their 1-based place in the surface table.
enum SurfaceKind {
    surfaceDiffuse = 1,
    surfaceMetalic = 2,
    surfaceShaded = 3,
    surfaceDefault = 4,
    surfaceFromShader = 5,
    surfaceBump = 7,
    surfaceHybrid = 18,
    surfaceReflect = 21,
    surfaceBlack = 22,
    surfaceTransparent = 24,
    surfaceGlassTransparent2 = 25,
    surfaceGlass2 = 27,
    surfaceSTransparent = 28,
    surfaceFilterMetalic = 29,
    surfaceShadeMap = 35,
    surfaceReflectMap = 36,
    surfaceEnvMap = 37,
    surfaceBlur2 = 39,
    surfaceFilter = 40,
    surfaceDSide = 41,
    surfaceColor = 43,
    surfaceStatReflect = 44,
    surfaceDispGlass2 = 45,
    surfaceDReflect = 46,
    surfaceCosColor = 47,
    surfaceQStatReflect = 49,
    surfaceQStatDReflect = 51,
    surfaceLight = 63,
    surfaceFresnel = 66,
    surfaceDist2 = 67,
    surfaceDist3 = 68,
    surfaceCell = 71,
    surfaceSss = 72,
    surfaceGisst = 73,
    surfaceSst = 74,
    surfaceFHybrid = 75,
    surfaceZeroTransparent2 = 79,
    surfaceNoCC = 81,
    surfaceDist = 82,
    surfaceGlassTransparentText2 = 87,
    surfaceIds = 88,
    surfaceMltHybrid = 98,
    surfaceBtHybrid = 99,
    surfaceNormal = 100,
    surfaceWireNormal = 101,
    surfaceUvColors = 102
};

// The global-illumination kinds: photon-map, final-gather, occlusion and energy surfaces.
enum GiSurfaceKind {
    surfaceNrgTest = 8,
    surfaceEnergetic = 10,
    surfaceShSdEnergetic = 16,
    surfaceShSdSmoothEnergetic = 17,
    surfaceStatd = 38,
    surfaceStat = 42,
    surfaceQStat = 48,
    surfaceQStatD = 50,
    surfacePmcShaded = 52,
    surfacePmPrecached = 54,
    surfaceCShaded = 55,
    surfacePmShaded = 59,
    surfaceGStat = 60,
    surfaceNrgShaded = 61,
    surfacePmUnfiltered = 64,
    surfacePmLight = 65,
    surfacePmDirect = 83,
    surfacePmmcShaded = 85,
    surfacePmcmcShaded = 86,
    surfaceOcclusionMap = 89,
    surfaceAmbientOcclusion = 90,
    surfacePmBaked = 95,
    surfacePmbShaded = 96,
    surfacePmbcShaded = 97
};
bool giSurfaceKind(int kind);

// Whether the reader takes the kind (the others are not in this build).
bool surfaceKindBuilt(int kind);

// Reads the arguments of the kind and, while the statement runs without an error, makes its
// surface; null otherwise, and "Type mismatch" when a running statement made none. "fresnel" is
// a word of the table with no surface behind it: it fails as an unknown symbol, also while
// describing.
Surface* parseSurface(VornScriptParser& p, int kind);
