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
    if (lineEnd || c == ';') {
        statementStart = true;
        return false;
    }
    if (c == ' ' || c == '\t' || c == '\f') return false;
    const bool first = statementStart;
    statementStart = false;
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
