/*
 * Writes builtin expressions as text that keeps its structure when read back.
 * printBuiltinExpression chooses by the kind of expression and sends function calls to an
 * installed printer or, without one, to printBuiltinFunctionCall. That function looks the call up
 * in a table of operators, writes it in prefix, infix or function notation, and returns to
 * printBuiltinExpression for each operand. Parentheses are decided by comparing the precedences of
 * a call and its operands.
 */
#include "logic/BuiltinExpressionPrinter.h"

#include <string_view>

#include "logic/BuiltinExpressions.h"
#include "logic/Terms.h"
#include "util/Prefixes.h"
#include "util/Vocabulary.h"

// One operator: the function name that stands for it, its symbol, the argument count it needs, and
// its precedence, where a higher number binds more tightly.
struct LogicOperatorPrintForm {
    const char* name;
    const char* symbol;
    size_t numberOfArguments;
    size_t precedence;
};

// Must stay above every precedence in the table, so that variables, constants and function-style
// calls are never put in parentheses as operands.
static constexpr size_t NON_OPERATOR_PRECEDENCE = 1000;

// Named because printBuiltinFunctionCall singles out comparisons by this value; no other kind of
// operator may share it.
static constexpr size_t COMPARISON_PRECEDENCE = 400;

// The search stops at the first entry with the name, so each name may appear once. The signs + and
// - each have two entries, told apart by name and not by argument count.
static constexpr LogicOperatorPrintForm OPERATOR_FORMS[] = {
    { "internal$logical-or", "||", 2, 100 },
    { "internal$logical-and", "&&", 2, 200 },
    { "internal$logical-not", "!", 1, 300 },
    { "internal$equal", "=", 2, COMPARISON_PRECEDENCE },
    { "internal$not-equal", "!=", 2, COMPARISON_PRECEDENCE },
    { "internal$less-than", "<", 2, COMPARISON_PRECEDENCE },
    { "internal$less-equal-than", "<=", 2, COMPARISON_PRECEDENCE },
    { "internal$greater-than", ">", 2, COMPARISON_PRECEDENCE },
    { "internal$greater-equal-than", ">=", 2, COMPARISON_PRECEDENCE },
    { "internal$add", "+", 2, 500 },
    { "internal$subtract", "-", 2, 500 },
    { "internal$multiply", "*", 2, 600 },
    { "internal$divide", "/", 2, 600 },
    { "internal$numeric-unary-plus", "+", 1, 900 },
    { "internal$numeric-unary-minus", "-", 1, 900 }
};

// The operator form of the call, or null when it prints as a function
// (another name, or an operator name with the wrong number of arguments).
static const LogicOperatorPrintForm* getOperatorForm(const _BuiltinFunctionCall& call) noexcept {
    for (const LogicOperatorPrintForm& form : OPERATOR_FORMS)
        if (call.getFunctionName() == form.name)
            return call.getNumberOfArguments() == form.numberOfArguments ? &form : nullptr;
    return nullptr;
}

// Null selects the default printer. This is a plain pointer without synchronisation, so it must
// not be set while another thread prints.
static BuiltinFunctionCallPrinter s_builtinFunctionCallPrinter = nullptr;

// Goes back through printBuiltinExpression, so calls nested in an operand reach the installed
// printer too.
static void printOperand(const _BuiltinExpression& operand, bool parenthesize, const Prefixes& prefixes, std::ostream& output) {
    if (parenthesize)
        output << '(';
    printBuiltinExpression(operand, prefixes, output);
    if (parenthesize)
        output << ')';
}

void setBuiltinFunctionCallPrinter(BuiltinFunctionCallPrinter printer) noexcept {
    s_builtinFunctionCallPrinter = printer;
}

