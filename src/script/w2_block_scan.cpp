// Where a block of the older 2.x dialect ends.
#include "script/w2_block_scan.h"

#include "script/parse_tools.h"

bool W2BlockScanner::closedBy(char c) {
    const bool lineEnd = c == '\n' || c == '\r';
    if (remark || quote) {
        if (lineEnd) {
            remark = false;
            quote = 0;
            statementStart = true;
        } else if (quote && c == quote) {
            quote = 0;
        }
        return false;
    }
    const bool blank = c == ' ' || c == '\t' || c == '\f';
    // A statement whose word is "rem" is a remark to its line end: the word ends at a blank, a ","
    // or a ";" (the rest of the line goes with it) or at the line end.
    if (remWord == 3) {
        remWord = 0;
        if (blank || c == ',' || c == ';') {
            remark = true;
            return false;
        }
    } else if (remWord > 0) {
        remWord = c == "rem"[remWord] ? remWord + 1 : 0;
    }
    if (lineEnd || c == ';') {
        statementStart = true;
        return false;
    }
    if (blank) return false;
    const bool first = statementStart;
    statementStart = false;
    if (first && c == 'r') remWord = 1;
    if (first && (c == '\'' || c == '#' || c == '%' || c == '/')) {
        remark = true;
    } else if (c == '"' || c == '\'') {
        quote = c;
    } else if (c == '{') {
        ++depth;
    } else if (c == '}') {
        return --depth == 0;
    }
    return false;
}

const char* w2BlockClose(const char* open) {
    W2BlockScanner scan;
    for (const char* p = open + 1; *p; ++p)
        if (scan.closedBy(*p)) return p;
    return nullptr;
}

bool endsWithW2(const char* begin, const char* end) {
    const char* p = end;
    while (p > begin && ParseToolBox::isBlank(p[-1]))
        --p;
    if (p - begin < 2 || p[-2] != 'w' || p[-1] != '2') return false;
    return p - begin == 2 || !ParseToolBox::isNameChar(p[-3]);
}
