// Sub-keyword tables of rendering, output, system commands and statement structure.

#include "script/keyword_tables.h"

// group "settings"; 50 numbers, 45 in use
char const* __s_sett_cmds[] = {"bitmapPixelCompression", // 1
                               "energetic",              // 2
                               "recurse",                // 3
                               "maxRayColor",            // 4
                               "renderMode",             // 5
                               "outsideSize",            // 6
                               "",                       // 7 (retired)
                               "sssOct",                 // 8
                               "sssErr",                 // 9
                               "rayDiff",                // 10
                               "underSample",            // 11
                               "aWeight",                // 12
                               "imageSamplerMultiPass",  // 13
                               "subframeRecomputeFlags", // 14
                               "failBitmap",             // 15
                               "vrPrerender",            // 16
                               "instanceOctreeWeight",   // 17
                               "undersamplePrerender",   // 18
                               "importanceGamma",        // 19
                               "",                       // 20 (retired)
                               "pixelBufOrder",          // 21
                               "miscBufOrder",           // 22
                               "threadMinSplit",         // 23
                               "semaphoreFileTryDelete", // 24
                               "lightRaysShadowCheck",   // 25
                               "",                       // 26 (retired)
                               "instanceRecurse",        // 27
                               "outputTo",               // 28
                               "pixelOrder",             // 29
                               "outputFormat",           // 30
                               "",                       // 31 (retired)
                               "",                       // 32 (retired)
                               "renderInfo",             // 33
                               "renderInfoSize",         // 34
                               "imageSampler",           // 35
                               "edgeDetector",           // 36
                               "splitScreen",            // 37
                               "dither",                 // 38
                               "buffersMask",            // 39
                               "ditherAmplitude",        // 40
                               "edgeDetectorGlobals",    // 41
                               "edgeDetectorSlot",       // 42
                               "logFile",                // 43
                               "debug",                  // 44
                               "debugTestValue",         // 45
                               "pixelFilter",            // 46
                               "mipMap",                 // 47
                               "toneMapping",            // 48
                               "previewSize",            // 49
                               "debugExecute",           // 50
                               nullptr};

// group "renderModes"; 2 numbers
char const* __s_renderModes[] = {"raytrace", // 1
                                 "mlt",      // 2
                                 nullptr};

// group "aaMode"; 11 numbers
char const* __s_aa[] = {"none",             // 1
                        "uniform",          // 2
                        "qmcAdaptive",      // 3
                        "totalUniform",     // 4
                        "totalQmcAdaptive", // 5
                        "totalQmc",         // 6
                        "totalRandom",      // 7
                        "rotUniform",       // 8
                        "totalRotUniform",  // 9
                        "totalMbRandom",    // 10
                        "adaptive",         // 11
                        nullptr};

// group "aaModeOld"; 6 numbers
char const* __s_aalias[] = {"uniform",      // 1
                            "adaptive",     // 2
                            "path",         // 3
                            "coneUniform",  // 4
                            "coneAdaptive", // 5
                            "conePath",     // 6
                            nullptr};

// group "autoPhoton"; 6 numbers, 4 in use
char const* __s_autophs[] = {"global",          // 1
                             "caustics",        // 2
                             "",                // 3 (retired)
                             "gScaleCaustics",  // 4
                             "",                // 5 (retired)
                             "gScalePrecached", // 6
                             nullptr};

// group "pixelServer"; 8 numbers
char const* __s_pxservs[] = {"scanLine",    // 1
                             "scanRow",     // 2
                             "progressive", // 3
                             "random",      // 4
                             "worm",        // 5
                             "frost",       // 6
                             "ripples",     // 7
                             "flood",       // 8
                             nullptr};

// group "screenSplit"; 5 numbers
char const* __s_screen_splits[] = {"auto",       // 1
                                   "parts",      // 2
                                   "size",       // 3
                                   "betterAuto", // 4
                                   "none",       // 5
                                   nullptr};

// group "pixelFilter"; 8 numbers
char const* __s_pixel_filters[] = {"box",      // 1
                                   "cone",     // 2
                                   "lanczos",  // 3
                                   "mitchell", // 4
                                   "spline",   // 5
                                   "catmull",  // 6
                                   "cubic",    // 7
                                   "quadric",  // 8
                                   nullptr};

// group "toneMapper"; 13 numbers, 11 in use
char const* __s_tone_mappers[] = {"linear",       // 1
                                  "gamma",        // 2
                                  "exponential",  // 3
                                  "vGamma",       // 4
                                  "vExponential", // 5
                                  "limitDr",      // 6
                                  "vLimitDr",     // 7
                                  "",             // 8 (retired)
                                  "",             // 9 (retired)
                                  "desaturate",   // 10
                                  "reverse",      // 11
                                  "gammaAlpha",   // 12
                                  "vGammaAlpha",  // 13
                                  nullptr};

