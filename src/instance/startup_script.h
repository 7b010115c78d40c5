// The built-in start-up script: held enciphered in the executable (generated at build time from
// the script source with the scrambled layer's keystream) and deciphered only when it runs.
#pragma once

#include <cstdint>
#include <vector>

struct EmbeddedStartupScript {
    const unsigned char* data; // enciphered bytes
    unsigned long length;      // number of enciphered bytes
    uint32_t key;              // where the keystream starts
};

// The program's script, set once by the program before start-up; null (no script) by default.
void setEmbeddedStartupScript(const EmbeddedStartupScript* script);
const EmbeddedStartupScript* embeddedStartupScript();

// Deciphers the script into text: a buffer one byte longer than the block whose last byte is
// always 0, so the text ends within it whatever the block holds. False without a script.
bool decipherStartupScript(const EmbeddedStartupScript* script, std::vector<char>& text);
