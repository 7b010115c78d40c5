// The main command table, the words of retired commands and their replacement hints.

#include "script/keyword_tables.h"

// Command numbers are dispatched on and must stay stable; "" is a retired number.
char const* __w_commands[mainCommandCount + 1] = {"rem",              // 1
                                                  "objectAdd",        // 2
                                                  "render",           // 3
                                                  "end",              // 4
                                                  "echo",             // 5
                                                  "",                 // 6 (retired)
                                                  "",                 // 7 (retired)
                                                  "variable",         // 8
                                                  "double",           // 9
                                                  "shapeAdd",         // 10
                                                  "lightAdd",         // 11
                                                  "coordSys",         // 12
                                                  "color",            // 13
                                                  "vector",           // 14
                                                  "shape",            // 15
                                                  "axes",             // 16
                                                  "exit",             // 17
                                                  "var",              // 18
                                                  "blend",            // 19
                                                  "fs",               // 20
                                                  "texture",          // 21
                                                  "mapping",          // 22
                                                  "surface",          // 23
                                                  "shaderNode",       // 24
                                                  "background",       // 25
                                                  "surfaceOp",        // 26
                                                  "sett",             // 27
                                                  "pv",               // 28
                                                  "camera",           // 29
                                                  "w2",               // 30
                                                  "vorn",             // 31
                                                  "",                 // 32 (retired)
                                                  "view",             // 33
                                                  "parseMode",        // 34
                                                  "net",              // 35
                                                  "shadowMap",        // 36
                                                  "environment",      // 37
                                                  "light",            // 38
                                                  "oct",              // 39
                                                  "about",            // 40
                                                  "parse",            // 41
                                                  "delete",           // 42
                                                  "pm",               // 43
                                                  "lightOp",          // 44
                                                  "",                 // 45 (retired)
                                                  "fg",               // 46
                                                  "metaTexture",      // 47
                                                  "metaTextureSet",   // 48
                                                  "bitmapData",       // 49
                                                  "if",               // 50
                                                  "interactive",      // 51
                                                  "clear",            // 52
                                                  "objectInfo",       // 53
                                                  "materialSet",      // 54
                                                  "bitmapOp",         // 55
                                                  "",                 // 56 (retired)
                                                  "lopt",             // 57
                                                  "bitmap",           // 58
                                                  "platform",         // 59
                                                  "reference",        // 60
                                                  "stop",             // 61
                                                  "",                 // 62 (retired)
                                                  "",                 // 63 (retired)
                                                  "reset",            // 64
                                                  "threads",          // 65
                                                  "instanceLinkAdd",  // 66
                                                  "instanceAdd",      // 67
                                                  "shapeSelection",   // 68
                                                  "shapeSelectionOp", // 69
                                                  "lw",               // 70
                                                  "symbolsDelete",    // 71
                                                  "rayCast",          // 72
                                                  "postProcess",      // 73
                                                  "groupLink",        // 74
                                                  "openCl",           // 75
                                                  "help",             // 76
                                                  "commandsProtos",   // 77
                                                  "gpGpu",            // 78
                                                  "",                 // 79 (retired)
                                                  "meshOp",           // 80
                                                  "animObLink",       // 81
                                                  "anim",             // 82
                                                  "showInfo",         // 83
                                                  "animOb",           // 84
                                                  "group",            // 85
                                                  "vertexMapOp",      // 86
                                                  "vertexMap",        // 87
                                                  "vertex2d",         // 88
                                                  "vertex3d",         // 89
                                                  "vertexData",       // 90
                                                  "for",              // 91
                                                  "include",          // 92
                                                  "",                 // 93 (retired)
                                                  "pause",            // 94
                                                  "while",            // 95
                                                  "",                 // 96 (retired)
                                                  "tds",              // 97
                                                  "meshesOptions",    // 98
                                                  "mesh",             // 99
                                                  "meshAddPoly",      // 100
                                                  "",                 // 101 (retired)
                                                  "material",         // 102
                                                  "metaSurface",      // 103
                                                  "",                 // 104 (retired)
                                                  "shObOp",           // 105
                                                  "shOb",             // 106
                                                  "portalAdd",        // 107
                                                  "",                 // 108 (retired)
                                                  "",                 // 109 (retired)
                                                  "",                 // 110 (retired)
                                                  "",                 // 111 (retired)
                                                  "string",           // 112
                                                  "stringId",         // 113
                                                  "displaceMap",      // 114
                                                  "fiberPack",        // 115
                                                  "fiberPackOp",      // 116
                                                  "",                 // 117 (retired)
                                                  "",                 // 118 (retired)
                                                  "",                 // 119 (retired)
                                                  "",                 // 120 (retired)
                                                  "",                 // 121 (retired)
                                                  "",                 // 122 (retired)
                                                  "",                 // 123 (retired)
                                                  "",                 // 124 (retired)
                                                  "",                 // 125 (retired)
                                                  "",                 // 126 (retired)
                                                  "",                 // 127 (retired)
                                                  "",                 // 128 (retired)
                                                  "",                 // 129 (retired)
                                                  "",                 // 130 (retired)
                                                  "",                 // 131 (retired)
                                                  "",                 // 132 (retired)
                                                  "",                 // 133 (retired)
                                                  "",                 // 134 (retired)
                                                  "",                 // 135 (retired)
                                                  "",                 // 136 (retired)
                                                  "",                 // 137 (retired)
                                                  "",                 // 138 (retired)
                                                  "",                 // 139 (retired)
                                                  "",                 // 140 (retired)
                                                  "",                 // 141 (retired)
                                                  "",                 // 142 (retired)
                                                  "",                 // 143 (retired)
                                                  "",                 // 144 (retired)
                                                  "",                 // 145 (retired)
                                                  "",                 // 146 (retired)
                                                  "",                 // 147 (retired)
                                                  "",                 // 148 (retired)
                                                  "",                 // 149 (retired)
                                                  "",                 // 150 (retired)
                                                  "",                 // 151 (retired)
                                                  "",                 // 152 (retired)
                                                  "",                 // 153 (retired)
                                                  "function",         // 154
                                                  "class",            // 155
                                                  "return",           // 156
                                                  "classObject",      // 157
                                                  "method",           // 158
                                                  nullptr};

