// Sub-keyword tables of the commands that create and change scene content.

#include "script/keyword_tables.h"

// group "shape"; 35 numbers, 33 in use
char const* __s_shapes[] = {"wall",           // 1
                            "sphere",         // 2
                            "clipMap",        // 3
                            "triangle",       // 4
                            "uvTriangle",     // 5
                            "polygon",        // 6
                            "tube",           // 7
                            "cone",           // 8
                            "paraboloid",     // 9
                            "circle",         // 10
                            "rectangle",      // 11
                            "ellipsoid",      // 12
                            "and2",           // 13
                            "or2",            // 14
                            "sub2",           // 15
                            "",               // 16 (retired)
                            "elipTube",       // 17
                            "elipCone",       // 18
                            "elipParaboloid", // 19
                            "fibers",         // 20
                            "",               // 21 (retired)
                            "dQuad",          // 22
                            "testShape",      // 23
                            "intTriangle",    // 24
                            "triangleSs",     // 25
                            "uvTriangleSs",   // 26
                            "intTriangleSs",  // 27
                            "mandelBulb",     // 28
                            "isoSurface",     // 29
                            "distanceField",  // 30
                            "qJulia",         // 31
                            "dTriangle",      // 32
                            "dTriangleSs",    // 33
                            "dIntTriangle",   // 34
                            "dIntTriangleSs", // 35
                            nullptr};

// group "surface"; 102 numbers, 70 in use
char const* __s_surfaces[] = {"diffuse",               // 1
                              "metalic",               // 2
                              "shaded",                // 3
                              "default",               // 4
                              "fromShader",            // 5
                              "",                      // 6 (retired)
                              "bump",                  // 7
                              "nrgTest",               // 8
                              "",                      // 9 (retired)
                              "energetic",             // 10
                              "",                      // 11 (retired)
                              "",                      // 12 (retired)
                              "",                      // 13 (retired)
                              "",                      // 14 (retired)
                              "",                      // 15 (retired)
                              "shSdEnergetic",         // 16
                              "shSdSmoothEnergetic",   // 17
                              "hybrid",                // 18
                              "",                      // 19 (retired)
                              "",                      // 20 (retired)
                              "reflect",               // 21
                              "black",                 // 22
                              "",                      // 23 (retired)
                              "transparent",           // 24
                              "glassTransparent2",     // 25
                              "",                      // 26 (retired)
                              "glass2",                // 27
                              "sTransparent",          // 28
                              "filterMetalic",         // 29
                              "",                      // 30 (retired)
                              "",                      // 31 (retired)
                              "",                      // 32 (retired)
                              "",                      // 33 (retired)
                              "",                      // 34 (retired)
                              "shadeMap",              // 35
                              "reflectMap",            // 36
                              "envMap",                // 37
                              "statd",                 // 38
                              "blur2",                 // 39
                              "filter",                // 40
                              "dSide",                 // 41
                              "stat",                  // 42
                              "color",                 // 43
                              "statReflect",           // 44
                              "dispGlass2",            // 45
                              "dReflect",              // 46
                              "cosColor",              // 47
                              "qStat",                 // 48
                              "qStatReflect",          // 49
                              "qStatD",                // 50
                              "qStatDReflect",         // 51
                              "pmcShaded",             // 52
                              "",                      // 53 (retired)
                              "pmPrecached",           // 54
                              "cShaded",               // 55
                              "",                      // 56 (retired)
                              "",                      // 57 (retired)
                              "",                      // 58 (retired)
                              "pmShaded",              // 59
                              "gStat",                 // 60
                              "nrgShaded",             // 61
                              "",                      // 62 (retired)
                              "light",                 // 63
                              "pmUnfiltered",          // 64
                              "pmLight",               // 65
                              "fresnel",               // 66
                              "dist2",                 // 67
                              "dist3",                 // 68
                              "",                      // 69 (retired)
                              "",                      // 70 (retired)
                              "cell",                  // 71
                              "sss",                   // 72
                              "gisst",                 // 73
                              "sst",                   // 74
                              "fHybrid",               // 75
                              "",                      // 76 (retired)
                              "",                      // 77 (retired)
                              "",                      // 78 (retired)
                              "zeroTransparent2",      // 79
                              "",                      // 80 (retired)
                              "noCC",                  // 81
                              "dist",                  // 82
                              "pmDirect",              // 83
                              "",                      // 84 (retired)
                              "pmmcShaded",            // 85
                              "pmcmcShaded",           // 86
                              "glassTransparentText2", // 87
                              "ids",                   // 88
                              "occlusionMap",          // 89
                              "ambientOcclusion",      // 90
                              "",                      // 91 (retired)
                              "",                      // 92 (retired)
                              "",                      // 93 (retired)
                              "",                      // 94 (retired)
                              "pmBaked",               // 95
                              "pmbShaded",             // 96
                              "pmbcShaded",            // 97
                              "mltHybrid",             // 98
                              "btHybrid",              // 99
                              "normal",                // 100
                              "wireNormal",            // 101
                              "uvColors",              // 102
                              nullptr};