// group "ztoneMapper"; 3 numbers
char const* __s_ztone_mappers[] = {"linear",  // 1
                                   "inverse", // 2
                                   "log",     // 3
                                   nullptr};

// group "toneMapSet"; 6 numbers, 3 in use
char const* __s_tonemap_sets[] = {"",     // 1 (retired)
                                  "ray",  // 2
                                  "",     // 3 (retired)
                                  "edge", // 4
                                  "",     // 5 (retired)
                                  "z",    // 6
                                  nullptr};

// group "dither"; 4 numbers
char const* __s_dither[] = {"simple",         // 1
                            "random",         // 2
                            "floydSteinberg", // 3
                            "qRandom",        // 4
                            nullptr};

// group "outputFormats"; 8 numbers, 7 in use
char const* __s_outforms[] = {"bmp", // 1
                              "png", // 2
                              "tga", // 3
                              "hdr", // 4
                              "exr", // 5
                              "",    // 6 (retired)
                              "jpg", // 7
                              "tif", // 8
                              nullptr};

// group "outputChannels"; 34 numbers, 18 in use
char const* __s_outputChannels[] = {"rgb",     // 1
                                    "alph",    // 2
                                    "txtr",    // 3
                                    "zbuf",    // 4
                                    "dire",    // 5
                                    "shdn",    // 6
                                    "indi",    // 7
                                    "posi",    // 8
                                    "caus",    // 9
                                    "",        // 10 (retired)
                                    "refl",    // 11
                                    "",        // 12 (retired)
                                    "refr",    // 13
                                    "",        // 14 (retired)
                                    "lumi",    // 15
                                    "",        // 16 (retired)
                                    "othr",    // 17
                                    "",        // 18 (retired)
                                    "sfid",    // 19
                                    "",        // 20 (retired)
                                    "obid",    // 21
                                    "",        // 22 (retired)
                                    "norm",    // 23
                                    "",        // 24 (retired)
                                    "",        // 25 (retired)
                                    "",        // 26 (retired)
                                    "",        // 27 (retired)
                                    "",        // 28 (retired)
                                    "",        // 29 (retired)
                                    "",        // 30 (retired)
                                    "",        // 31 (retired)
                                    "",        // 32 (retired)
                                    "rgba",    // 33
                                    "preview", // 34
                                    nullptr};

// group "postProcessor"; 23 numbers, 21 in use
char const* __s_posts[] = {"filter",                 // 1
                           "shader",                 // 2
                           "add",                    // 3
                           "dof",                    // 4
                           "glow",                   // 5
                           "erode",                  // 6
                           "",                       // 7 (retired)
                           "gBlur",                  // 8
                           "autoExp",                // 9
                           "mult",                   // 10
                           "gamma",                  // 11
                           "desaturate",             // 12
                           "histogramFix",           // 13
                           "saveZ",                  // 14
                           "bitmapOverlay",          // 15
                           "ca",                     // 16
                           "",                       // 17 (retired)
                           "saveNormal",             // 18
                           "saveImage",              // 19
                           "stereogram",             // 20
                           "trimAlpha",              // 21
                           "erodeAlpha",             // 22
                           "setDirectionsMapFormat", // 23
                           nullptr};

// group "view"; 22 numbers, 18 in use
char const* __s_view_cmds[] = {"select",            // 1
                               "remove",            // 2
                               "close",             // 3
                               "",                  // 4 (retired)
                               "camAspect",         // 5
                               "size",              // 6
                               "save",              // 7
                               "flags",             // 8
                               "",                  // 9 (retired)
                               "",                  // 10 (retired)
                               "",                  // 11 (retired)
                               "freeRenderedImage", // 12
                               "removeAll",         // 13
                               "window",            // 14
                               "offset",            // 15
                               "rayDiff",           // 16
                               "postProcess",       // 17
                               "toneMapping",       // 18
                               "setActive",         // 19
                               "selectActive",      // 20
                               "render",            // 21
                               "camFilter",         // 22
                               nullptr};

// group "previewCmds"; 18 numbers
char const* __s_previewer_cmds[] = {"start",              // 1
                                    "stop",               // 2
                                    "setAutoRestart",     // 3
                                    "pause",              // 4
                                    "waitLevel",          // 5
                                    "setDelay",           // 6
                                    "none",               // 7
                                    "raytrace",           // 8
                                    "rasterize",          // 9
                                    "setWeight",          // 10
                                    "render",             // 11
                                    "restart",            // 12
                                    "flayer",             // 13
                                    "iterativeWaitLevel", // 14
                                    "on",                 // 15
                                    "raycast",            // 16
                                    "setAnimMode",        // 17
                                    "pauseSignal",        // 18
                                    nullptr};

