// The light vocabulary of the script language: one kind word of the light table with its
// arguments becomes one light in the current object group's allocator (with its motion samples
// behind it when the arguments animate it). The reader serves `light` (the light goes into a
// symbol) and `lightAdd` (it joins the group's lights); in describe mode it records the
// arguments' help instead. `lopt` sets the render settings' light-quality records.
#pragma once

class VornScriptParser;
class Light;

// The light kinds by their 1-based place in the light table.
enum LightKind {
    lightPoint = 1,
    lightShape = 2,
    lightRangeLimiter = 3,
    lightFakePhotonEmitter = 4,
    lightSpot = 5,
    lightGroup = 6,
    lightSymbol = 7,
    lightPointTextured = 8,
    lightParallel = 9,
    lightRectangle = 10,
    lightRectangleSpot = 11,
    lightShadowMapPoint = 12,
    lightShapeTextured = 13,
    lightDirPoint = 14,
    lightFadePoint = 15,
    lightFade = 16,
    lightLinear = 17,
    lightFadeDirPoint = 18,
    lightLine = 19,
    lightAdaptive = 20,
    lightAdaptiveSpot = 21,
    lightPhySun = 22,
    lightSphere = 23,
    lightShadowCache = 24,
    lightSphereTextured = 25,
    lightSpotTextured = 26,
    lightParallelTextured = 27,
    lightRectangleTextured = 28,
    lightRectangleSpotTextured = 29,
    lightShadowMapPointTextured = 30,
    lightDirPointTextured = 31,
    lightFadePointTextured = 32,
    lightLineTextured = 33,
    lightFadeDirPointTextured = 34,
    lightIes = 35,
    lightGroupImportance = 36,
    lightDistantSphere = 37,
    lightBackground = 38,
    lightPhySky = 39,
    lightAmbient = 40,
    lightAmbientTextured = 41,
    lightPhotonMultiplier = 42,
    lightRectangleDS = 43,
    lightRectangleSpotDS = 44,
    lightRectangleTexturedDS = 45,
    lightRectangleSpotTexturedDS = 46,
    lightShapeSurfaced = 47,
    lightFar = 48
};

// Whether this build makes lights of the kind.
bool lightKindBuilt(int kind);

// Reads the arguments of the kind and makes its light in the current group. Null when an error
// is pending after the reads or while describing; a running statement that made no light ends
// with "Type mismatch".
Light* parseLight(VornScriptParser& p, int kind);

// `lopt`: the sub-keyword and its settings reader; a statement result.
int parseLightOptions(VornScriptParser& p);