// group "shaderNodes"; 17 numbers
char const* __s_shaderNodes[] = {"fromMeshTag",     // 1
                                 "twoSided",        // 2
                                 "toneMapFilter",   // 3
                                 "background",      // 4
                                 "extractAlpha",    // 5
                                 "environment",     // 6
                                 "chain",           // 7
                                 "dummy",           // 8
                                 "toneMap",         // 9
                                 "mix",             // 10
                                 "postProcess",     // 11
                                 "fromMeshTagName", // 12
                                 "wire",            // 13
                                 "lowLevel",        // 14
                                 "visibilityFlags", // 15
                                 "colorFilter",     // 16
                                 "giDesaturate",    // 17
                                 nullptr};

// group "materialInitializers"; 2 numbers
char const* __s_materials[] = {"fromMeshTag",     // 1
                               "fromMeshTagName", // 2
                               nullptr};

// group "surfaceOperations"; 2 numbers
char const* __s_surfaceOps[] = {"setFlag",   // 1
                                "clearFlag", // 2
                                nullptr};

// group "materialAttrib"; 34 numbers, 27 in use
char const* __s_mat_attribs[] = {"diffuse",                  // 1
                                 "",                         // 2 (retired)
                                 "light",                    // 3
                                 "fresnel",                  // 4
                                 "translucency",             // 5
                                 "",                         // 6 (retired)
                                 "ior",                      // 7
                                 "bumpDepth",                // 8
                                 "forceColor",               // 9
                                 "lightGroup",               // 10
                                 "color",                    // 11
                                 "",                         // 12 (retired)
                                 "",                         // 13 (retired)
                                 "",                         // 14 (retired)
                                 "transparency",             // 15
                                 "edgeDetectSlot",           // 16
                                 "diffuseModel",             // 17
                                 "reflection",               // 18
                                 "reflectionBlur",           // 19
                                 "refractionBlur",           // 20
                                 "blurRays",                 // 21
                                 "blurMaxRays",              // 22
                                 "blurTolerance",            // 23
                                 "flags",                    // 24
                                 "specularity",              // 25
                                 "glossiness",               // 26
                                 "reflectionBlurLights",     // 27
                                 "transparencyAffects",      // 28
                                 "backSideFlags",            // 29
                                 "ambientOcclusionColor",    // 30
                                 "",                         // 31 (retired)
                                 "",                         // 32 (retired)
                                 "ambientOcclusionDistance", // 33
                                 "texture",                  // 34
                                 nullptr};

// group "materialTexture"; 9 numbers
char const* __s_mat_textures[] = {"color",        // 1
                                  "diffuse",      // 2
                                  "translucency", // 3
                                  "transparency", // 4
                                  "light",        // 5
                                  "reflection",   // 6
                                  "specularity",  // 7
                                  "bump",         // 8
                                  "normal",       // 9
                                  nullptr};

// group "metatextureAttrib"; 9 numbers
char const* __s_mtex_attribs[] = {"mapping",        // 1
                                  "lod",            // 2
                                  "inputTone",      // 3
                                  "wraping",        // 4
                                  "bitmap",         // 5
                                  "worldCoords",    // 6
                                  "colorVmap",      // 7
                                  "color",          // 8
                                  "bitmapFilename", // 9
                                  nullptr};

