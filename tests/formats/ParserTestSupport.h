#ifndef ZARVO_TESTS_FORMATS_PARSERTESTSUPPORT_H
#define ZARVO_TESTS_FORMATS_PARSERTESTSUPPORT_H

// Shared pieces of the tests of the query and rule readers: a display table
// (the standard prefixes and ex: for http://e/) and a printer that shows an
// expression as its call tree, with the internal operator names shortened
// ("internal$add" shows as add), so that a test sees the grouping the
// reader built rather than the infix form the printer chooses.

#include <string>

#include "logic/Logic.h"
#include "util/Prefixes.h"

inline Prefixes makeDisplayPrefixes() {
    Prefixes prefixes(Prefixes::StandardPrefixesTag{});
    (void)prefixes.declarePrefix("ex:", "http://e/");
    return prefixes;
}

inline std::string showTree(const _BuiltinExpression& expression, const Prefixes& prefixes) {
    if (expression.getType() != EXPRESSION_BUILTIN_FUNCTION_CALL)
        return expression.toString(prefixes);
    const _BuiltinFunctionCall& call = static_cast<const _BuiltinFunctionCall&>(expression);
    std::string name = call.getFunctionName();
    if (name.rfind("internal$", 0) == 0)
        name.erase(0, 9);
    std::string text = name + "(";
    for (size_t argumentIndex = 0; argumentIndex < call.getNumberOfArguments(); ++argumentIndex) {
        if (argumentIndex != 0)
            text += ", ";
        text += showTree(*call.getArgument(argumentIndex), prefixes);
    }
    return text + ")";
}

#endif // ZARVO_TESTS_FORMATS_PARSERTESTSUPPORT_H
