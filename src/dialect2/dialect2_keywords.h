// The keyword tables of the 2.x dialect. The command ids are positions in the table plus one and
// decide the dispatch, so the table keeps its order; "" keeps a retired id that never matches.
// The tables are visible to the compiler so that every id given a name is checked against its
// word where the name is declared.
#pragma once

#include <cstddef>

namespace w2 {

// clang-format off
inline constexpr const char* const commandWords[] = {
    "rem", "render", "", "end", "echo", ";", "eval", "variable", "alias", "object", "light", "value",
    "color", "vector", "shape", "axes", "eyeaxes", "hpbaxes", "blend", "bitmap", "texture", "mapping",
    "surface", "bump", "background", "spot", "lightspot", "softlightspot", "camera", "antialias", "outputto",
    "energetic", "recurse", "scale", "onevent", "shadowmap", "environment", "lightdefine", "otree",
    "objectset", "maxraycolor", "statavg", "causticspm", "globalpm2", "outsidesize", "gradients2",
    "pixelorder", "pmcorner", "axesmult", "globalpm3", "var", "floatmap", "arecurse", "outputformat",
    "gradients3", "ambient", "squareplanar", "planar", "vecaxismult", "vecadd", "gradients4", "savegis",
    "loadgis", "remglobalpm", "savekd", "sssoct", "ssserr", "savesss", "prerender", "lwo2import", "add",
    "window", "postprocess", "raydiff", "pmsidethreshold", "gradreload", "gradsidethreshold", "lookataxes",
    "octree", "undersample", "lwsload", "singleframe", "resetgi", "animvorncam", "resetoct", "gradients",
    "square_lights", "limitdr", "showgisamples", "linadaptive", "lwcammode", "include", "mlt",
    "lwpassiveset2", "while", "finishwait", "3dsimport", "3dsload", "framesize", "octbuild", "addpath",
    "material", "lwdoftargetobject", "shadowlight", "overridesurface", "postviewtonemapper",
    "precachelimitdr", "autopassive", "autophotons", "showphstats", "tonemapper", "string", "strcat",
    "lumi_minsamples", "octstats", "showcornersamples", "cam_singleside", "surface_flags", "globalpm",
    "lwconnect", "renderinfo", "about", "lwconetoarea", "globallm", "precachedpm", "imagesampler",
    "edgedetector", "pixelfilter", "irradiancerays", "lensbitmap", "pixmap", "smoothprecachescale",
    "photons_singleside", "debug", "mipmap", "lightname", "renderinfosize", "formatstring", "sumrangefilter",
    "overridecolor", "logfile", "globalmultiplier", "lwtransoptions", "lmimportance", "lmanim", "test",
    "causticsmultiplier", "light_object", "threads", "previewsize", "irradiancepixels", "precachedblur",
    "timeprecached", "timegradients", "splitscreen", "usemultipass", "timewindow", "addobjectnode",
    "shapenode", "octshow", "gradients_neighbour", "finishclose", "subframe_recompute_flags",
    "lwo2bluroptions", "lwo2sideness", "lwo2airpolys", "multiline", "irradianceblurgamma", "irradianceblur",
    "showfgstats", "lwvolumetrics", "gradients_flags", "lwdirectloader", "dither", "failbitmap", "colormap",
    "needbuffers", "irrmissingblur", "stop", "lwbasenormalgrab", "causticsrrvalue", "savegimode",
    "vertexmap", "vertexdata", "bumpmap", "vrprerender", "ignorelwitemid", "ignorelwitemname", "alphamap",
    "resurface", "reblend", "remove_lights", "delete", "node_object", "getenv", "addpathlw",
    "addpathslashcut", "showpath", "skipcurrentdirpath", "instancetemplatelwitem", "instancetransformer",
    "inputtonemapper", "lwtonemaplights", "axisorthgonalize", "lwextrenderframes", "octexplorer", "copy",
    "edgetonemapper", "copyfloatmap", "copypixmap", "copymonomap", "bitmapprocess", "fileappend", "if",
    "showphotons", "previewtonemapper", "octcache", "forcelwframe", "md5string", "vecvecmult",
    "vecnormalize", "vecsub", "camaspect", "physky", "physkysundir", "default_diffuse_mode",
    "instanceoctreeweight", "undersampleprerender", "ztonemapper", "photonreceivedminhitratio",
    "globalpmblurmultiplier", "lwo2rayslimit", "physkysolidangle", "vecaxisdiv", "axesdiv", "axesinverse",
    "flyer", "tonemapdefine", "lwtmpdir", "mesh", "meshpoints", "meshpointnormals", "meshaddpoly", "meshtag",
    "meshpolynormals", "meshaddpolygroup", "importancegammamultiplier", "lwo2selfinstance",
    "accurateshadows", "pixelbuforder", "miscbuforder", "meshuvindexshift", "minbufparts",
    "lwblurdoubleside", "meshexpandpointuv", "meshexpandpolyuv", "metatexture", "metasurface",
    "meshpointuvmeta", "meshpolyuvmeta", "cachedbitmap", "cachedfloatmap", "bitmapcompress", "memstats",
    "ditheramplitude", "meshgroup", "edgedetectorglobals", "edgedetectorslot", "clear", "meshgroupadd",
    "lwtexturesystem", "animmode", "createbitmap", "createfloatmap", "setbitmappixel", "overridewire",
    "showbitmap", "outputtolw", "filesemtrydelete", "memmarkers", "randstring", "openurl", "replacestring",
    "commandlist", "lwo2unseenbyrays_affectsgi", "showbitmapalpha", "bitmaptrimalpha", "bitmaperodealpha",
    "showbitmapwithalpha", "mbvertexmap", "mbvertexdata", "replacelwlight", "physkyparam", "lmlightlimit",
    "meshaddpolynormal", "lightphotonmultiplier", "physky2", nullptr};
// clang-format on

constexpr bool sameWord(const char* a, const char* b) {
    // Only a is tested for its end. If b ends first, its zero differs from the character in a and
    // stops the loop as well, so neither pointer runs past its terminator. Both must point to real
    // strings, because a null pointer would be read here.
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    // The loop stops at the first difference or at the end of a, and the words are equal only if
    // both stand at their terminators. For "bitmap" and "bitmap2" it stops with zero against '2',
    // which gives false, so a mere prefix does not match.
    return *a == *b;
}

// True when word is entry id (from 1) of the null-terminated table.
template <std::size_t N> constexpr bool namesWord(const char* const (&table)[N], int id, const char* word) {
    // N counts the closing null, so the highest id that passes is N - 1, which reads the last word
    // at index N - 2. The test for at least 1 keeps id 0 from reading before the table, and the
    // strict upper bound keeps the null from reaching sameWord. Both tests must come before the
    // comparison, as && stops at the first failure.
    return id >= 1 && static_cast<std::size_t>(id) < N && sameWord(table[id - 1], word);
}

// Fixes the table to commandWords, whose 298 entries allow ids 1 to 297. Being constexpr, it can
// be used in the assertions below, so a wrong id stops the build and costs nothing at run time.
constexpr bool isCommand(int id, const char* word) {
    return namesWord(commandWords, id, word);
}

} // namespace w2