// group "metatextureMapping"; 10 numbers
char const* __s_mtex_mappings[] = {"external",            // 1
                                   "uv",                  // 2
                                   "rect",                // 3
                                   "sphere",              // 4
                                   "tube",                // 5
                                   "sphereDirection",     // 6
                                   "projection",          // 7
                                   "projectionDirection", // 8
                                   "fishEye",             // 9
                                   "fishEyeDirection",    // 10
                                   nullptr};

// group "Texture"; 6 numbers
char const* __s_textures[] = {"color",      // 1
                              "bitmap",     // 2
                              "wire",       // 3
                              "lodBitmap",  // 4
                              "toneMap",    // 5
                              "fromShader", // 6
                              nullptr};

// group "mapping"; 4 numbers
char const* __s_mappings[] = {"rect",          // 1
                              "sphere",        // 2
                              "tube",          // 3
                              "triangleUvMap", // 4
                              nullptr};

// group "blend"; 7 numbers, 6 in use
char const* __s_blends[] = {"total",       // 1
                            "partial",     // 2
                            "none",        // 3
                            "superficial", // 4
                            "fromShader",  // 5
                            "",            // 6 (retired)
                            "default",     // 7
                            nullptr};

// group "background"; 12 numbers, 8 in use
char const* __s_backs[] = {"color",         // 1
                           "sky",           // 2
                           "shader",        // 3
                           "",              // 4 (retired)
                           "sphereMap",     // 5
                           "fishEyeMap",    // 6
                           "",              // 7 (retired)
                           "",              // 8 (retired)
                           "phySky",        // 9
                           "phySkyEnv",     // 10
                           "",              // 11 (retired)
                           "directionsMap", // 12
                           nullptr};

// group "environment"; 3 numbers
char const* __s_envs[] = {"shader",    // 1
                          "colorFade", // 2
                          "phySky",    // 3
                          nullptr};

// group "light"; 48 numbers
char const* __s_lights[] = {"point",                   // 1
                            "shape",                   // 2
                            "rangeLimiter",            // 3
                            "fakePhotonEmitter",       // 4
                            "spot",                    // 5
                            "group",                   // 6
                            "symbol",                  // 7
                            "pointTextured",           // 8
                            "parallel",                // 9
                            "rectangle",               // 10
                            "rectangleSpot",           // 11
                            "shadowMapPoint",          // 12
                            "shapeTextured",           // 13
                            "dirPoint",                // 14
                            "fadePoint",               // 15
                            "fade",                    // 16
                            "linear",                  // 17
                            "fadeDirPoint",            // 18
                            "line",                    // 19
                            "adaptive",                // 20
                            "adaptiveSpot",            // 21
                            "phySun",                  // 22
                            "sphere",                  // 23
                            "shadowCache",             // 24
                            "sphereTextured",          // 25
                            "spotTextured",            // 26
                            "parallelTextured",        // 27
                            "rectangleTextured",       // 28
                            "rectangleSpotTextured",   // 29
                            "shadowMapPointTextured",  // 30
                            "dirPointTextured",        // 31
                            "fadePointTextured",       // 32
                            "lineTextured",            // 33
                            "fadeDirPointTextured",    // 34
                            "ies",                     // 35
                            "groupImportance",         // 36
                            "distantSphere",           // 37
                            "background",              // 38
                            "phySky",                  // 39
                            "ambient",                 // 40
                            "ambientTextured",         // 41
                            "photonMultiplier",        // 42
                            "rectangleDS",             // 43
                            "rectangleSpotDS",         // 44
                            "rectangleTexturedDS",     // 45
                            "rectangleSpotTexturedDS", // 46
                            "shapeSurfaced",           // 47
                            "far",                     // 48
                            nullptr};

// group "phySkyLights"; 4 numbers
char const* __s_physky_lights[] = {"point",             // 1
                                   "parallel",          // 2
                                   "rectangle",         // 3
                                   "rectangleTextured", // 4
                                   nullptr};

// group "lightOps"; 1 numbers
char const* __s_light_ops[] = {"shadow", // 1
                               nullptr};

// group "camera"; 14 numbers
char const* __s_cams[] = {"perspective", // 1
                          "sphere",      // 2
                          "lens1",       // 3
                          "lens2",       // 4
                          "mesh",        // 5
                          "fishEye",     // 6
                          "parallel",    // 7
                          "stereo",      // 8
                          "parallelExt", // 9
                          "castMaps",    // 10
                          "move",        // 11
                          "rotate",      // 12
                          "shift",       // 13
                          "picture",     // 14
                          nullptr};

