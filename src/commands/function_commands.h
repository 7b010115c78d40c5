// The commands that define user functions, classes, methods and class objects, and "return".
// They run in the interpreter's fifth command group (command numbers 128 to 159); the function
// machinery of the script language calls back into a nested interpreter to run a body.
#pragma once

class VornScriptParser;
class Parser;

// Runs the command of that number of the fifth group; 0 for a number that is not one of its own.
int parseFunctionCommand(VornScriptParser& parser, int id);

// The parser on whose stack a "return" value of the interpreter's running body is pushed; null
// outside function and method calls.
Parser* functionReturnHandler(const VornScriptParser& parser);