// An installed printer may pass a call on to printBuiltinFunctionCall, but handing the same call
// back to this function would recurse without end.
void printBuiltinExpression(const _BuiltinExpression& expression, const Prefixes& prefixes, std::ostream& output) {
    switch (expression.getType()) {
    case EXPRESSION_BUILTIN_FUNCTION_CALL:
        {
            const _BuiltinFunctionCall& call = static_cast<const _BuiltinFunctionCall&>(expression);
            if (s_builtinFunctionCallPrinter != nullptr)
                s_builtinFunctionCallPrinter(call, prefixes, output);
            else
                printBuiltinFunctionCall(call, prefixes, output);
        }
        break;
    case EXPRESSION_EXISTENCE:
        {
            const _ExistenceExpression& existence = static_cast<const _ExistenceExpression&>(expression);
            if (!existence.isPositive())
                output << "NOT ";
            output << "EXISTS { " << existence.getFormula()->toString(prefixes) << " }";
        }
        break;
    case EXPRESSION_RESOURCE_BY_NAME:
        {
            // In an expression a leading sign is read as a prefix operator,
            // so a signed integer that prints bare elsewhere is quoted here.
            const ResourceText& resourceText = static_cast<const _ResourceByName&>(expression).getResourceText();
            const std::string& lexicalForm = resourceText.m_lexicalForm;
            // The integer -5 is written as a quoted literal with its datatype, while 5 takes the
            // usual form. The test for an empty form comes before the first character is looked
            // at.
            if (resourceText.m_resourceType == LITERAL && resourceText.m_datatypeIRI == XSD_INTEGER && !lexicalForm.empty() && (lexicalForm[0] == '-' || lexicalForm[0] == '+')) {
                std::string text;
                appendQuotedLiteralText(text, lexicalForm);
                output << text << "^^" << prefixes.encodeIRI(XSD_INTEGER);
            }
            else
                output << expression.toString(prefixes);
        }
        break;
    default:
        output << expression.toString(prefixes);
        break;
    }
}

// Uses the same lookup as the printing, so an operator name with the wrong number of arguments
// counts as a function call in both places.
size_t getBuiltinExpressionPrecedence(const _BuiltinExpression& expression) noexcept {
    if (expression.getType() == EXPRESSION_BUILTIN_FUNCTION_CALL) {
        const LogicOperatorPrintForm* const form = getOperatorForm(static_cast<const _BuiltinFunctionCall&>(expression));
        if (form != nullptr)
            return form->precedence;
    }
    return NON_OPERATOR_PRECEDENCE;
}

void printBuiltinFunctionCall(const _BuiltinFunctionCall& call, const Prefixes& prefixes, std::ostream& output) {
    const LogicOperatorPrintForm* const form = getOperatorForm(call);
    if (form == nullptr) {
        output << prefixes.encodeIRI(call.getFunctionName()) << '(';
        for (size_t argumentIndex = 0; argumentIndex < call.getNumberOfArguments(); ++argumentIndex) {
            if (argumentIndex != 0)
                output << ", ";
            // Arguments need no parentheses of their own, since the commas and the closing
            // parenthesis delimit them.
            printBuiltinExpression(*call.getArgument(argumentIndex), prefixes, output);
        }
        output << ')';
    }
    else if (form->numberOfArguments == 1) {
        // The readers take only a primary expression after a prefix operator.
        const _BuiltinExpression& operand = *call.getArgument(0);
        output << form->symbol;
        // Every operand that is itself an operator gets parentheses, even another prefix one:
        // negating -x prints -(-x), as 900 is below 1000.
        printOperand(operand, getBuiltinExpressionPrecedence(operand) < NON_OPERATOR_PRECEDENCE, prefixes, output);
    }
    else {
        const _BuiltinExpression& left = *call.getArgument(0);
        const _BuiltinExpression& right = *call.getArgument(1);
        const size_t leftPrecedence = getBuiltinExpressionPrecedence(left);
        const size_t rightPrecedence = getBuiltinExpressionPrecedence(right);
        // Binary operators read back left-associatively, and a relational
        // expression holds at most one comparison.
        const bool parenthesizeLeft = leftPrecedence < form->precedence || (form->precedence == COMPARISON_PRECEDENCE && leftPrecedence == COMPARISON_PRECEDENCE);
        // Equal precedence needs parentheses on the right only: a - (b - c) keeps them, as 500 <=
        // 500, while (a - b) - c prints as a - b - c. In a + b * c the right side has 600 and
        // stays bare. For comparisons this test already covers the right side, so only the left
        // needs the extra condition.
        const bool parenthesizeRight = rightPrecedence <= form->precedence;
        printOperand(left, parenthesizeLeft, prefixes, output);
        output << ' ' << form->symbol << ' ';
        printOperand(right, parenthesizeRight, prefixes, output);
    }
}
