// Reading text-protocol lines from a TCP peer, refusing every telnet option it offers or asks for.
#include "cext/cext_telnet.h"

#include "cext/cext_socket.h"

namespace {

bool readByte(c_socket_posix& socket, uint8_t& b) {
    return socket.readBytes(&b, 1) == 1;
}

void answer(c_socket_posix& socket, uint8_t command, uint8_t option) {
    uint8_t const reply[3] = {TelnetService::IAC, command, option};
    socket.writeBytes(reply, 3);
}

} // namespace

int TelnetService::readLineRaw(char* buffer, c_socket_posix& socket, TelnetReactor&, unsigned long limit) {
    unsigned long length = 0;
    buffer[0] = 0;
    uint8_t c = 0;
    bool got = readByte(socket, c);
    if (!got) return 0;
    uint8_t last = c;
    int commands = 0;
    // Each pass stores at most one byte, so length never exceeds limit and the final NUL fits.
    // With limit 3 and "abcd", 'd' is read, dropped and returned.
    while (got && length < limit) {
        if (c == '\n' || c == '\r') break;
        if (c == IAC) {
            for (;;) {
                uint8_t command = 0;
                if (!(got = readByte(socket, command))) break;
                last = command;
                if (command == IAC) {
                    c = IAC;
                    buffer[length++] = static_cast<char>(c);
                    break;
                }
                // The count runs over the whole line, and the 257th command gives up. IAC IAC is
                // data and is not counted.
                if (++commands > maxCommandsPerLine) {
                    buffer[length] = 0;
                    return 0;
                }
                uint8_t option = 0;
                if (!(got = readByte(socket, option))) break;
                last = option;
                // DONT and WONT are consumed with their option but get no reply.
                if (command == DO)
                    answer(socket, WONT, option);
                else if (command == WILL)
                    answer(socket, DONT, option);
                if (!(got = readByte(socket, c))) break;
                last = c;
                // Another command follows directly; the inner loop handles it without storing
                // anything.
                if (c == IAC) continue;
                // The byte after a command is data, even a line end.
                buffer[length++] = static_cast<char>(c);
                break;
            }
        } else {
            buffer[length++] = static_cast<char>(c);
        }
        // The socket brought nothing inside a command, so it is not read again.
        if (!got) break;
        if ((got = readByte(socket, c))) last = c;
    }
    buffer[length] = 0;
    // last changes only when a byte arrives: "ab" followed by a closed connection returns 'b'. The
    // cast makes 255 come back as -1 on every platform.
    return static_cast<signed char>(last);
}

int TelnetService::readLine(char* buffer, c_socket_posix& socket, TelnetReactor& reactor,
                            unsigned long limit) {
    int end = readLineRaw(buffer, socket, reactor, limit);
    if (end == 0) return 0;
    // For "a\r\nb\n" the second call first sees an empty line ended by LF after a CR, and reads on
    // to "b". In "a\n\n" the ends are equal, so the empty line is returned.
    if (!buffer[0] && end != static_cast<signed char>(reactor.lastLineEnd)) {
        end = readLineRaw(buffer, socket, reactor, limit);
        if (end == 0) return 0;
    }
    reactor.lastLineEnd = static_cast<char>(end);
    return end;
}
