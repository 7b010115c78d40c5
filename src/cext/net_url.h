// Small checks shared by the network streams' URL readers.
#pragma once

#include <cstdint>

#include "core/t_string.h"

// False when the URL holds a control character, a blank or DEL: such bytes would end or split
// the protocol's command and request lines, so a name carrying them is refused outright.
bool netUrlIsClean(char const* url);
// Splits "name" or "name:port" into the name to connect to and the port (left as it is when
// the text names none). 0 when the name is empty or the port is not a number in 1..65535.
int netSplitHostPort(char const* text, t_string& name, int32_t& port);
// A length a server states, believed only when the text starts with a plain decimal number that
// fits a positive 32-bit integer; anything else leaves the length to be found by reading.
bool netParseLength(char const* text, uint64_t& length);
