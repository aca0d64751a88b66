/*
 * Turns builtin expressions into trees of evaluators, prints them back as text and reads the
 * values of terms during evaluation. Descriptors enter themselves by name in one map as they are
 * constructed, and compilation, printing and precedence all find a call's descriptor there.
 * compile works from the arguments up to the call that holds them; the leaves are terms, which
 * read the plan's argument buffer, and EXISTS tests, which are compiled elsewhere. A static object
 * also gives the logic model a printer that uses the same map.
 */
#include "builtins/BuiltinExpressionEvaluator.h"

#include "dictionary/Dictionary.h"
#include "logic/BuiltinExpressionPrinter.h"
#include "querying/CompilationMemory.h"
#include "querying/PlanValues.h"
#include "storage/TupleIterator.h"
#include "util/LackingFunctions.h"
#include "util/Prefixes.h"
#include "util/PrintableText.h"

// ------------------------------------------------------------------------
// The registry and the descriptors.

std::map<std::string, BuiltinFunctionDescriptor*>& BuiltinExpressionEvaluator::getBuiltinFunctionDescriptors() {
    // Created by the first registration, whichever unit it comes from, and
    // destroyed after the last descriptor.
    static std::map<std::string, BuiltinFunctionDescriptor*> s_builtinFunctionDescriptors;
    return s_builtinFunctionDescriptors;
}

const BuiltinFunctionDescriptor& BuiltinExpressionEvaluator::getBuiltinFunctionDescriptor(const std::string& name) {
    const std::map<std::string, BuiltinFunctionDescriptor*>& descriptors = getBuiltinFunctionDescriptors();
    const auto iterator = descriptors.find(name);
    if (iterator == descriptors.end()) {
        // A query that calls one of these is refused by its parser; a rule
        // is read as written, and says so here.
        if (const char* const lackingName = findLackingFunction(name))
            THROW_RDF_STORE_EXCEPTION(lackingName, " is not supported.");
        THROW_RDF_STORE_EXCEPTION("Builtin function with IRI '", quotedInput(name), "' does not exist.");
    }
    return *iterator->second;
}

BuiltinFunctionDescriptor::BuiltinFunctionDescriptor(const char* name, size_t precedence) : m_name(name), m_precedence(precedence) {
    // The derived part of the descriptor is not constructed yet, so its address may be stored here
    // but no virtual method may be called through it.
    BuiltinExpressionEvaluator::getBuiltinFunctionDescriptors()[m_name] = this;
}

BuiltinFunctionDescriptor::~BuiltinFunctionDescriptor() = default;

void BuiltinFunctionDescriptor::printFunctionForm(const SmartPointer<const _BuiltinFunctionCall>& builtinFunctionCall, const Prefixes& prefixes, std::ostream& output) const {
    output << prefixes.encodeIRI(builtinFunctionCall->getFunctionName()) << '(';
    for (size_t argumentIndex = 0; argumentIndex < builtinFunctionCall->getNumberOfArguments(); ++argumentIndex) {
        // Arguments a and b give name(a, b); a call without arguments gives name().
        if (argumentIndex != 0)
            output << ", ";
        // Goes through the registry again, so an argument that is itself a call prints in the form
        // of its own descriptor.
        BuiltinExpressionEvaluator::toString(builtinFunctionCall->getArgument(argumentIndex), prefixes, output);
    }
    output << ')';
}

void reportInvalidNumberOfFunctionArguments(size_t numberOfArguments, const std::string& name) {
    THROW_RDF_STORE_EXCEPTION("Invalid number of arguments (", numberOfArguments, ") for builtin function '", quotedInput(name), "'.");
}

void reportInvalidArgumentIndex() {
    THROW_RDF_STORE_EXCEPTION("Invalid index of the argument.");
}

// Defined here because the header only declares CloneReplacements, while the clone methods of its
// templates need this lookup.
ValueMemory* getReplacementValueMemory(const CloneReplacements& cloneReplacements, ValueMemory* valueMemory) {
    return cloneReplacements.getReplacement(valueMemory);
}

// ------------------------------------------------------------------------
// Compilation.

BuiltinExpressionEvaluator::~BuiltinExpressionEvaluator() = default;

// This and the next two empty defaults suit a leaf without patterns or scratch values, such as a
// term. An evaluator that holds arguments must override this one and releaseValueBuffers to pass
// the call on, or its subtree is left out.
void BuiltinExpressionEvaluator::getExistencePatternIterators(std::vector<const TupleIterator*>&) const {
}

void BuiltinExpressionEvaluator::setValueMemory(ValueMemory*) {
}

void BuiltinExpressionEvaluator::releaseValueBuffers() noexcept {
}

