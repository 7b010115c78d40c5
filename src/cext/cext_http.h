// A read stream over an HTTP/1.1 GET: fetches one file from its beginning and is seekable by
// reading forwards and by fetching again for a backward seek or an unknown length.
#pragma once

#include <cstdint>

#include "cext/cext_pipe.h"
#include "cext/cext_socket.h"
#include "core/t_string.h"

class cext_http : public cext_rewindable {
public:
    // The status line and the header lines together may not be longer than this: a server that
    // sends headers without end fails the open.
    static constexpr unsigned long maxHeaderBytes = 65536;

    // Connects and requests at once; ok() tells whether the body is ready to be read. The port
    // is the one the URL names ("host:port"), else 80; userAgent may be null.
    cext_http(char const* url, int port, char const* userAgent);
    ~cext_http() override;

    bool ok() override;
    // Ends the stream and lets go of the connection.
    void close() override;
    uint64_t readBytes(void* p, unsigned long n) override;
    uint64_t writeBytes(void const* p, unsigned long n) override;
    // Connects, sends the request (with a byte range when the position is not 0 and the server
    // accepts ranges) and reads the response headers.
    void rewind() override;

    // 1 when the URL gives a usable host (and port); the path is "/" when the URL has none.
    int parseUrl(char const* url);
    // Reads one header line into buffer (room for size characters and a NUL) and examines it;
    // 0 when no line could be read.
    int readHeader(char* buffer, unsigned long size);
    // Sends text and CR LF; 1 when all of it was sent.
    int writeHeader(char const* text);

    // As in the URL: "name" or "name:port"; sent in the Host line.
    t_string host;
    t_string path;
    t_string userAgent;
    cext_socket_internal connection;
    int32_t port = 80;
    int32_t status = 0;
    float version = 0;
    bool headersEnded = false;
    char lastHeaderLineEnd = 0;
    bool acceptRanges = false;

private:
    // The host without the port, for connecting; empty when the URL was refused.
    t_string connectHost;
    // Bytes of the current response's headers read so far.
    unsigned long headerBytes = 0;
    // The response declared a transfer coding other than identity (its body is not the file).
    bool encodedBody = false;
    bool readHeaderByte(char& c);
    // Takes the length the server states in a response of the given status, unless one is known.
    void takeLength(char const* number, int wantedStatus);
};