// Command ids the interpreter names.
enum W2CommandId {
    // Each value is written out because only some of the words have a name here. Leaving a value
    // to be counted on from the line before would go wrong at the first gap, such as the one
    // between 1 and 4.
    w2Rem = 1,
    w2End = 4,
    w2Echo = 5,
    w2Eval = 7,
    // "variable" and "var" are separate commands with ids 8 and 51, so handling one of them does
    // not cover the other.
    w2Variable = 8,
    w2Light = 11,
    w2Vector = 14,
    w2Axes = 16,
    w2EyeAxes = 17,
    w2HpbAxes = 18,
    w2Bitmap = 20,
    w2Mapping = 22,
    w2Background = 25,
    w2Camera = 29,
    w2OutputTo = 31,
    w2Recurse = 33,
    w2LightDefine = 38,
    w2ObjectSet = 40,
    w2CausticsPm = 43,
    w2OutsideSize = 45,
    // The gradients words do not stand together: they are 46, 55, 61 and 86, with the plain word
    // last. Test them one by one, since a range from the first to the last would take in unrelated
    // commands such as w2PmCorner at 48.
    w2Gradients2 = 46,
    w2PmCorner = 48,
    w2AxesMult = 49,
    w2Var = 51,
    w2FloatMap = 52,
    w2OutputFormat = 54,
    w2Gradients3 = 55,
    w2Ambient = 56,
    w2SquarePlanar = 57,
    w2Planar = 58,
    w2Gradients4 = 61,
    w2RemGlobalPm = 64,
    w2Prerender = 69,
    w2PostProcess = 73,
    w2GradReload = 76,
    w2GradSideThreshold = 77,
    w2UnderSample = 80,
    w2Gradients = 86,
    w2SquareLights = 87,
    w2LimitDr = 88,
    w2LinAdaptive = 90,
    w2Include = 92,
    // The word is "3dsimport", and a C++ identifier cannot begin with a digit, so the name differs
    // from the word here. The assertion below ties the two together.
    w2TdsImport = 97,
    w2Material = 102,
    // The ids of this group are scattered too: 224 and 225 are neighbours, but the others are 233,
    // 293 and 297.
    w2PhySky = 224,
    w2PhySkySunDir = 225,
    w2PhySkySolidAngle = 233,
    w2PhySkyParam = 293,
    w2PhySky2 = 297,
    // Listed after a larger id, which does no harm because the value is explicit and the order of
    // enumerators plays no part.
    w2MetaSurface = 258,
    // Equal to w2PhySky2 because that is the last word and ids start at 1. A word appended to the
    // table raises this count but leaves w2PhySky2 at 297. The two names cannot both be case
    // labels in one switch, as their values are the same.
    w2CommandCount = 297
};
// These checks catch a shift: a word inserted near the front moves each later id and fails the
// assertions for the named ones. Two unnamed words that change places, such as "copy" and
// "copyfloatmap", pass unnoticed, so a new named id needs its own assertion.
static_assert(w2::isCommand(w2Rem, "rem"), "w2Rem");
static_assert(w2::isCommand(w2End, "end"), "w2End");
static_assert(w2::isCommand(w2Echo, "echo"), "w2Echo");
static_assert(w2::isCommand(w2Eval, "eval"), "w2Eval");
static_assert(w2::isCommand(w2Variable, "variable"), "w2Variable");
static_assert(w2::isCommand(w2Light, "light"), "w2Light");
static_assert(w2::isCommand(w2Vector, "vector"), "w2Vector");
static_assert(w2::isCommand(w2Axes, "axes"), "w2Axes");
static_assert(w2::isCommand(w2EyeAxes, "eyeaxes"), "w2EyeAxes");
static_assert(w2::isCommand(w2HpbAxes, "hpbaxes"), "w2HpbAxes");
static_assert(w2::isCommand(w2Bitmap, "bitmap"), "w2Bitmap");
static_assert(w2::isCommand(w2Mapping, "mapping"), "w2Mapping");
static_assert(w2::isCommand(w2Background, "background"), "w2Background");
static_assert(w2::isCommand(w2Camera, "camera"), "w2Camera");
static_assert(w2::isCommand(w2OutputTo, "outputto"), "w2OutputTo");
static_assert(w2::isCommand(w2Recurse, "recurse"), "w2Recurse");
static_assert(w2::isCommand(w2LightDefine, "lightdefine"), "w2LightDefine");
static_assert(w2::isCommand(w2ObjectSet, "objectset"), "w2ObjectSet");
static_assert(w2::isCommand(w2CausticsPm, "causticspm"), "w2CausticsPm");
static_assert(w2::isCommand(w2OutsideSize, "outsidesize"), "w2OutsideSize");
static_assert(w2::isCommand(w2Gradients2, "gradients2"), "w2Gradients2");
static_assert(w2::isCommand(w2PmCorner, "pmcorner"), "w2PmCorner");
static_assert(w2::isCommand(w2AxesMult, "axesmult"), "w2AxesMult");
static_assert(w2::isCommand(w2Var, "var"), "w2Var");
static_assert(w2::isCommand(w2FloatMap, "floatmap"), "w2FloatMap");
static_assert(w2::isCommand(w2OutputFormat, "outputformat"), "w2OutputFormat");
static_assert(w2::isCommand(w2Gradients3, "gradients3"), "w2Gradients3");
static_assert(w2::isCommand(w2Ambient, "ambient"), "w2Ambient");
static_assert(w2::isCommand(w2SquarePlanar, "squareplanar"), "w2SquarePlanar");
static_assert(w2::isCommand(w2Planar, "planar"), "w2Planar");
static_assert(w2::isCommand(w2Gradients4, "gradients4"), "w2Gradients4");
static_assert(w2::isCommand(w2RemGlobalPm, "remglobalpm"), "w2RemGlobalPm");
static_assert(w2::isCommand(w2Prerender, "prerender"), "w2Prerender");
static_assert(w2::isCommand(w2PostProcess, "postprocess"), "w2PostProcess");
static_assert(w2::isCommand(w2GradReload, "gradreload"), "w2GradReload");
static_assert(w2::isCommand(w2GradSideThreshold, "gradsidethreshold"), "w2GradSideThreshold");
static_assert(w2::isCommand(w2UnderSample, "undersample"), "w2UnderSample");
static_assert(w2::isCommand(w2Gradients, "gradients"), "w2Gradients");
static_assert(w2::isCommand(w2SquareLights, "square_lights"), "w2SquareLights");
static_assert(w2::isCommand(w2LimitDr, "limitdr"), "w2LimitDr");
static_assert(w2::isCommand(w2LinAdaptive, "linadaptive"), "w2LinAdaptive");
static_assert(w2::isCommand(w2Include, "include"), "w2Include");
static_assert(w2::isCommand(w2TdsImport, "3dsimport"), "w2TdsImport");
static_assert(w2::isCommand(w2Material, "material"), "w2Material");
static_assert(w2::isCommand(w2PhySky, "physky"), "w2PhySky");
static_assert(w2::isCommand(w2PhySkySunDir, "physkysundir"), "w2PhySkySunDir");
static_assert(w2::isCommand(w2PhySkySolidAngle, "physkysolidangle"), "w2PhySkySolidAngle");
static_assert(w2::isCommand(w2PhySkyParam, "physkyparam"), "w2PhySkyParam");
static_assert(w2::isCommand(w2PhySky2, "physky2"), "w2PhySky2");
static_assert(w2::isCommand(w2MetaSurface, "metasurface"), "w2MetaSurface");
// The array must have 298 entries, 297 words and the null at index 297. This also catches a lost
// comma, because C++ joins neighbouring string literals into one and the table would come out an
// entry short.
static_assert(sizeof(w2::commandWords) / sizeof(w2::commandWords[0]) == w2CommandCount + 1 &&
                  w2::commandWords[w2CommandCount] == nullptr,
              "w2CommandCount is the number of command words");

