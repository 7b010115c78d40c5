// The line reader of text protocols over TCP: reads a line one byte at a time and declines every
// telnet option the peer offers or asks for, so that a peer speaking telnet is served too.
#pragma once

#include <cstdint>

class c_socket_posix;

// What a line reader remembers between lines.
struct TelnetReactor {
    // The byte that ended the last line (0 at the start).
    char lastLineEnd = 0;
};

class TelnetService {
public:
    enum : uint8_t { IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251 };
    // More telnet commands than this within one line end the read as a failure: a peer that
    // negotiates without end must not hold the reader.
    static constexpr int maxCommandsPerLine = 256;

    // Reads up to a CR or LF (not stored) into buffer, which has room for limit bytes and a NUL.
    // IAC IAC gives the byte 255; IAC DO x is answered IAC WONT x and IAC WILL x is answered
    // IAC DONT x; the byte right after a command is stored as it is. Returns the last byte read
    // as a signed char: the line end, the byte read and dropped at the limit, or 0 when nothing
    // was read (or the negotiation never ended).
    static int readLineRaw(char* buffer, c_socket_posix& socket, TelnetReactor& reactor, unsigned long limit);
    // As readLineRaw, but an empty line whose end differs from the last line's end is taken as
    // the second half of a CR LF or LF CR pair and the line is read again. The line end is
    // remembered in the reactor and returned; 0 when no line could be read.
    static int readLine(char* buffer, c_socket_posix& socket, TelnetReactor& reactor, unsigned long limit);
};
