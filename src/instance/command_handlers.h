// The command table behind the interpreter's dispatch. The commands build on the instance, so their
// library sits above the interpreter and registers the table at start-up (registerScriptCommands):
// one row per command, its keyword, its number in the main command table and its handler. The
// interpreter keeps the command numbers and the groups and runs the handler of a statement's
// command number. Until the table is registered every command statement fails with an error that
// says so.
#pragma once

class VornScriptParser;

// A command's handler: the statement result, or 0 when the command cannot run in this build (its
// scene-description readers are not registered); the dispatch then answers that it is not
// available. The id is the command's number, for handlers that serve several commands.
using ScriptCommandHandler = int (*)(VornScriptParser& p, int id);

struct ScriptCommandEntry {
    const char* word; // the keyword, as the main command table spells it
    int id;           // its number in the main command table (1-based)
    ScriptCommandHandler handler;
};

// Registers the table (count rows, kept by the caller); null clears it.
void setScriptCommandTable(const ScriptCommandEntry* rows, int count);
// Whether a table is registered.
bool scriptCommandsRegistered();
// The handler registered for a command number; null for a number without a row.
ScriptCommandHandler scriptCommandHandler(int id);