// group "rayCast"; 7 numbers
char const* __s_raycast[] = {"camera",           // 1
                             "z",                // 2
                             "cameraZ",          // 3
                             "zToHit",           // 4
                             "hitToNormalQuick", // 5
                             "cameraHit",        // 6
                             "init",             // 7
                             nullptr};

// group "octreeCmds"; 7 numbers
char const* __s_octree_cmds[] = {"limits",     // 1
                                 "build",      // 2
                                 "stats",      // 3
                                 "show",       // 4
                                 "explorer",   // 5
                                 "flags",      // 6
                                 "invalidate", // 7
                                 nullptr};

// group "openClCmds"; 4 numbers
char const* __s_opencl_cmds[] = {"platforms",    // 1
                                 "devices",      // 2
                                 "platformInfo", // 3
                                 "deviceInfo",   // 4
                                 nullptr};

// group "gpGpuCmds"; 10 numbers
char const* __s_gpgpu_cmds[] = {"listAvailable", // 1
                                "listUsed",      // 2
                                "clear",         // 3
                                "useGpus",       // 4
                                "remove",        // 5
                                "addOpenCl",     // 6
                                "addInternal",   // 7
                                "addDebug",      // 8
                                "oct",           // 9
                                "useInternal",   // 10
                                nullptr};

// group "photonMap"; 32 numbers, 31 in use
char const* __s_pm_cmds[] = {"causticsBuild",                   // 1
                             "causticsSearch",                  // 2
                             "globalBuildLightMap",             // 3
                             "photonNormal",                    // 4
                             "removeUnused",                    // 5
                             "globalBuild",                     // 6
                             "globalSearch",                    // 7
                             "precachedBuild",                  // 8
                             "precachedSearch",                 // 9
                             "receivedMinHitRatio",             // 10
                             "",                                // 11 (retired)
                             "smoothPrecacheScale",             // 12
                             "globalMultiplier",                // 13
                             "precacheLimitdr",                 // 14
                             "lmImportance",                    // 15
                             "lmAnim",                          // 16
                             "causticsMultiplier",              // 17
                             "precachedBlur",                   // 18
                             "causticsRrValue",                 // 19
                             "precachedCorner",                 // 20
                             "showPreview",                     // 21
                             "auto",                            // 22
                             "stats",                           // 23
                             "timePrecached",                   // 24
                             "kdBalance",                       // 25
                             "kdOptimize",                      // 26
                             "reset",                           // 27
                             "globalBuildLightMapWithCaustics", // 28
                             "render",                          // 29
                             "globalFlags",                     // 30
                             "causticsFlags",                   // 31
                             "precachedFlags",                  // 32
                             nullptr};

// group "finalGather"; 28 numbers
char const* __s_fg_cmds[] = {"gradients2",                 // 1
                             "gradients3",                 // 2
                             "gradients4",                 // 3
                             "gradReload",                 // 4
                             "gradSidethreshold",          // 5
                             "gradients",                  // 6
                             "gradientsNeighbour",         // 7
                             "irradianceBlurGamma",        // 8
                             "irradianceBlur",             // 9
                             "showSamples",                // 10
                             "gradientsFlags",             // 11
                             "raysNMultiplier",            // 12
                             "irrMissingBlur",             // 13
                             "showCornerSamples",          // 14
                             "pixels",                     // 15
                             "rays",                       // 16
                             "timeGradients",              // 17
                             "pmCorner",                   // 18
                             "scale",                      // 19
                             "scaleRelativeToGlobalPm",    // 20
                             "scaleRelativeToPrecachedPm", // 21
                             "prerender",                  // 22
                             "reset",                      // 23
                             "render",                     // 24
                             "raysPresampled",             // 25
                             "presample",                  // 26
                             "save",                       // 27
                             "load",                       // 28
                             nullptr};

// group "lightOptions"; 6 numbers
char const* __s_lght_cmds[] = {"rectangleQuality",    // 1
                               "lemQuality",          // 2
                               "backgroundQuality",   // 3
                               "lineQuality",         // 4
                               "lemPresample",        // 5
                               "backgroundPresample", // 6
                               nullptr};

// group "lightWave"; 37 numbers
char const* __s_lw_cmds[] = {"areaLights",               // 1
                             "sceneLoad",                // 2
                             "camMode",                  // 3
                             "meshesOptions",            // 4
                             "coneToArea",               // 5
                             "environmentFlags",         // 6
                             "shaderNodeBackground",     // 7
                             "shaderNodeEnvironment",    // 8
                             "raySamples",               // 9
                             "bitmapLoad",               // 10
                             "directLoader",             // 11
                             "camCastMaps",              // 12
                             "ignoreItemId",             // 13
                             "ignoreItemName",           // 14
                             "pathMode",                 // 15
                             "lightInputTone",           // 16
                             "camBokeh",                 // 17
                             "selfInstance",             // 18
                             "camMeshAndUv",             // 19
                             "camDofTargetObject",       // 20
                             "outputTo",                 // 21
                             "camStereo",                // 22
                             "replaceLight",             // 23
                             "instanceTemplateItem",     // 24
                             "backgroundInputTone",      // 25
                             "textureInputTone",         // 26
                             "inputTone",                // 27
                             "sceneReLoad",              // 28
                             "commRingEvent",            // 29
                             "invalidateScene",          // 30
                             "controlAmbient",           // 31
                             "controlBackground",        // 32
                             "controlEnvironment",       // 33
                             "itemReload",               // 34
                             "nonPhyLightsCastsPhotons", // 35
                             "setGlobalHandlers",        // 36
                             "sceneParse",               // 37
                             nullptr};