// Words that were commands in earlier versions of the language.
char const* __w_deprec_cmds[] = {"vecaxismult",            // 1
                                 "vecadd",                 // 2
                                 "randstring",             // 3
                                 "vecvecmult",             // 4
                                 "vecnormalize",           // 5
                                 "vecsub",                 // 6
                                 "md5string",              // 7
                                 "getenv",                 // 8
                                 "formatstring",           // 9
                                 "lookataxes",             // 10
                                 "showphotons",            // 11
                                 "autophotons",            // 12
                                 "addpathlw",              // 13
                                 "causticspm",             // 14
                                 "globalpm",               // 15
                                 "colormap",               // 16
                                 "addpath",                // 17
                                 "square_lights",          // 18
                                 "linadaptive",            // 19
                                 "squareplanar",           // 20
                                 "planar",                 // 21
                                 "lwo2import",             // 22
                                 "lwo2bluroptions",        // 23
                                 "lwconetoarea",           // 24
                                 "lwpassiveset2",          // 25
                                 "outputtolw",             // 26
                                 "lwtonemaplights",        // 27
                                 "globallm",               // 28
                                 "precachedpm",            // 29
                                 "precachedblur",          // 30
                                 "globalmultiplier",       // 31
                                 "causticsmultiplier",     // 32
                                 "irradiancerays",         // 33
                                 "pmcorner",               // 34
                                 "gradients",              // 35
                                 "gradients2",             // 36
                                 "gradients3",             // 37
                                 "gradients4",             // 38
                                 "irradianceblur",         // 39
                                 "remglobalpm",            // 40
                                 "lwo2rayslimit",          // 41
                                 "gradients_neighbour",    // 42
                                 "multiline",              // 43
                                 "octbuild",               // 44
                                 "octcache",               // 45
                                 "bitmapPixelCompression", // 46
                                 "energetic",              // 47
                                 "recurse",                // 48
                                 "maxRayColor",            // 49
                                 "statAvg",                // 50
                                 "outsideSize",            // 51
                                 "sssOct",                 // 52
                                 "sssErr",                 // 53
                                 "ambient",                // 54
                                 "underSample",            // 55
                                 "imageSamplerMultiPass",  // 56
                                 "subframeRecomputeFlags", // 57
                                 "failBitmap",             // 58
                                 "vrPrerender",            // 59
                                 "instanceOctreeWeight",   // 60
                                 "undersamplePrerender",   // 61
                                 "accurateShadows",        // 62
                                 "pixelBufOrder",          // 63
                                 "miscBufOrder",           // 64
                                 "lightDefine",            // 65
                                 "lightName",              // 66
                                 "object",                 // 67
                                 "instanceRecurse",        // 68
                                 "groupRemove",            // 69
                                 "groupSelect",            // 70
                                 "groupClear",             // 71
                                 "instanceSelect",         // 72
                                 "outputTo",               // 73
                                 "pixelOrder",             // 74
                                 "outputFormat",           // 75
                                 "debug",                  // 76
                                 "window",                 // 77
                                 "renderInfo",             // 78
                                 "renderInfoSize",         // 79
                                 "imageSampler",           // 80
                                 "edgeDetector",           // 81
                                 "splitScreen",            // 82
                                 "dither",                 // 83
                                 "needBuffers",            // 84
                                 "ditherAmplitude",        // 85
                                 "edgeDetectorGlobals",    // 86
                                 "edgeDetectorSlot",       // 87
                                 "logFile",                // 88
                                 "logTime",                // 89
                                 "debugTestValue",         // 90
                                 "toneMapper",             // 91
                                 "octree",                 // 92
                                 "pixelFilter",            // 93
                                 "mipMap",                 // 94
                                 "objectSet",              // 95
                                 "previewSize",            // 96
                                 "removeView",             // 97
                                 "previewClose",           // 98
                                 "camAspect",              // 99
                                 "frameSize",              // 100
                                 "timePrecached",          // 101
                                 "timeGradients",          // 102
                                 "vertexMapShow",          // 103
                                 "vertexMapResize",        // 104
                                 "renderView",             // 105
                                 "outputSave",             // 106
                                 "aboutModule",            // 107
                                 "cam_singleside",         // 108
                                 "usemultipass",           // 109
                                 "openUrl",                // 110
                                 "flayer",                 // 111
                                 "previewer",              // 112
                                 "zToneMapper",            // 113
                                 "overrideSurface",        // 114
                                 "overrideColor",          // 115
                                 "overrideWire",           // 116
                                 "physky",                 // 117
                                 "physky2",                // 118
                                 "meshVmap",               // 119
                                 "meshTag",                // 120
                                 "value",                  // 121
                                 "lightPhotonMultiplier",  // 122
                                 "saveGis",                // 123
                                 "loadGis",                // 124
                                 "phySkyParam",            // 125
                                 "limitDr",                // 126
                                 "resurface",              // 127
                                 "reblend",                // 128
                                 "physkysundir",           // 129
                                 "replacestring",          // 130
                                 "vecaxisdiv",             // 131
                                 "axesdiv",                // 132
                                 "axesinverse",            // 133
                                 "axisorthgonalize",       // 134
                                 "strcat",                 // 135
                                 "axesmult",               // 136
                                 "lwconnect",              // 137
                                 "pmsidethreshold",        // 138
                                 "resetgi",                // 139
                                 "resetoct",               // 140
                                 "savegimode",             // 141
                                 "animvorncam",            // 142
                                 "prerender",              // 143
                                 "animmode",               // 144
                                 "scale",                  // 145
                                 "finishwait",             // 146
                                 "finishclose",            // 147
                                 "onevent",                // 148
                                 "lumi_minsamples",        // 149
                                 "end_of_multiline",       // 150
                                 nullptr};