// For f(g(?x), ?y) the nodes are charged in the order f, g, ?x, ?y, each before it is built, while
// the evaluators are finished in the order ?x, g, ?y, f.
std::unique_ptr<BuiltinExpressionEvaluator> BuiltinExpressionEvaluator::compile(const BuiltinCompilationContext& context, const SmartPointer<const _BuiltinExpression>& builtinExpression) {
    // Each node is charged to the query's compilation, if one runs: a call
    // may have as many arguments as its text has room for.
    chargeCompilation(COMPILATION_EVALUATOR_BYTES);
    switch (builtinExpression->getType()) {
    case EXPRESSION_BUILTIN_FUNCTION_CALL: {
            const SmartPointer<const _BuiltinFunctionCall> call = static_pointer_cast<const _BuiltinFunctionCall>(builtinExpression);
            BuiltinExpressionEvaluatorArguments arguments;
            arguments.reserve(call->getNumberOfArguments());
            for (const SmartPointer<const _BuiltinExpression>& argument : call->getArguments())
                arguments.push_back(compile(context, argument));
            // An error inside an argument surfaces before an unknown name or a wrong argument
            // count of the call around it.
            std::unique_ptr<BuiltinExpressionEvaluator> evaluator = getBuiltinFunctionDescriptor(call->getFunctionName()).createBuiltinExpressionEvaluator(context, std::move(arguments));
            // Covers only the scratch values of this node; argument nodes that are calls received
            // the account when the recursion compiled them.
            evaluator->setValueMemory(context.planValues == nullptr ? nullptr : &context.planValues->getValueMemory());
            return evaluator;
        }
    case EXPRESSION_EXISTENCE:
        return compileExistenceExpression(context, static_pointer_cast<const _ExistenceExpression>(builtinExpression));
    // Whatever is neither a call nor an existence test is cast to a term without a check, so a new
    // expression type needs its own case.
    default: {
            const uint32_t argumentIndex = context.termArray.getPosition(static_pointer_cast<const _Term>(builtinExpression));
            assert(argumentIndex < context.argumentsBuffer.size());
            return std::make_unique<TermEvaluator>(context.dictionary, context.planValues == nullptr ? nullptr : context.planValues->getMadeValues(), context.argumentsBuffer, argumentIndex);
        }
    }
}

// ------------------------------------------------------------------------
// Printing.

void BuiltinExpressionEvaluator::toString(const SmartPointer<const _BuiltinExpression>& builtinExpression, const Prefixes& prefixes, std::ostream& output) {
    switch (builtinExpression->getType()) {
    case EXPRESSION_BUILTIN_FUNCTION_CALL: {
            const SmartPointer<const _BuiltinFunctionCall> call = static_pointer_cast<const _BuiltinFunctionCall>(builtinExpression);
            getBuiltinFunctionDescriptor(call->getFunctionName()).toString(call, prefixes, output);
        }
        break;
    default:
        // Terms and EXISTS print as the logic model prints them, so that a
        // signed integer inside an expression stays quoted.
        printBuiltinExpression(*builtinExpression, prefixes, output);
        break;
    }
}

size_t BuiltinExpressionEvaluator::getPrecedence(const SmartPointer<const _BuiltinExpression>& builtinExpression) {
    // Terms and existence tests rank with function calls at 1000, above every operator constant,
    // the highest of which is 900.
    if (builtinExpression->getType() != EXPRESSION_BUILTIN_FUNCTION_CALL)
        return BUILTIN_FUNCTION_PRECEDENCE;
    return getBuiltinFunctionDescriptor(static_cast<const _BuiltinFunctionCall&>(*builtinExpression).getFunctionName()).getPrecedence();
}

// The logic model prints every call through the registry once this is
// installed, before main.
// A call of a name that is not registered cannot be compiled, but a rule or
// query that holds it must still print (stores are saved as text), so it
// prints in the logic model's function form.
static void printBuiltinFunctionCallThroughRegistry(const _BuiltinFunctionCall& builtinFunctionCall, const Prefixes& prefixes, std::ostream& output) {
    const std::map<std::string, BuiltinFunctionDescriptor*>& descriptors = BuiltinExpressionEvaluator::getBuiltinFunctionDescriptors();
    // Uses find because indexing the map would insert an entry for an unknown name, and threads
    // share the map as read-only once main runs.
    if (descriptors.find(builtinFunctionCall.getFunctionName()) == descriptors.end())
        printBuiltinFunctionCall(builtinFunctionCall, prefixes, output);
    else
        BuiltinExpressionEvaluator::toString(SmartPointer<const _BuiltinExpression>(&builtinFunctionCall), prefixes, output);
}

namespace {

struct BuiltinFunctionCallPrinterRegistration {
    BuiltinFunctionCallPrinterRegistration() noexcept {
        // Passes only a function's address, so it may run before or after the descriptors
        // register; the map is not consulted until a call is printed.
        setBuiltinFunctionCallPrinter(&printBuiltinFunctionCallThroughRegistry);
    }
};

}

// Nothing reads this object: its constructor, run during static initialisation, is its whole
// effect.
static BuiltinFunctionCallPrinterRegistration s_builtinFunctionCallPrinterRegistration;

// ------------------------------------------------------------------------
// TermEvaluator.

std::unique_ptr<BuiltinExpressionEvaluator> TermEvaluator::clone(const CloneReplacements& cloneReplacements) const {
    // The position carries over as it is, so the replacement buffer must have the same layout as
    // this one.
    return std::make_unique<TermEvaluator>(*m_dictionary, cloneReplacements.getReplacement(m_madeValues), *cloneReplacements.getReplacement(m_argumentsBuffer), m_argumentIndex);
}

bool TermEvaluator::evaluate(ResourceValue& result) {
    // Read afresh at each evaluation, as the buffer's contents change between tuples while the
    // position stays fixed. The access has no bounds check; compile asserts the range once.
    const ResourceID resourceID = (*m_argumentsBuffer)[m_argumentIndex];
    // The lookups return true when they find the value, the opposite of evaluate's convention,
    // hence the negations. A plan without made values sends every ID to the dictionary.
    if (MadeValues::isMadeValueID(resourceID) && m_madeValues != nullptr)
        return !m_madeValues->getResource(resourceID, result);
    return !m_dictionary->getResource(resourceID, result);
}