// group "bitmaps"; 12 numbers
char const* __s_bmps[] = {"load",      // 1
                          "charGray",  // 2
                          "charRgba",  // 3
                          "floatGray", // 4
                          "floatRgb",  // 5
                          "floatRgba", // 6
                          "compress",  // 7
                          "copy",      // 8
                          "alphaMap",  // 9
                          "bumpMap",   // 10
                          "copyView",  // 11
                          "bitPlane",  // 12
                          nullptr};

// group "bitmapOp"; 21 numbers
char const* __s_bitmapop[] = {"plot",           // 1
                              "copy",           // 2
                              "show",           // 3
                              "showZ",          // 4
                              "showAlpha",      // 5
                              "showDirections", // 6
                              "copyView",       // 7
                              "load",           // 8
                              "save",           // 9
                              "process",        // 10
                              "resize",         // 11
                              "line",           // 12
                              "circle",         // 13
                              "fill",           // 14
                              "clear",          // 15
                              "flush",          // 16
                              "showHit",        // 17
                              "saveScript",     // 18
                              "saveRaw",        // 19
                              "loadRaw",        // 20
                              "blit",           // 21
                              nullptr};

// group "meshInitializers"; 5 numbers
char const* __s_meshes[] = {"triple",        // 1
                            "fromVertexMap", // 2
                            "import",        // 3
                            "fromAnimOb",    // 4
                            "fromBitmap",    // 5
                            nullptr};

// group "meshTag"; 17 numbers, 14 in use
char const* __s_mesh_tags[] = {"material",             // 1
                               "shader",               // 2
                               "",                     // 3 (retired)
                               "smoothing",            // 4
                               "flags",                // 5
                               "",                     // 6 (retired)
                               "displaceDepth",        // 7
                               "displacePointUv",      // 8
                               "displacePolyUv",       // 9
                               "displaceDepthPointUv", // 10
                               "displaceDepthPolyUv",  // 11
                               "clipMap",              // 12
                               "normalPointMap",       // 13
                               "normalPolyMap",        // 14
                               "displaceMap",          // 15
                               "",                     // 16 (retired)
                               "name",                 // 17
                               nullptr};

// group "meshOperations"; 20 numbers
char const* __s_mesh_ops[] = {"export",              // 1
                              "removeDuplicates",    // 2
                              "align",               // 3
                              "removeUnusedTags",    // 4
                              "autoGroup",           // 5
                              "geometricNormalFlip", // 6
                              "setUvIndexShift",     // 7
                              "saveScript",          // 8
                              "points",              // 9
                              "pointMeta",           // 10
                              "polyMeta",            // 11
                              "metaShare",           // 12
                              "pointNormals",        // 13
                              "polyNormals",         // 14
                              "tagsMap",             // 15
                              "tag",                 // 16
                              "addPolyTagName",      // 17
                              "findQuads",           // 18
                              "flip",                // 19
                              "shadingNormalFlip",   // 20
                              nullptr};

// group "meshVertexmapGrab"; 3 numbers
char const* __s_mesh_vmap_grab[] = {"discretizePoints", // 1
                                    "samplePoints",     // 2
                                    "gridSamplePoints", // 3
                                    nullptr};

// group "meshExport"; 3 numbers
char const* __s_mesh_exporters[] = {"grabVertexMap", // 1
                                    "videoScape",    // 2
                                    "json",          // 3
                                    nullptr};

// group "meshOptions"; 10 numbers
char const* __s_meshopt_cmds[] = {"diffuseModel",                      // 1
                                  "overrideSurface",                   // 2
                                  "surfaceFlags",                      // 3
                                  "bitFlags",                          // 4
                                  "overrideColor",                     // 5
                                  "overrideWire",                      // 6
                                  "illuminateModel",                   // 7
                                  "ambientOcclusion",                  // 8
                                  "preprocessFlags",                   // 9
                                  "preprocessDuplicatePointTolerance", // 10
                                  nullptr};

// group "vertexMapTypes"; 2 numbers
char const* __s_vertex_map_types[] = {"fixedSize", // 1
                                      "grabMesh",  // 2
                                      nullptr};

