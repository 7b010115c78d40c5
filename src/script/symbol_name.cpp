// Copying a script symbol's name into its fixed buffer.
#include "script/symbol_name.h"

void SymbolName::copyName(const char* text) {
    size_t i = 0;
    if (text)
        for (; i < kMaxLength && text[i]; i++)
            name[i] = text[i];
    name[i] = 0;
    name[kMaxLength] = 0;
}