// Replacement hint of retired word n in slot n - 1; words from __deprec_size on have none.
char const* __deprec_replacement[] = {"vector <vector>=<vector>*<axis>",                // 1 vecaxismult
                                      "vector <vector>=<vector>+<vector>",              // 2 vecadd
                                      "string <string>=randstring()",                   // 3 randstring
                                      "vector <vector>=<vector>*<vector>",              // 4 vecvecmult
                                      "vector <vector>=normalize(<vector>)",            // 5 vecnormalize
                                      "vector <vector>=<vector>-<vector>",              // 6 vecsub
                                      "string <string>=md5('some string')",             // 7 md5string
                                      "string <string>=getenv('env variable name')",    // 8 getenv
                                      "string <string>=format('string to formatting')", // 9 formatstring
                                      "axes <axes>=axesLookAt(<vector>)",               // 10 lookataxes
                                      "pm showPreview",                                 // 11 showphotons
                                      "pm auto",                                        // 12 autophotons
                                      "lw pathMode",                                    // 13 addpathlw
                                      "pm causticsBuild|pm causticsSearch",             // 14 causticspm
                                      "pm globalBuild|pm globalSearch",                 // 15 globalpm
                                      "bitmap",                                         // 16 colormap
                                      "fs pathAdd",                                     // 17 addpath
                                      "lw areaLights",                                  // 18 square_lights
                                      "lopt lineQuality",                               // 19 linadaptive
                                      "lopt rectangleQuality",                          // 20 squareplanar
                                      "lopt lemQuality",                                // 21 planar
                                      "lw|meshesOptions",                               // 22 lwo2import
                                      "lw meshOptions,blur",                            // 23 lwo2bluroptions
                                      "lw coneToArea",                                  // 24 lwconetoarea
                                      "lw meshOptions,passiveSet2",                     // 25 lwpassiveset2
                                      "lw outputTo",                                    // 26 outputtolw
                                      "lw toneMapLights",                               // 27 lwtonemaplights
                                      "pm lmglobal",                                    // 28 globallm
                                      "pm precachedBuild|pm precachedSearch",           // 29 precachedpm
                                      "pm precachedblur",                               // 30 precachedblur
                                      "pm globalmultiplier",                            // 31 globalmultiplier
                                      "pm causticsmultiplier",         // 32 causticsmultiplier
                                      "fg rays",                       // 33 irradiancerays
                                      "fg pmcorner",                   // 34 pmcorner
                                      "fg gradients",                  // 35 gradients
                                      "fg gradients2",                 // 36 gradients2
                                      "fg gradients3",                 // 37 gradients3
                                      "fg gradients4",                 // 38 gradients4
                                      "fg irradianceblur",             // 39 irradianceblur
                                      "pm removeGlobal",               // 40 remglobalpm
                                      "lw meshOptions,raysLimit",      // 41 lwo2rayslimit
                                      "fg gradientsNeighbour",         // 42 gradients_neighbour
                                      "parse",                         // 43 multiline
                                      "oct build",                     // 44 octbuild
                                      "oct cache",                     // 45 octcache
                                      "sett bitmapPixelCompression",   // 46 bitmapPixelCompression
                                      "sett energetic",                // 47 energetic
                                      "sett recurse",                  // 48 recurse
                                      "sett maxRayColor",              // 49 maxRayColor
                                      "sett statAvg",                  // 50 statAvg
                                      "sett outsideSize",              // 51 outsideSize
                                      "sett sssOct",                   // 52 sssOct
                                      "sett sssErr",                   // 53 sssErr
                                      "lightAdd ambient",              // 54 ambient
                                      "sett underSample",              // 55 underSample
                                      "sett imageSamplerMultiPass",    // 56 imageSamplerMultiPass
                                      "sett subframeRecomputeFlags",   // 57 subframeRecomputeFlags
                                      "sett failBitmap",               // 58 failBitmap
                                      "sett vrPrerender",              // 59 vrPrerender
                                      "sett instanceOctreeWeight",     // 60 instanceOctreeWeight
                                      "sett undersamplePrerender",     // 61 undersamplePrerender
                                      "sett accurateShadows",          // 62 accurateShadows
                                      "sett pixelBufOrder",            // 63 pixelBufOrder
                                      "sett miscBufOrder",             // 64 miscBufOrder
                                      "light",                         // 65 lightDefine
                                      "lightAddNamed",                 // 66 lightName
                                      "shapeAdd",                      // 67 object
                                      "sett instanceRecurse",          // 68 instanceRecurse
                                      "group remove",                  // 69 groupRemove
                                      "group select",                  // 70 groupSelect
                                      "group clear",                   // 71 groupClear
                                      "group selectInstance",          // 72 instanceSelect
                                      "sett outputTo",                 // 73 outputTo
                                      "sett pixelOrder",               // 74 pixelOrder
                                      "sett outputFormat",             // 75 outputFormat
                                      "sett debug",                    // 76 debug
                                      "sett window",                   // 77 window
                                      "sett renderInfo",               // 78 renderInfo
                                      "sett renderInfoSize",           // 79 renderInfoSize
                                      "sett imageSampler",             // 80 imageSampler
                                      "sett edgeDetector",             // 81 edgeDetector
                                      "sett splitScreen",              // 82 splitScreen
                                      "sett dither",                   // 83 dither
                                      "sett buffersMask",              // 84 needBuffers
                                      "sett ditherAmplitude",          // 85 ditherAmplitude
                                      "sett edgeDetectorGlobals",      // 86 edgeDetectorGlobals
                                      "sett edgeDetectorSlot",         // 87 edgeDetectorSlot
                                      "sett logFile",                  // 88 logFile
                                      "sett logFile",                  // 89 logTime
                                      "sett debugTestValue",           // 90 debugTestValue
                                      "sett toneMapping,ray",          // 91 toneMapper
                                      "oct limits",                    // 92 octree
                                      "sett pixelFilter",              // 93 pixelFilter
                                      "sett mipMap",                   // 94 mipMap
                                      "group add;group attachSet",     // 95 objectSet
                                      "sett previewSize",              // 96 previewSize
                                      "view remove",                   // 97 removeView
                                      "view close",                    // 98 previewClose
                                      "view camAspect",                // 99 camAspect
                                      "view size",                     // 100 frameSize
                                      "pm timePrecached",              // 101 timePrecached
                                      "fg timeGradients",              // 102 timeGradients
                                      "vertexMapOp show",              // 103 vertexMapShow
                                      "vertexMapOp resize",            // 104 vertexMapResize
                                      "view select",                   // 105 renderView
                                      "view save",                     // 106 outputSave
                                      "about",                         // 107 aboutModule
                                      "view camSingleSide",            // 108 cam_singleside
                                      "sett imageSamplerMultiPass",    // 109 usemultipass
                                      "fs openUrl",                    // 110 openUrl
                                      "pv flayer",                     // 111 flayer
                                      "pv",                            // 112 previewer
                                      "sett toneMapping,z",            // 113 zToneMapper
                                      "meshesOptions overrideSurface", // 114 overrideSurface
                                      "meshesOptions overrideColor",   // 115 overrideColor
                                      "meshesOptions overrideWire",    // 116 overrideWire
                                      "shOb ...,physky",               // 117 physky
                                      "shOb ...,physky2",              // 118 physky2
                                      "meshOp",                        // 119 meshVmap
                                      "meshOp ...,tag",                // 120 meshTag
                                      "echo",                          // 121 value
                                      "lightOp ...,photonMultiplier",  // 122 lightPhotonMultiplier
                                      "fg save",                       // 123 saveGis
                                      "fg load",                       // 124 loadGis
                                      nullptr};

// Counts the slots of __deprec_replacement including its closing nullptr: 124 hints plus one. A
// 1-based word number n has a hint only while n < 125. Word 124, loadGis, reads slot 123, "fg
// load"; word 125, phySkyParam, would land on the nullptr in slot 124; word 126, limitDr, would
// index past the array, although the word list runs on to 150. The number is written by hand, so
// it must change together with the table. Hints pair with words by position alone, so a new one
// goes just before the nullptr, belongs to phySkyParam, and raises this to 126.
int64_t __deprec_size = 125;
