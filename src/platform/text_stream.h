// Text streams: the one text output type of the system. Every subsystem writes
// its progress lines, messages and help text with <<, ends lines with the
// control code 1, polls interrupted() and reads console lines with getLine.
//
// PGTextStream itself is the null stream (it discards everything);
// PGTextStreamBuffer collects a line and shows it on a line end, a control code
// or a full buffer, so that a progress line can be shown and then replaced in
// place by a newer version of itself; PGStdioStream shows it on standard output.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "platform/pg_object.h"

class PTBase;
class pgString;
class autopointer;

// Control codes of a text stream.
enum PGTextStreamSpecial : int {
    // Show the pending text as the current, unfinished line; the next text
    // starts a new version of the same line (a carriage return).
    pgtsFlush = 0,
    // End of line: show the pending text and finish the line.
    pgtsEndLine = 1,
    // Break the line after what is shown, keeping the pending text.
    pgtsBreakLine = 2
};

class PGTextStream : public PGObject {
public:
    // Interrupt codes: 1 is reported once, 2 (input closed) for good.
    enum si_code : unsigned char { si_none = 0, si_user = 1, si_closed = 2 };

    explicit PGTextStream(PTBase* owner = nullptr) : owner_(owner) {}

    PTBase* owner() const { return owner_; }

    virtual bool supportsUnicode() const;
    virtual bool interrupted();
    // Reads a line of input after showing the prompt; false when there is none.
    virtual bool getLine(pgString& line, const char* prompt);
    // Blocks until interrupted() reports an interrupt.
    virtual void waitInterrupted();
    // Puts a byte stream over this text stream into the pointer (releasing
    // what it held): lines typed are read, lines written are shown.
    virtual void getStream(autopointer& stream, char input);
    // Closes and releases the pointer's stream.
    virtual void freeStream(autopointer& stream);
    virtual void init();
    virtual void concat(const char* text);
    virtual void concatSpecial(PGTextStreamSpecial code);
    // Byte length of the character at the text (0 for a broken or overlong one).
    virtual int wCharLengthAt(const char* text);
    // Number of characters of the text, -1 for invalid UTF-8.
    virtual int wStringLength(const char* text);
    virtual void interrupt(si_code code);

    virtual PGTextStream& operator<<(const char* text);
    // Upper-case hexadecimal, no prefix, no leading zeros.
    virtual PGTextStream& operator<<(const void* pointer);
    virtual void outChar(char c);
    // Exactly 3 decimals; "NaN" for not-a-number and values beyond the float range.
    virtual PGTextStream& operator<<(float value);
    // At most 5 decimals, trailing zeros dropped; "NaN" as for float.
    virtual PGTextStream& operator<<(double value);
    virtual PGTextStream& operator<<(int value);
    virtual PGTextStream& operator<<(unsigned long value);
    virtual PGTextStream& operator<<(PGTextStreamSpecial code);
    virtual PGTextStream& operator<<(short value);
    // Converted to 32 bits first (values beyond the int range wrap).
    virtual PGTextStream& operator<<(long value);
    // "zero", "<1 KB", or the size in KB, MB or GB with 3 decimals.
    virtual void printMemDetail(unsigned long bytes);
    virtual void printMem(unsigned long bytes);
    virtual void printHunkId(long id);

    PGTextStream& operator<<(unsigned int value) { return *this << static_cast<unsigned long>(value); }

    // Lines shown so far that begin with none of the system's markers ("*** ", "**! ", "!!! ",
    // "DBG ", "--- "), empty lines aside: text printed because a script asked for it (echo, help,
    // listings), not the program's own messages. Counted by the buffered streams.
    uint64_t plainLines() const { return plainLines_; }

protected:
    PTBase* owner_;
    uint64_t plainLines_ = 0;
};

// A stream that collects its line in a fixed buffer. Derived streams show the
// line through onFlush / onFlushSpaces and finish it with onNewLine. Control
// characters (but the tab; a line feed, or CR LF, ends the line) and bytes of
// no well-formed UTF-8 character reach the line as '?': every terminal, log
// file and host console shows text through one of these.
class PGTextStreamBuffer : public PGTextStream {
public:
    static constexpr int lineRoom = 8192;
    // Reasons given to onFlush.
    enum { flushReturn = 0, flushEndLine = 1, flushFull = 2 };

    explicit PGTextStreamBuffer(PTBase* owner = nullptr);

    bool interrupted() override;
    void interrupt(si_code code) override;
    void concat(const char* text) override;
    void concatSpecial(PGTextStreamSpecial code) override;

    // Shows the line as the current screen line. The default pads it with
    // spaces over the tail of the previously shown version, then calls
    // onFlushSpaces.
    virtual void onFlush(const char* line, int reason);
    // Finishes the screen line.
    virtual void onNewLine(const char* line);
    // Writes the padded line.
    virtual void onFlushSpaces(const char* line, int reason);

private:
    // Counts the current line in plainLines when its start, seen for the first time, is no marker.
    void noteLineHead();

protected:
    int32_t length_ = 0;
    int32_t shown_ = 0;
    // The start of the current line was looked at (for plainLines): a line shown in versions is
    // judged by its first.
    bool headSeen_ = false;
    char line_[lineRoom + 1];
    // Written by signal handlers and the console on other threads.
    std::atomic<unsigned char> interruptCode_{si_none};

private:
    // Shows the line as a full piece when it has no room left for bytes more.
    void makeRoom(int bytes);
    // Appends one byte to the line, showing the line first when it is full.
    void put(char c);
    // The UTF-8 character collected so far (it may come in pieces): put once it is whole and no
    // control character, dropped for a '?' when it breaks off. A carriage return is held too: it
    // goes with a line end that follows, else shows as '?'.
    void putHeld();
    void dropHeld();
    unsigned char held_[4] = {};
    int heldLength_ = 0;
};

// The stream over standard input and output (or any pair of C files given).
class PGStdioStream : public PGTextStreamBuffer {
public:
    explicit PGStdioStream(PTBase* owner = nullptr, FILE* in = stdin, FILE* out = stdout);

    bool interrupted() override;
    bool getLine(pgString& line, const char* prompt) override;
    // The input file with input set, else the output file, as a byte stream
    // that never closes the file.
    void getStream(autopointer& stream, char input) override;
    void onFlushSpaces(const char* line, int reason) override;
    void onNewLine(const char* line) override;

    FILE* inputFile() const { return in_; }
    FILE* outputFile() const { return out_; }
    // True once a write found that the output's reader went away (a pipe closed by its reader):
    // nothing is written to it any more, and the program goes on without its console.
    bool outputClosed() const { return outputClosed_; }

protected:
    // Flushes what was written since errno was cleared; a write that failed for want of a reader
    // closes the output for good. Called under the owner's lock.
    void flushOutput();

private:
    FILE* in_;
    FILE* out_;
    bool outputClosed_ = false;
};
