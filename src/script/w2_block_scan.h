// Where a block of the older 2.x dialect ends. Its text is not text of the current language: a
// statement that begins with "'" (or the word "rem") is a remark, so the current language's rules (a quote
// opens a text) cannot find the block's end. The statement cutter of script streams, the section matcher and
// the "w2" command all find it by these rules.
#pragma once

// Follows a 2.x block character by character from just after its "{": a statement that begins
// with "'" or whose word is "rem" is a remark, and one that begins with "#", "%" or "/" a comment,
// to the end of its line, so that quotes and braces in them count for nothing; elsewhere a quoted
// text runs to its closing quote or, unclosed, to the line end; braces nest.
class W2BlockScanner {
public:
    // Takes the next character; true when it is the "}" that closes the block.
    bool closedBy(char c);

private:
    int depth = 1;
    char quote = 0;
    bool remark = false;
    bool statementStart = true;
    int remWord = 0; // characters of "rem" the statement's word has matched so far
};

// The "}" that closes a 2.x block opened at the "{" given; null when the text ends first.
const char* w2BlockClose(const char* open);

// Whether the text from begin to end (exclusive), blanks at its end left out, ends with the word
// "w2": a "{" that follows then opens a 2.x block.
bool endsWithW2(const char* begin, const char* end);
