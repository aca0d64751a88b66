#ifndef ZARVO_LOGIC_BUILTINEXPRESSIONPRINTER_H
#define ZARVO_LOGIC_BUILTINEXPRESSIONPRINTER_H

// Printing of builtin expressions, in the form that the SPARQL and Datalog
// expression readers take back as the same expression. Rules are saved as
// this text: written in store files, do not change.
//
// A function call prints its name through Prefixes::encodeIRI, then its
// arguments in parentheses separated by ", ". The operator names print in
// infix or prefix form with their symbols ("||" 100, "&&" 200, "!" 300, the
// six comparisons 400, "+" and "-" 500, "*" and "/" 600, unary "+" and "-"
// 900; everything else 1000), and an operand is put in parentheses when the
// text would otherwise read back differently:
//   - a left operand of lower precedence, and a comparison left of a comparison;
//   - a right operand of lower or equal precedence (a - (b - c), a / (b * c));
//   - the operand of a unary operator whenever it is itself an operator.
// An operator name with the wrong number of arguments prints as a function.
// A signed xsd:integer, which prints bare in atoms, prints quoted with its
// datatype inside expressions, where the sign would read as an operator.
//
// The builtin registry, which knows which names exist, may install a call
// printer of its own before main; all calls then print through it.
//
// Threading: the installed printer is set only during static initialisation
// and read afterwards; printing itself shares no state.

#include <cstddef>
#include <ostream>

class Prefixes;
class _BuiltinExpression;
class _BuiltinFunctionCall;

using BuiltinFunctionCallPrinter = void (*)(const _BuiltinFunctionCall& call, const Prefixes& prefixes, std::ostream& output);

// Requires: called before main, or before any expression is printed.
void setBuiltinFunctionCallPrinter(BuiltinFunctionCallPrinter printer) noexcept;

// Writes a term as its toString (a signed integer quoted, as above), EXISTS
// and NOT EXISTS with their formula, and a call through the installed
// printer or printBuiltinFunctionCall. BIND and FILTER print their
// expressions with it.
void printBuiltinExpression(const _BuiltinExpression& expression, const Prefixes& prefixes, std::ostream& output);

// The printing precedence of an operator call; 1000 for every other expression.
size_t getBuiltinExpressionPrecedence(const _BuiltinExpression& expression) noexcept;

// The printed form of a call as described above, its arguments printed with
// printBuiltinExpression.
void printBuiltinFunctionCall(const _BuiltinFunctionCall& call, const Prefixes& prefixes, std::ostream& output);

#endif // ZARVO_LOGIC_BUILTINEXPRESSIONPRINTER_H
