// The keyword tables of the 2.x dialect.
#include "dialect2/dialect2_keywords.h"

// clang-format off
const char* _w_commands[] = {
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

namespace w2 {

// The id of a word is its position plus one, so "picture" is 1, "lens1" is 3 and "stereo" is 8.
// The digit inside a word is only spelling and has no bearing on the id. A new word goes just
// before the null, because an earlier place would shift the ids behind it.
const char* const s_cams[] = {"picture", "envmap", "lens1", "lens2", "mesh", "lightmap", "parallel", "stereo", nullptr};
// Ids belong to one table alone: "physky" is 9 here, 22 in s_lights and 224 among the commands,
// and "bitmap" is 3 here but 20 as a command. A number taken from one table therefore must not be
// compared with the ids of another.
const char* const s_backs[] = {"color",  "sky",    "bitmap",    "bitmap2",           "spheremap", "lightmap", "sky2",
                               "tone_map", "physky", "physkyenv", "tonemapper_filter", "physky2",   nullptr};
// Ids run from 1 for "rect" to 4 for "uv", which leaves 0 free of meaning. The index is the id
// less one, so id 4 reads s_mappings[3], while s_mappings[4] is the closing null and holds no
// word.
const char* const s_mappings[] = {"rect", "sphere", "tube", "uv", nullptr};
// "lwo" is 1 and "lwo2" is 2, and "mesh" is 5 and "meshgroup" is 6. One word of each pair begins
// the other, so a comparison has to run to the end of both words or the shorter one would also
// match the longer.
const char* const s_obsts[] = {"lwo", "lwo2", "function", "3ds", "mesh", "meshgroup", "clone", "node", nullptr};
// The words with an added "a" are entries of their own, not a flag on the plain word. The distance
// within a pair varies: "png" 2 and "pnga" 5, "tif" 8 and "tifa" 9, "bmp" 1 and "bmpa" 10. The id
// of one therefore cannot be computed from the id of the other.
const char* const s_outforms[] = {"bmp", "png", "tga", "hdr", "pnga", "tgaa", "jpg", "tif", "tifa", "bmpa", nullptr};
// The empty entry holds id 19, so "adaptive" stays 20 and "physky" stays 22, the values that
// W2LightKind gives them. Dropping it would move them to 19 and 21. The same ids serve twice in
// the light reader: once for the kind of light and, after a sky object, for the form of light made
// from it, which is "parallel" 9, "point" 1 or "adaptive" 20.
const char* const s_lights[] = {"point",      "sharpspot",    "softspot", "projector1", "projector21", "projector21col",
                                "projector22", "ambient",     "parallel", "pointball",  "pointwall",   "smapoint",
                                "name",       "dirpoint",     "fadepoint", "fade",      "linear",      "fadedpoint",
                                "",           "adaptive",     "coneadaptive", "physky", "sphere",      nullptr};

} // namespace w2