// group "vertexMapOps"; 4 numbers
char const* __s_vertex_map_ops[] = {"show",       // 1
                                    "resize",     // 2
                                    "flush",      // 3
                                    "saveScript", // 4
                                    nullptr};

// group "objectSet"; 5 numbers, 2 in use
char const* __s_obsts[] = {"",         // 1 (retired)
                           "",         // 2 (retired)
                           "function", // 3
                           "",         // 4 (retired)
                           "mesh",     // 5
                           nullptr};

// group "groupOps"; 10 numbers
char const* __s_group_cmds[] = {"clear",           // 1
                                "select",          // 2
                                "remove",          // 3
                                "selectInstance",  // 4
                                "attachSet",       // 5
                                "add",             // 6
                                "addInstance",     // 7
                                "removeAll",       // 8
                                "updateMaterials", // 9
                                "removeUnused",    // 10
                                nullptr};

// group "groupLinkTypes"; 4 numbers
char const* __s_grouplink_cmds[] = {"group",          // 1
                                    "instance",       // 2
                                    "attachGroup",    // 3
                                    "attachInstance", // 4
                                    nullptr};

// group "instanceTransformer"; 14 numbers
char const* __s_instance_transformers[] = {"randomSeed",         // 1
                                           "randRotate",         // 2
                                           "randScaleX",         // 3
                                           "randScaleY",         // 4
                                           "randScaleZ",         // 5
                                           "randScale",          // 6
                                           "copyAxes",           // 7
                                           "normalRotate",       // 8
                                           "localAxes",          // 9
                                           "worldAxes",          // 10
                                           "copyRevAxes",        // 11
                                           "normalRandomRotate", // 12
                                           "normalFixedRotate",  // 13
                                           "patternAxes",        // 14
                                           nullptr};

// group "instanceAddAttribs"; 3 numbers
char const* __s_instanceAddAttribs[] = {"clipMap",   // 1
                                        "timeShift", // 2
                                        "light",     // 3
                                        nullptr};

// group "fiberpackParams"; 2 numbers
char const* __s_fiberpack_params[] = {"bBoxSize", // 1
                                      "addFiber", // 2
                                      nullptr};

// group "miscSharedObjects"; 5 numbers
char const* __s_shobs[] = {"physky",  // 1
                           "physky2", // 2
                           "water",   // 3
                           "ies",     // 4
                           "physky0", // 5
                           nullptr};

// group "miscSharedObjectOpetarions"; 4 numbers
char const* __s_shobops[] = {"waterIterate",   // 1
                             "waterSetBounds", // 2
                             "waterDisturb",   // 3
                             "flags",          // 4
                             nullptr};

// group "portalOps"; 3 numbers
char const* __s_portal_ops[] = {"lightId",              // 1
                                "shapeSelectionId",     // 2
                                "sShapeSelectionLight", // 3
                                nullptr};

// group "portalTypes"; 2 numbers
char const* __s_portal_types[] = {"global",   // 1
                                  "caustics", // 2
                                  nullptr};

// group "shapeSelectionOps"; 1 numbers
char const* __s_shapeSel_ops[] = {"add", // 1
                                  nullptr};

// group "animOperations"; 4 numbers
char const* __s_anims[] = {"setupFrame",  // 1
                           "setFps",      // 2
                           "reset",       // 3
                           "renderFrame", // 4
                           nullptr};

// group "animObjectAttributesSet"; 24 numbers
char const* __s_animobs[] = {"setParent",                 // 1
                             "typeCopy",                  // 2
                             "rename",                    // 3
                             "setStatic",                 // 4
                             "showKeys",                  // 5
                             "clearKeys",                 // 6
                             "addPositionKey",            // 7
                             "addAxesKey",                // 8
                             "addChannelKey",             // 9
                             "typeMesh",                  // 10
                             "typeNull",                  // 11
                             "remove",                    // 12
                             "setActive",                 // 13
                             "typeMeshInstance",          // 14
                             "typeInstance",              // 15
                             "addInstanceTransformer",    // 16
                             "clearInstanceTransformers", // 17
                             "addKey",                    // 18
                             "setMeshHandnessAutoFlip",   // 19
                             "typeCopyTree",              // 20
                             "showInfo",                  // 21
                             "invalidateGeometry",        // 22
                             "invalidateSurfaces",        // 23
                             "typeBackground",            // 24
                             nullptr};
