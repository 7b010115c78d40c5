// The HTTP/1.1 GET read stream: URL parsing, the request, reading the response header and body,
// and seeks by reading forwards or fetching again.
#include "cext/cext_http.h"

#include <cstring>
#include <strings.h>

#include "cext/net_url.h"
#include "core/number_text.h"
#include "core/s2n.h"

namespace {

// Header field names are matched without regard to letter case, as HTTP defines them.
bool hasField(char const* line, char const* name) {
    return ::strncasecmp(line, name, s2n_strlen(name)) == 0;
}

char const* skipBlanks(char const* p) {
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

} // namespace

cext_http::cext_http(char const* url, int p, char const* agent) : userAgent(agent ? agent : ""), port(p) {
    position = 0;
    cachedLength = unknownLength;
    parseUrl(url);
    acceptRanges = false;
    rewind();
}

cext_http::~cext_http() = default;

int cext_http::parseUrl(char const* url) {
    host = "";
    path = "/";
    connectHost = "";
    port = 80;
    if (!url || !netUrlIsClean(url)) return 0;
    char const* p = url;
    if (s2n_strncmp(p, "http:", 5) == 0) p += 5;
    for (int i = 0; i < 2 && *p == '/'; i++)
        ++p;
    char const* end = p;
    while (*end && *end != '/')
        ++end;
    host.cloneLimited(p, end);
    if (*end) path = end;
    return netSplitHostPort(host.c_str(), connectHost, port);
}

bool cext_http::ok() {
    return okFlag && connection.ok();
}

void cext_http::close() {
    okFlag = 0;
    connection.own.close();
}

int cext_http::writeHeader(char const* text) {
    t_string line(text);
    line += "\r\n";
    unsigned long n = line.length();
    return connection.writeBytes(line.c_str(), n) == n ? 1 : 0;
}

void cext_http::rewind() {
    okFlag = 1;
    connection.okFlag = 1;
    status = 0;
    headersEnded = false;
    lastHeaderLineEnd = 0;
    headerBytes = 0;
    encodedBody = false;
    if (connectHost.isEmpty() || !connection.own.openClient(connectHost.c_str(), port)) {
        close();
        return;
    }

    uint64_t const wanted = position;
    bool const ranged = wanted != 0 && acceptRanges;
    t_string line("GET ");
    line += path;
    line += " HTTP/1.1";
    bool sent = writeHeader(line.c_str());
    line = "Host: ";
    line += host;
    sent = sent && writeHeader(line.c_str());
    line = "User-Agent: ";
    line += userAgent.isEmpty() ? "DizaVo lib" : userAgent.c_str();
    sent = sent && writeHeader(line.c_str());
    if (ranged) {
        char number[32] = "";
        unsigned room = 24;
        size_t_2_modulo(wanted, number, room, 0, 10);
        line = "Range: bytes=";
        line += number;
        line += "-";
        sent = sent && writeHeader(line.c_str());
    }
    sent = sent && writeHeader("");
    if (!sent) {
        close();
        return;
    }

    char buffer[1024];
    if (!readHeader(buffer, 1023) || (status != 200 && status != 206)) {
        close();
        return;
    }
    while (!headersEnded) {
        if (!readHeader(buffer, 1023)) {
            close();
            return;
        }
    }
    char c = 0;
    // A body in a transfer coding (chunked, compressed) is not the file's bytes; refusing it
    // is better than handing framing bytes to the reader as data.
    if (encodedBody || !readHeaderByte(c) || c != '\n') {
        close();
        return;
    }
    if (ranged && status == 200) {
        // The server ignored the range and sends the file from its start.
        position = 0;
        this->skipBytesRaw(wanted);
        if (position != wanted) close();
    }
}

bool cext_http::readHeaderByte(char& c) {
    if (headerBytes >= maxHeaderBytes) return false;
    ++headerBytes;
    return connection.readBytes(&c, 1) == 1;
}

void cext_http::takeLength(char const* number, int wantedStatus) {
    if (status != wantedStatus || cachedLength != unknownLength) return;
    uint64_t length = 0;
    if (netParseLength(number, length)) cachedLength = length;
}

int cext_http::readHeader(char* buffer, unsigned long size) {
    char c = 0;
    if (!readHeaderByte(c)) return 0;
    if (c == '\r' || c == '\n') {
        if (c == lastHeaderLineEnd) {
            // A lone line end of the same kind: neither a header nor the end of the headers.
            buffer[0] = c;
            buffer[1] = 0;
            return 1;
        }
        // The second half of a CR LF or LF CR pair.
        if (!readHeaderByte(c)) return 0;
    }
    unsigned long length = 0;
    while (c != '\r' && c != '\n') {
        if (length < size) buffer[length++] = c;
        if (!readHeaderByte(c) || !connection.ok()) return 0;
    }
    buffer[length] = 0;
    lastHeaderLineEnd = c;
    if (length == 0) {
        headersEnded = true;
        return 1;
    }

    if (s2n_strncmp(buffer, "HTTP", 4) == 0) {
        char const* blank = std::strchr(buffer, ' ');
        char const* slash = std::strchr(buffer, '/');
        if (blank && slash) {
            char const* p = blank + 1;
            status = modulo_2_int(p, 10);
            p = slash + 1;
            version = static_cast<float>(udecimal_2_double(p));
        }
    } else if (hasField(buffer, "Accept-Ranges:")) {
        if (s2n_strstr(buffer, "bytes")) acceptRanges = true;
    } else if (hasField(buffer, "Content-Length:")) {
        takeLength(skipBlanks(buffer + 15), 200);
    } else if (hasField(buffer, "Content-Range:")) {
        if (char const* slash = std::strchr(buffer, '/')) takeLength(slash + 1, 206);
    } else if (hasField(buffer, "Transfer-Encoding:")) {
        char const* value = skipBlanks(buffer + 18);
        if (::strncasecmp(value, "identity", 8) != 0) encodedBody = true;
    }
    return 1;
}

uint64_t cext_http::readBytes(void* p, unsigned long n) {
    if (cachedLength != unknownLength) {
        uint64_t left = cachedLength > position ? cachedLength - position : 0;
        if (n > left) n = static_cast<unsigned long>(left);
        if (n == 0) {
            close();
            return 0;
        }
    }
    uint64_t got = connection.readBytes(p, n);
    position += got;
    // The server closed the connection (the end of a body of unknown length) or stopped
    // answering: either way nothing more comes.
    if (got < n) close();
    return got;
}

uint64_t cext_http::writeBytes(void const* p, unsigned long n) {
    uint64_t sent = connection.writeBytes(p, n);
    position += sent;
    return sent;
}