// The warn-once bits: one per command id, then the material blurring notice.
enum { w2BlurNoticeBit = 300, w2WarnBits = 301 };

namespace w2 {
// Sub-tables (null-terminated; a word's id is its position plus one).
inline constexpr const char* const s_cams[] = {"picture",  "envmap",   "lens1",  "lens2", "mesh",
                                               "lightmap", "parallel", "stereo", nullptr};
// Being inline, the table is one object shared by the units that include this header. The ids run
// from "color" at 1 to "physky2" at 12.
inline constexpr const char* const s_backs[] = {
    "color",    "sky",    "bitmap",    "bitmap2",           "spheremap", "lightmap", "sky2",
    "tone_map", "physky", "physkyenv", "tonemapper_filter", "physky2",   nullptr};
// Four words and the null make N equal to 5 in namesWord, so ids 1 to 4 are accepted and 5 is
// refused.
inline constexpr const char* const s_mappings[] = {"rect", "sphere", "tube", "uv", nullptr};
// "mesh" happens to be 5 both here and in s_cams. Equal numbers in two tables say nothing about
// each other, so keep track of which table an id came from.
inline constexpr const char* const s_obsts[] = {"lwo",       "lwo2",  "function", "3ds",  "mesh",
                                                "meshgroup", "clone", "node",     nullptr};
// Append new words after "bmpa", even when they belong beside an earlier one, so that ids 1 to 10
// keep their words.
inline constexpr const char* const s_outforms[] = {"bmp", "png", "tga",  "hdr",  "pnga", "tgaa",
                                                   "jpg", "tif", "tifa", "bmpa", nullptr};
// W2LightKind in the light reader repeats some of these positions and checks them with namesWord,
// for example "softspot" at 3 and "fadepoint" at 15. A kind that gets a case there needs its
// enumerator and its assertion as well.
inline constexpr const char* const s_lights[] = {
    "point",          "sharpspot",   "softspot",   "projector1", "projector21",
    "projector21col", "projector22", "ambient",    "parallel",   "pointball",
    "pointwall",      "smapoint",    "name",       "dirpoint",   "fadepoint",
    "fade",           "linear",      "fadedpoint", "",           "adaptive",
    "coneadaptive",   "physky",      "sphere",     nullptr};

} // namespace w2
