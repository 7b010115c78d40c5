// Retired command words: a statement that fails both as a command and as an expression is looked
// up among the words of earlier language versions; a known word is skipped with a warning naming
// the statement that replaces it.
#pragma once

class PGTextStream;

// Number of words in the retired-word table.
int deprecatedCommandCount();
// The retired word with the 1-based id, or null outside the table.
const char* deprecatedCommandWord(int id);
// The replacement hint of the id, or null when the word has none.
const char* deprecatedCommandReplacement(int id);
// Prints the warning for the id: "**! Deprecated command '<word>' ignored." and, for words with a
// replacement, "     Replace with : '<replacement>'". Ids outside the table print nothing.
void printDeprecatedCommand(PGTextStream& out, int id);
