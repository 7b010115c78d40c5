// Small readers shared by the sub-commands of the settings command: one value each, read in every
// mode, described for the command reference (the type hint, then the name, after the value), and
// handed back as the type the setting keeps. Storing is left to the caller, which stores only
// when the interpreter executes without error.
#pragma once

#include <cstddef>

#include "core/t_string.h"

#include "instance/vorn_script_parser.h"
#include "script/number_range.h"

namespace settings_args {

// "int" values; name may be null (the argument is then unnamed in the reference).
int readInt(VornScriptParser& p, const char* name);
// An "int" value that must lie in low..high once truncated: when executing, a value outside (or
// not a number) fails the statement with "<what> must be between <low> and <high>" and *ok
// becomes false; the value is then low.
int readIntIn(VornScriptParser& p, const char* name, int low, int high, const char* what, bool* ok);
// When executing and value (not truncated yet) lies outside low..high or is not a number: the
// statement fails with "<what> must be between <low> and <high>"; false then.
bool checkIntRange(VornScriptParser& p, double value, int low, int high, const char* what);
// An optional "int" value: read while the statement goes on (and, with a chain, only while every
// optional argument before it was given; the chain then records whether this one was), fallback
// otherwise. The reference shows the value read (or the fallback) as its default.
int readOptionalInt(VornScriptParser& p, const char* name, int fallback, bool* chain = nullptr);
// "bool" values: non-zero is true.
bool readBool(VornScriptParser& p, const char* name);
// Values without a type hint, kept in single precision; one that is not finite there fails the
// statement (checkFiniteSetting).
float readFloat(VornScriptParser& p, const char* name);
// The same read for a value whose own check follows (and names what the value must be).
float readFloatToCheck(VornScriptParser& p, const char* name);
// When executing: false, with the statement failed by "<name> value <v> is not a finite number"
// ("Value <v> ..." without a name), for a value that is not a finite single-precision number.
bool checkFiniteSetting(VornScriptParser& p, double value, const char* name);

// When executing: a pixel filter of the kind must have a size that gives its samples weight (a
// number above 0; lanczos takes any number as its lobe count); otherwise the statement fails and
// false is returned.
bool checkPixelFilterSize(VornScriptParser& p, int kind, float size);

// When executing: the sub-command of `sett` with that id needs a part of the renderer that this
// build does not have; the statement fails with "Command 'sett <word>' is not available in this
// build". The sub-command has read its arguments before, so argument errors come first.
void notAvailable(VornScriptParser& p, int id);

// The help text of a command or operation (recorded only while the reference is made).
void describeCommand(VornScriptParser& p, const char* text);
// After an argument was read: its type hint (may be null), its name and, in the reference, the
// text of its default (may be null).
void describeArgument(VornScriptParser& p, const char* hint, const char* name,
                      const char* fallback = nullptr);
// The message of a file that could not be written or read: "<what> '<file>'" and, when the
// system gave a reason (errno not 0), ": " and that reason.
t_string fileFailure(const char* what, const char* file, int systemError);
// Why an image file gave no bitmap: "not found" in any of the instance's search directories, or
// "not a readable image" when it is there.
const char* imageLoadFailure(VornScriptParser& p, const char* file);
// The message of an image file that gave no bitmap: "<what> '<file>': " and the reason above.
t_string imageLoadMessage(VornScriptParser& p, const char* what, const char* file);

// One entry of a flag list in a help text.
struct FlagLine {
    const char* name;
    unsigned value; // shown in hexadecimal
    const char* description;
};
// Only while the command reference is produced: records the help text made of the heading, one
// line per entry (the name padded with blanks to nameWidth, " | 0x", the value in hexadecimal
// padded to valueWidth, " - ", the description and a line break) and the tail (may be null).
void describeFlags(VornScriptParser& p, const char* heading, const FlagLine* lines, size_t count,
                   size_t nameWidth, size_t valueWidth, const char* tail);

} // namespace settings_args

// The `sett` command (its help text, then the sub-command), or 0 for another command number.
int parseSettingsCommand(VornScriptParser& p, int id);
