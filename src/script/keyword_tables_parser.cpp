// Built-in function names and member names of the value types.

#include "script/keyword_tables.h"

// 10 numbers
char const* __parser_vector_methods[] = {"x",      // 1
                                         "y",      // 2
                                         "z",      // 3
                                         "t",      // 4
                                         "length", // 5
                                         "r",      // 6
                                         "g",      // 7
                                         "b",      // 8
                                         "a",      // 9
                                         "gray",   // 10
                                         nullptr};

// 10 numbers
char const* __parser_axes_methods[] = {"hpb",         // 1
                                       "scale",       // 2
                                       "x",           // 3
                                       "y",           // 4
                                       "z",           // 5
                                       "h",           // 6
                                       "p",           // 7
                                       "b",           // 8
                                       "transform",   // 9
                                       "untransform", // 10
                                       nullptr};

// 5 numbers
char const* __parser_coordsys_methods[] = {"axes",        // 1
                                           "center",      // 2
                                           "transform",   // 3
                                           "untransform", // 4
                                           "origin",      // 5
                                           nullptr};

// 1 numbers
char const* __parser_string_methods[] = {"parse", // 1
                                         nullptr};

// 1 numbers
char const* __parser_array_methods[] = {"size", // 1
                                        nullptr};

// 1 numbers
char const* __parser_bitmap_methods[] = {"size", // 1
                                         nullptr};

// 41 numbers
char const* __parser_functions[] = {"rand",          // 1
                                    "clock",         // 2
                                    "randString",    // 3
                                    "cos",           // 4
                                    "sqr",           // 5
                                    "sqrt",          // 6
                                    "tan",           // 7
                                    "ctg",           // 8
                                    "exp",           // 9
                                    "log",           // 10
                                    "abs",           // 11
                                    "atan",          // 12
                                    "asin",          // 13
                                    "acos",          // 14
                                    "floor",         // 15
                                    "ceil",          // 16
                                    "round",         // 17
                                    "sin",           // 18
                                    "hex",           // 19
                                    "length",        // 20
                                    "size",          // 21
                                    "normalize",     // 22
                                    "getEnv",        // 23
                                    "md5",           // 24
                                    "formatString",  // 25
                                    "dot",           // 26
                                    "cross",         // 27
                                    "axesLookAt",    // 28
                                    "replacestring", // 29
                                    "phySkySunDir",  // 30
                                    "min",           // 31
                                    "max",           // 32
                                    "axes",          // 33
                                    "axesXYZ",       // 34
                                    "axesRPY",       // 35
                                    "axesHPB",       // 36
                                    "angleRadians",  // 37
                                    "angleDegrees",  // 38
                                    "angleGradians", // 39
                                    "angleTurns",    // 40
                                    "coordSysEnu",   // 41
                                    nullptr};
