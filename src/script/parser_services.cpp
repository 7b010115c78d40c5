#include "script/parser_services.h"

ParserServices& parserServices() {
    static ParserServices services;
    return services;
}
