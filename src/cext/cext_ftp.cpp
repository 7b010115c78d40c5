// The FTP read stream: login, passive-mode binary downloads, restarts and forward seeks.
#include "cext/cext_ftp.h"

#include "cext/cext_telnet.h"
#include "cext/net_url.h"
#include "core/number_text.h"
#include "core/s2n.h"

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool sameAddress(c_ip_adress const& a, c_ip_adress const& b) {
    for (int i = 0; i < 4; i++)
        if (a.bytes[i] != b.bytes[i]) return false;
    return true;
}

// The first character in [begin, end) equal to c, or end.
char const* find(char const* begin, char const* end, char c) {
    while (begin < end && *begin != c)
        ++begin;
    return begin;
}

} // namespace

t_string FtpService::ipPortString(c_socket_info const& info) {
    char text[40];
    text[0] = 0;
    int const numbers[6] = {info.address.bytes[0], info.address.bytes[1], info.address.bytes[2],
                            info.address.bytes[3], info.port / 256,       info.port % 256};
    for (int i = 0; i < 6; i++) {
        if (i) s2n_strcat(text, ",");
        s2n_numcat(numbers[i], text);
    }
    return t_string(text);
}

int FtpService::ipPortParse(char const** cursor, c_socket_info& info) {
    for (int i = 0; i < 4; i++) {
        // modulo_2_int moves the cursor past the digits, so the character found there must be the
        // comma.
        int v = modulo_2_int(*cursor, 10);
        if (v < 0 || v > 255 || **cursor != ',') return 0;
        info.address.bytes[i] = static_cast<uint8_t>(v);
        ++*cursor;
    }
    int high = modulo_2_int(*cursor, 10);
    if (**cursor != ',') return 0;
    ++*cursor;
    int low = modulo_2_int(*cursor, 10);
    info.port = low + high * 256;
    return 1;
}

cext_ftp::cext_ftp(char const* url) : control(&controlSocket) {
    position = 0;
    cachedLength = unknownLength;
    port = 21;
    control.lineSeparator = "\r\n";
    // Allocated before the URL is parsed, with one byte beyond lineLimit for the terminating zero.
    // A URL that fails to parse leaves the stream closed without connecting.
    lineBuffer = new char[lineLimit + 1];
    lineBuffer[0] = 0;
    if (!parseUrl(url)) {
        okFlag = 0;
        return;
    }
    rewind();
}

cext_ftp::~cext_ftp() {
    delete[] lineBuffer;
    listenSocket.close();
    dataSocket.close();
    controlSocket.close();
}

int cext_ftp::parseUrl(char const* url) {
    host = user = password = path = "";
    hasUser = hasPassword = false;
    port = 21;
    if (!url || !netUrlIsClean(url)) return 0;
    char const* p = url;
    if (s2n_strncmp(p, "ftp:", 4) == 0) p += 4;
    for (int i = 0; i < 2 && *p == '/'; i++)
        ++p;
    char const* end = p;
    while (*end && *end != '/')
        ++end;

    // find returns the end of its range when the character is absent, so "at < end" means found.
    // It also lets a user without a password run up to the '@'.
    char const* at = find(p, end, '@');
    char const* hostStart = p;
    if (at < end) {
        if (find(at + 1, end, '@') < end) return 0;
        char const* colon = find(p, at, ':');
        if (colon < at && find(colon + 1, at, ':') < at) return 0;
        user.cloneLimited(p, colon);
        hasUser = true;
        if (colon < at) {
            password.cloneLimited(colon + 1, at);
            hasPassword = true;
        }
        hostStart = at + 1;
    }
    char const* colon = find(hostStart, end, ':');
    // A second colon is refused, which also rules out IPv6 addresses written as numbers.
    if (colon < end && find(colon + 1, end, ':') < end) return 0;
    host.cloneLimited(hostStart, colon);
    if (colon < end) {
        // A port that is not a plain number in range is left as 0, which opens nothing.
        int32_t value = 0;
        char const* q = colon + 1;
        // The loop stops once the value passes 65535, so it never exceeds 655359 and cannot
        // overflow. For "65536" the last digit ends the loop, and the range test below turns the
        // port into 0.
        for (; q < end && isDigit(*q) && value <= 65535; ++q)
            value = value * 10 + (*q - '0');
        port = (q == end && q > colon + 1 && value <= 65535) ? value : 0;
    }
    // Without a path nothing can be fetched; it stays empty and the stream does not open.
    if (*end) path = end;
    return 1;
}

