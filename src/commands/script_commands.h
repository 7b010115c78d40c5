// The start-up registration of the whole script language: the command handlers with the
// interpreter's dispatch, the scene-description readers behind the content commands and the
// LightWave library's calls. Called once before the first instance is made or the first script
// runs, by the program, the host library and every test or tool that runs scripts. The 2.x
// dialect sits above these commands and registers itself (registerDialect2) after this.
#pragma once

struct ScriptCommandEntry;

void registerScriptCommands();
// The command table registerScriptCommands hands to the dispatch: its rows and their count.
int scriptCommandRows(const ScriptCommandEntry** rows);
