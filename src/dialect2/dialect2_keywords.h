// The keyword tables of the 2.x dialect. The command ids are positions in the table plus one and
// decide the dispatch, so the table keeps its order; "" keeps a retired id that never matches.
#pragma once

extern const char* _w_commands[];

// Command ids the interpreter names.
enum W2CommandId {
    w2Rem = 1,
    w2End = 4,
    w2Echo = 5,
    w2Eval = 7,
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
    w2TdsImport = 97,
    w2Material = 102,
    w2PhySky = 224,
    w2PhySkySunDir = 225,
    w2PhySkySolidAngle = 233,
    w2PhySkyParam = 293,
    w2PhySky2 = 297,
    w2MetaSurface = 258,
    w2CommandCount = 297
};

// The warn-once bits: one per command id, then the material blurring notice.
enum { w2BlurNoticeBit = 300, w2WarnBits = 301 };

namespace w2 {
// Sub-tables (null-terminated; a word's id is its position plus one).
extern const char* const s_cams[];
extern const char* const s_backs[];
extern const char* const s_mappings[];
extern const char* const s_obsts[];
extern const char* const s_outforms[];
extern const char* const s_lights[];
} // namespace w2