// group "lightWaveMeshOptions"; 10 numbers, 8 in use
char const* __s_lw_mesh_options[] = {"",                      // 1 (retired)
                                     "textureSystem",         // 2
                                     "blur",                  // 3
                                     "",                      // 4 (retired)
                                     "airPolys",              // 5
                                     "baseNormalGrab",        // 6
                                     "raysLimit",             // 7
                                     "blurDoubleSide",        // 8
                                     "unseenByRaysAffectsGi", // 9
                                     "reflectBlurModel",      // 10
                                     nullptr};

// group "treeds"; 2 numbers, 1 in use
char const* __s_tds_cmds[] = {"",          // 1 (retired)
                              "sceneLoad", // 2
                              nullptr};

// group "fileCommands"; 11 numbers
char const* __s_file_cmds[] = {"copy",               // 1
                               "appendString",       // 2
                               "cat",                // 3
                               "hexCat",             // 4
                               "pathSlashCut",       // 5
                               "pathRemove",         // 6
                               "pathSkipCurrentDir", // 7
                               "pathShow",           // 8
                               "pathAdd",            // 9
                               "openUrl",            // 10
                               "list",               // 11
                               nullptr};

// group "infos"; 13 numbers, 12 in use
char const* __s_infos[] = {"scene",      // 1
                           "bitmaps",    // 2
                           "symbols",    // 3
                           "bitmapsExt", // 4
                           "vertexMaps", // 5
                           "",           // 6 (retired)
                           "pm",         // 7
                           "fg",         // 8
                           "shared",     // 9
                           "all",        // 10
                           "views",      // 11
                           "fiberPacks", // 12
                           "anim",       // 13
                           nullptr};

// group "platform"; 3 numbers
char const* __s_platform_cmds[] = {"options", // 1
                                   "test",    // 2
                                   "mem",     // 3
                                   nullptr};

// group "net"; 2 numbers
char const* __s_net_cmds[] = {"server", // 1
                              "ftp",    // 2
                              nullptr};

// group "memCmds"; 5 numbers
char const* __s_mems[] = {"flush",       // 1
                          "stats",       // 2
                          "markerStats", // 3
                          "markerSet",   // 4
                          "show",        // 5
                          nullptr};

// group "renderInfosStringFormat"; 38 numbers, 37 in use
char const* __s_render_infos[] = {"ver",        // 1
                                  "days",       // 2
                                  "hours",      // 3
                                  "mins",       // 4
                                  "secs",       // 5
                                  "time",       // 6
                                  "file",       // 7
                                  "width",      // 8
                                  "height",     // 9
                                  "centisecs",  // 10
                                  "sectime",    // 11
                                  "vorn",       // 12
                                  "threads",    // 13
                                  "group",      // 14
                                  "ptime",      // 15
                                  "build",      // 16
                                  "now",        // 17
                                  "prompt",     // 18
                                  "",           // 19 (retired)
                                  "fileFormat", // 20
                                  "compiler",   // 21
                                  "platform",   // 22
                                  "extension",  // 23
                                  "frame",      // 24
                                  "buffer",     // 25
                                  "br",         // 26
                                  "arch",       // 27
                                  "busWidth",   // 28
                                  "endian",     // 29
                                  "ticks",      // 30
                                  "nowStamp",   // 31
                                  "view",       // 32
                                  "dq",         // 33
                                  "cr",         // 34
                                  "lf",         // 35
                                  "sq",         // 36
                                  "libraryDir", // 37
                                  "cpu",        // 38
                                  nullptr};

// group "datatype"; 7 numbers
char const* __s_data_types[] = {"variable",  // 1
                                "var",       // 2
                                "double",    // 3
                                "vector",    // 4
                                "axes",      // 5
                                "string",    // 6
                                "reference", // 7
                                nullptr};

// 1 numbers
char const* __s_class_postfix[] = {"extends", // 1
                                   nullptr};

// 1 numbers
char const* __s_if_postfix[] = {"else", // 1
                                nullptr};

// 1 numbers
char const* __s_else_postfix[] = {"if", // 1
                                  nullptr};
