// A read stream over an FTP download (binary type, passive mode), seekable by reading forwards
// and by starting the transfer again. The control connection stays logged in across restarts.
#pragma once

#include <cstdint>

#include "cext/cext_pipe.h"
#include "cext/cext_socket.h"
#include "core/t_string.h"

// Address texts of the FTP commands PORT and PASV: "a,b,c,d,high,low".
class FtpService {
public:
    static t_string ipPortString(c_socket_info const& info);
    // Reads the form at the cursor and leaves the cursor after the last number. 0 at the first
    // address number above 255 or missing ","; the record may then be partly filled.
    static int ipPortParse(char const** cursor, c_socket_info& info);
};

class cext_ftp : public cext_rewindable {
public:
    struct FtpAnswer {
        t_string text;
        int code = -1;
    };

    enum { lineLimit = 2048 };
    // One reply may not run over more lines than this: a server that continues a reply without
    // end fails the stream.
    static constexpr int maxAnswerLines = 1024;

    // Parses the URL, connects, logs in and starts the transfer; ok() tells whether it runs.
    explicit cext_ftp(char const* url);
    ~cext_ftp() override;

    uint64_t readBytes(void* p, unsigned long n) override;
    // An FTP stream only reads.
    uint64_t writeBytes(void const* p, unsigned long n) override;
    void rewind() override { rewind(0); }
    // Starts the transfer again at the position (asking the server to restart there when it can).
    void rewind(uint64_t position);

    // ftp://[user[:password]@]host[:port]/path; 0 when the URL is not of that form.
    int parseUrl(char const* url);
    // Reads one reply (the last line of a multi-line reply gives it); code -1 when none.
    int readAnswer(FtpAnswer& answer);

    void sendControlHeader();
    void parseControlHeader();
    void sendPortRequest();
    int parsePortRequest();
    void openTransportSocket();
    void sendFileRequest();
    void parseFileRequest();

    t_string host;
    t_string user;
    t_string password;
    t_string path;
    int32_t port = 21;
    cext_socket control;
    c_socket_posix controlSocket;
    c_socket_posix dataSocket;
    c_socket_posix listenSocket;
    c_socket_info dataAddress;
    char* lineBuffer = nullptr;
    bool loggedIn = false;
    bool restartSupported = false;
    bool passiveMode = false;

private:
    bool hasUser = false;
    bool hasPassword = false;
    bool restartSent = false;
    // Sends a command line; closes the stream when it cannot be sent.
    void sendCommand(char const* command, char const* argument);
    void sendCommand(char const* command, uint64_t argument);
    // The address and port of the server at the other end of the control connection.
    c_socket_info serverAddress;
};
