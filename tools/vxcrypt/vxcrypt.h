// The start-up script encipherer: turns a script source into a C++ source that holds the script
// (with its terminating 0 byte) enciphered with the scrambled layer's keystream, as an
// EmbeddedStartupScript of the given name.
//   vxcrypt SCRIPT OUT.cpp SYMBOL
#pragma once

#include <cstdint>
#include <string>

// The keystream start for a script: derived from its text, so that it follows from the build.
uint32_t vxcryptKey(std::string const& text);

// The generated C++ source for the script text.
std::string vxcryptSource(std::string const& text, std::string const& symbol, std::string const& origin);

// Returns 0 on success, 1 on bad arguments or a failed file.
int vxcryptMain(int argc, char const* const* argv);