// Only sends. Every command has a reply that must be read later in the same order, or the
// following replies are taken for the wrong commands.
void cext_ftp::sendCommand(char const* command, char const* argument) {
    t_string line(command);
    if (argument) line += argument;
    control.writeText(line.c_str());
    control.writeTextLineSeparator();
    if (!control.ok()) okFlag = 0;
}

void cext_ftp::sendCommand(char const* command, uint64_t argument) {
    char number[32] = "";
    // The largest 64-bit value has 20 decimal digits, so it fits.
    unsigned room = 24;
    size_t_2_modulo(argument, number, room, 0, 10);
    sendCommand(command, number);
}

// Lines without a leading digit and continuation lines are skipped until the closing line. For
// "230-Welcome" followed by "230 Done" the code is 230 and the text "Done". A lost connection or
// too many lines closes the stream, whereas an error code from the server is left to the caller to
// judge.
int cext_ftp::readAnswer(FtpAnswer& answer) {
    answer.code = -1;
    answer.text = "";
    if (!ok()) return -1;
    TelnetReactor reactor;
    for (int lines = 0; lines < maxAnswerLines; lines++) {
        if (!TelnetService::readLine(lineBuffer, controlSocket, reactor, lineLimit)) break;
        char const* p = lineBuffer;
        if (!isDigit(*p)) continue;
        int code = modulo_2_int(p, 10);
        // "123-" continues a multi-line reply; its last line has the code and a blank.
        if (*p == '-') continue;
        if (*p == ' ') ++p;
        answer.code = code;
        answer.text = p;
        return code;
    }
    okFlag = 0;
    return -1;
}

// Connects and sends the login commands without waiting for replies; parseControlHeader collects
// them later in the same order.
void cext_ftp::sendControlHeader() {
    restartSupported = true;
    passiveMode = true;
    if (host.isEmpty() || port == 0 || path.isEmpty() || !controlSocket.openClient(host.c_str(), port)) {
        okFlag = 0;
        return;
    }
    // Kept for the data connection, which is checked against or opened to this address.
    controlSocket.getPeerInfo(serverAddress);
    // sendCommand takes a cleared flag on the text layer for a failed send, so the flag is set
    // once the socket is connected.
    control.okFlag = 1;
    if (hasUser) sendCommand("USER ", user.c_str());
    if (hasPassword) sendCommand("PASS ", password.c_str());
    sendCommand("TYPE I", nullptr);
}

void cext_ftp::parseControlHeader() {
    FtpAnswer answer;
    if (readAnswer(answer) != 220) {
        okFlag = 0;
        return;
    }
    // A 3xx reply is accepted here because 331 asks for the password. After PASS a 3xx reply means
    // that the server wants still more, so the login fails.
    if (hasUser && (readAnswer(answer) < 200 || answer.code >= 400)) {
        okFlag = 0;
        return;
    }
    if (hasPassword && (readAnswer(answer) < 200 || answer.code >= 300)) {
        okFlag = 0;
        return;
    }
    // The reply to TYPE has to be taken off the connection to keep the order; only its absence
    // fails the login.
    readAnswer(answer);
    loggedIn = ok();
}

void cext_ftp::sendPortRequest() {
    if (dataSocket.isOpen()) {
        // The end (or the abort) of the earlier transfer is answered on the control connection.
        dataSocket.close();
        FtpAnswer answer;
        readAnswer(answer);
    }
    if (passiveMode) {
        sendCommand("PASV", nullptr);
        return;
    }
    // Port 0 lets the system choose a free port, and that port is announced together with the
    // local address of the control connection.
    int listening = listenSocket.openServer(0, 4);
    if (!listening) {
        okFlag = 0;
        return;
    }
    c_socket_info local;
    controlSocket.getInfo(local);
    local.port = listening;
    sendCommand("PORT ", FtpService::ipPortString(local).c_str());
}

