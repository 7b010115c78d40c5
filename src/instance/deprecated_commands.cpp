// Retired command words, skipped with a warning naming the statement that replaces each.
#include "instance/deprecated_commands.h"

#include "platform/text_stream.h"
#include "script/keyword_tables.h"

int deprecatedCommandCount() {
    // Counted once, on the first call, up to the null entry that ends the table; without that
    // entry the loop would run past its end.
    static const int count = [] {
        int n = 0;
        while (__w_deprec_cmds[n])
            ++n;
        return n;
    }();
    return count;
}

const char* deprecatedCommandWord(int id) {
    if (id < 1 || id > deprecatedCommandCount()) return nullptr;
    return __w_deprec_cmds[id - 1];
}

const char* deprecatedCommandReplacement(int id) {
    // The replacement table has its own bound, so an id can name a valid word and still have no
    // hint.
    if (id < 1 || id >= __deprec_size || id > deprecatedCommandCount()) return nullptr;
    return __deprec_replacement[id - 1];
}

void printDeprecatedCommand(PGTextStream& out, int id) {
    const char* word = deprecatedCommandWord(id);
    if (!word) return;
    out << "**! Deprecated command '" << word << "' ignored." << pgtsEndLine;
    // A null hint leaves the warning at its first line.
    if (const char* replacement = deprecatedCommandReplacement(id))
        out << "     Replace with : '" << replacement << "'" << pgtsEndLine;
}
