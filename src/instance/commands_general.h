// Handlers of the general commands of groups 2 to 4 that need only the script language and the
// instance: conditional blocks, loops, script strings and files, symbol deletion, references,
// clearing, the parse mode, the about text, the reset, the thread count, the pause and string
// declarations. The commands of these groups that build scene content come with their subsystems.
//
// Each function answers the statement result of the command (see VornScriptParser), or 0 for a
// command number it does not handle, so that the group can fall back to its other handlers.
#pragma once

class VornScriptParser;

int parseGeneralCommand2(VornScriptParser& p, int id); // numbers 32 to 63
int parseGeneralCommand3(VornScriptParser& p, int id); // numbers 64 to 95
int parseGeneralCommand4(VornScriptParser& p, int id); // numbers 96 to 127

// Script texts run inside others by `include` and `parse` nest at most this deep on one thread
// (both count on one depth); the statement that would go deeper fails instead of exhausting the
// stack.
constexpr int maxIncludeDepth = 32;
constexpr int maxParseDepth = 64;

// The nesting depth of included files and parsed strings on the calling thread: every included
// file runs in an interpreter of its own, so the count cannot live in one interpreter.
int& scriptNestingDepth();
