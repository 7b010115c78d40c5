// The general commands: those that need only the script language and the instance. They are
// grouped by topic; each topic answers the statement result of a command it handles (see
// VornScriptParser), or 0 for a command number that is not its own, so that a command group can
// ask the topics in turn and fall back to "not available". The commands that build scene content
// have topics of their own (scene_content_parsers.h).
#pragma once

#include "script/number_range.h"

class VornScriptParser;

// Comments, echo, the ends of a script, conditional blocks, loops and stop.
int parseControlFlowCommand(VornScriptParser& p, int id);
// Declarations of plain values and strings, references, deleting, clearing and describing symbols.
int parseDeclarationCommand(VornScriptParser& p, int id);
// Included files, parsed strings, the parse mode and the retired 3-d studio import.
int parseScriptFileCommand(VornScriptParser& p, int id);
// The about text, the instance reset, the thread count and pauses.
int parseInstanceCommand(VornScriptParser& p, int id);
// All of the above in turn: the first answer, or 0.
// fs, net, platform and showInfo.
int parseServiceCommand(VornScriptParser& p, int id);
// oct, group, groupLink, instanceAdd and instanceLinkAdd.
int parseGroupCommand(VornScriptParser& p, int id);
int parseGeneralCommand(VornScriptParser& p, int id);
// The `threads` command's work: a negative count fails the statement; otherwise the instance
// runs on that many threads (0: one per processor) and says how many.
void setScriptThreads(VornScriptParser& p, double count);

// Script texts run inside others by `include` and `parse` nest at most this deep on one thread
// (both count on one depth); the statement that would go deeper fails instead of exhausting the
// stack.
constexpr int maxIncludeDepth = 32;
constexpr int maxParseDepth = 64;

// The nesting depth of included files and parsed strings on the calling thread: every included
// file runs in an interpreter of its own, so the count cannot live in one interpreter.
int& scriptNestingDepth();