// In passive mode a refusal returns 0 but leaves the stream ok, so that rewind can ask once more.
// In active mode it closes the stream.
int cext_ftp::parsePortRequest() {
    FtpAnswer answer;
    readAnswer(answer);
    if (!passiveMode) {
        if (answer.code == 200) return 1;
        okFlag = 0;
        return 0;
    }
    if (answer.code != 227) return 0;
    char const* p = answer.text.c_str();
    // The reply's wording before the numbers varies, so parsing starts at the first digit:
    // "Entering Passive Mode (127,0,0,1,19,137)" gives port 5001.
    while (*p && !isDigit(*p))
        ++p;
    return *p ? FtpService::ipPortParse(&p, dataAddress) : 0;
}

void cext_ftp::openTransportSocket() {
    if (passiveMode) {
        // Only the port is taken from the server's answer: the data connection goes to the
        // server we are talking to, never to another address the answer might name.
        c_socket_info target = serverAddress;
        target.port = dataAddress.port;
        dataSocket.openClient(target.address.toString().c_str(), target.port);
    } else {
        c_socket_info peer;
        listenSocket.acceptServer(dataSocket, &peer);
        listenSocket.close();
        // Only the server may deliver the file.
        if (dataSocket.isOpen() && !sameAddress(peer.address, serverAddress.address)) dataSocket.close();
    }
    if (!dataSocket.isOpen()) okFlag = 0;
}

// restartSent tells parseFileRequest whether a REST reply comes before the one for RETR.
void cext_ftp::sendFileRequest() {
    restartSent = false;
    if (position != 0 && restartSupported) {
        sendCommand("REST ", position);
        restartSent = true;
    }
    sendCommand("RETR ", path.c_str());
}

void cext_ftp::parseFileRequest() {
    FtpAnswer answer;
    // When REST is refused, the RETR already sent delivers the file from its start, so the
    // position drops to 0 to match. A caller that asked for 1000 must look at the position
    // afterwards and skip forward itself.
    if (restartSent && readAnswer(answer) != 350) {
        restartSupported = false;
        position = 0;
    }
    // 150 opens the transfer; 125 says so over a data connection that is already open.
    int const code = readAnswer(answer);
    if (code != 150 && code != 125) okFlag = 0;
}

// Commands are sent ahead and their replies read in the same order: on a first run the greeting,
// USER, PASS, TYPE, SIZE, then PASV. On a restart sendPortRequest first reads the reply of the
// earlier transfer, which comes before the one for SIZE. loggedIn turns true only in
// parseControlHeader, so both login steps run or neither does.
void cext_ftp::rewind(uint64_t at) {
    okFlag = 1;
    position = at;
    if (!loggedIn) sendControlHeader();
    if (!ok()) return;
    // Decided once, because the SIZE reply must be read exactly when the command was sent. A reply
    // other than 213 leaves the length unknown, and the next restart asks again.
    bool const askSize = cachedLength == unknownLength;
    if (askSize) sendCommand("SIZE ", path.c_str());
    sendPortRequest();
    if (!ok()) return;
    if (!loggedIn) {
        parseControlHeader();
        if (!ok()) return;
    }
    if (askSize) {
        FtpAnswer answer;
        if (readAnswer(answer) == 213) {
            uint64_t length = 0;
            if (netParseLength(answer.text.c_str(), length)) cachedLength = length;
        }
    }
    if (!parsePortRequest()) {
        // Only a passive request refused on a working connection gets a second try.
        if (!ok() || !passiveMode) {
            okFlag = 0;
            return;
        }
        sendPortRequest();
        if (!ok() || !parsePortRequest()) {
            okFlag = 0;
            return;
        }
    }
    if (passiveMode) {
        openTransportSocket();
        if (!ok()) return;
        sendFileRequest();
        parseFileRequest();
    } else {
        // The server connects for the transfer only once it has the file request.
        sendFileRequest();
        parseFileRequest();
        if (ok()) openTransportSocket();
    }
}

uint64_t cext_ftp::readBytes(void* p, unsigned long n) {
    if (!okFlag) return 0;
    uint64_t got = dataSocket.readBytes(p, n);
    // The position counts delivered bytes only. A read that takes exactly the last bytes leaves
    // the stream ok; the next one gets 0 and closes it, until a rewind opens it again.
    position += got;
    // Fewer bytes than asked: the server closed the data connection at the end of the file.
    if (got < n) okFlag = 0;
    return got;
}

uint64_t cext_ftp::writeBytes(void const*, unsigned long) {
    return 0;
}
