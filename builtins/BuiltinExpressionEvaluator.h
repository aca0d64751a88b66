#ifndef ZARVO_BUILTINS_BUILTINEXPRESSIONEVALUATOR_H
#define ZARVO_BUILTINS_BUILTINEXPRESSIONEVALUATOR_H

// The expression layer under FILTER, BIND and select expressions.
//
// A builtin expression of the logic model (a term, a call of a builtin
// function by name, or EXISTS / NOT EXISTS) is compiled once, when a plan is
// built, into a tree of BuiltinExpressionEvaluators over the plan's argument
// buffer. Evaluation reads the buffer, turns resource IDs into
// ResourceValues through the dictionary and computes a ResourceValue.
//
// Evaluation convention: evaluate(result) returns false on success, the
// value then being in result, and true when the expression has no value (a
// type mismatch, a failed conversion, ...); the result is then unspecified.
// An unbound variable evaluates, with success, to the undefined value
// (datatype ID 0); each function decides what that means for it. Evaluation never throws because of data; only
// failures of the process itself (memory) pass through.
//
// Every function and operator is a BuiltinFunctionDescriptor registered
// under an exact, case-sensitive name before main (file-local static
// objects named s_registration_<EvaluatorClass>). The registry is created on
// first use, so registrations may run in any order, and is read-only once
// main has started. Compiling a call looks the name up once; evaluation does
// no lookup by name and, once the values' buffers have grown to the sizes
// they need, no allocation: every argument-holding evaluator keeps one
// scratch value per argument for the life of its tree.
//
// Memory: the scratch values of a tree charge their buffers to the account
// of the plan's values (querying/PlanValues.h), given to the tree when it
// is compiled (setValueMemory; a clone takes the account that the
// replacements map this one's onto), so that a value too large for the
// store's budget fails the evaluation with "Memory exhausted." before it is
// allocated. releaseValueBuffers frees them between runs of a plan that
// lives on (a rule's).
//
// Threading: the registry and the descriptors are shared by all threads. An
// evaluator tree belongs to one plan and is evaluated by one thread at a
// time; another thread gets its own tree through clone.
// Ownership: a tree owns its argument evaluators; the dictionary, the
// argument buffer and the term array are borrowed and outlive the tree.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "dictionary/ResourceValue.h"
#include "logic/Logic.h"
#include "querying/TermArray.h"
#include "util/RDFStoreException.h"
#include "util/ResourceID.h"
#include "util/Unmovable.h"

class ArgumentIndexSet;
class CloneReplacements;
class DataStore;
class Dictionary;
class MadeValues;
class PlanValues;
class ValueMemory;
class Prefixes;
class TupleIterator;
class TupleIteratorMonitor;
class BuiltinExpressionEvaluator;
class BuiltinFunctionDescriptor;

// The namespace of the XPath functions, under which some functions have a
// second name ("fn:" in SPARQL texts); the macro joins local names to it.
#define ZARVO_XPATH_FUNCTIONS_NS "http://www.w3.org/2005/xpath-functions#"
inline constexpr char XPATH_FUNCTIONS_NS[] = ZARVO_XPATH_FUNCTIONS_NS;

// Printing precedences of the operators; every other expression has
// BUILTIN_FUNCTION_PRECEDENCE.
inline constexpr size_t LOGICAL_OR_PRECEDENCE = 100;
inline constexpr size_t LOGICAL_AND_PRECEDENCE = 200;
inline constexpr size_t LOGICAL_NOT_PRECEDENCE = 300;
inline constexpr size_t COMPARISON_PRECEDENCE = 400;
inline constexpr size_t ADDITIVE_PRECEDENCE = 500;
inline constexpr size_t MULTIPLICATIVE_PRECEDENCE = 600;
inline constexpr size_t UNARY_NUMERIC_PRECEDENCE = 900;
inline constexpr size_t BUILTIN_FUNCTION_PRECEDENCE = 1000;

// The largest argument count, meaning any number.
inline constexpr uint64_t ANY_NUMBER_OF_ARGUMENTS = UINT64_MAX;

using BuiltinExpressionEvaluatorArguments = std::vector<std::unique_ptr<BuiltinExpressionEvaluator>>;

// What an expression is compiled against: the parameters of compile, passed
// down the recursion and to the descriptors as one object. The descriptors
// of this system read none of them; terms read the dictionary, the buffer
// and the term array; EXISTS patterns read the rest.
struct BuiltinCompilationContext {
    TupleIteratorMonitor* monitor;                      // may be null; handed to the iterators of EXISTS patterns
    DataStore* dataStore;                               // null when compiling over a dictionary alone
    const Dictionary& dictionary;                       // the store's, when there is a store
    const TermArray& termArray;                         // holds every term of the expression
    const ArgumentIndexSet* allInputArguments;          // positions that may be bound; null without a store
    const ArgumentIndexSet* surelyBoundInputArguments;  // positions certainly bound; null without a store
    std::vector<ResourceID>& argumentsBuffer;
    const std::vector<uint32_t>& argumentIndexes;       // the argument positions of the BIND or FILTER compiled
    PlanValues* planValues = nullptr;                   // the plan's; null: nothing is charged, made values are interned
};

class BuiltinExpressionEvaluator : private Unmovable {

public:

    virtual ~BuiltinExpressionEvaluator();

    // A new tree equal to this one, reading the buffer (and iterators) that
    // the replacements map this tree's onto.
    virtual std::unique_ptr<BuiltinExpressionEvaluator> clone(const CloneReplacements& cloneReplacements) const = 0;

    // Returns true iff the expression has no value; see the convention above.
    virtual bool evaluate(ResourceValue& result) = 0;

    // Appends the iterator of every EXISTS pattern in the tree, in argument
    // order, so that the root of a plan reaches the valuation caches inside
    // them. Nothing for terms.
    virtual void getExistencePatternIterators(std::vector<const TupleIterator*>& patternIterators) const;

    // Charges the buffers of this evaluator's own scratch values to the
    // account (none when null), not those of its arguments. Throws as
    // ValueMemory::chargeValue does.
    virtual void setValueMemory(ValueMemory* valueMemory);

    // Frees the buffers of every scratch value in the tree, those in the
    // plans of EXISTS patterns included. Requires: the tree is not being
    // evaluated.
    virtual void releaseValueBuffers() noexcept;

    // ---- The registry.

    // Name to descriptor, created on first use; not owning.
    static std::map<std::string, BuiltinFunctionDescriptor*>& getBuiltinFunctionDescriptors();

    // The descriptor registered under exactly that name. Throws
    // "Builtin function with IRI '<name>' does not exist.".
    static const BuiltinFunctionDescriptor& getBuiltinFunctionDescriptor(const std::string& name);

    // ---- Compilation.

    // The evaluator tree of the expression over the argument buffer.
    // allInputArguments and surelyBoundInputArguments are the positions that
    // may be, and that certainly are, bound when the tree runs;
    // argumentIndexes are the argument positions of the BIND or FILTER
    // compiled; the monitor (may be null) goes to the iterators of EXISTS
    // patterns. Requires: the term array holds every term of the
    // expression. Throws the unregistered-name and argument-count errors of
    // the descriptors, and the errors of compiling EXISTS patterns.
    static std::unique_ptr<BuiltinExpressionEvaluator> compile(TupleIteratorMonitor* monitor, DataStore& dataStore, const TermArray& termArray, const ArgumentIndexSet& allInputArguments,
        const ArgumentIndexSet& surelyBoundInputArguments, std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const SmartPointer<const _BuiltinExpression>& builtinExpression);

    // The same over a context. Compiles the arguments of a call first, in
    // order, then looks its name up; a failure destroys what was built.
    static std::unique_ptr<BuiltinExpressionEvaluator> compile(const BuiltinCompilationContext& context, const SmartPointer<const _BuiltinExpression>& builtinExpression);

    // ---- Printing, in the form the expression readers take back as the
    // same expression (rules are saved as this text).

    // A call as its descriptor prints it; "NOT " for a negative existence
    // test, then "EXISTS { ", the formula and " }"; a term as its toString.
    // Throws the unregistered-name error for a call of an unknown name.
    static void toString(const SmartPointer<const _BuiltinExpression>& builtinExpression, const Prefixes& prefixes, std::ostream& output);

    // The descriptor's precedence for a call (the unregistered-name error
    // for an unknown name); BUILTIN_FUNCTION_PRECEDENCE otherwise.
    static size_t getPrecedence(const SmartPointer<const _BuiltinExpression>& builtinExpression);

protected:

    BuiltinExpressionEvaluator() = default;

private:

    // Compiles an EXISTS or NOT EXISTS test with a nested query compiler.
    static std::unique_ptr<BuiltinExpressionEvaluator> compileExistenceExpression(const BuiltinCompilationContext& context, const SmartPointer<const _ExistenceExpression>& existenceExpression);

};

// ---- The argument-holding templates. A function's evaluator class derives
// from one of them instantiated on itself, adds no data and implements only
// evaluate; the template owns the argument evaluators, builds the class from
// the vector its descriptor hands over, and clones. Arguments are numbered
// from 0.

[[noreturn]] void reportInvalidArgumentIndex();

// The account that a clone's scratch values charge: the one that the
// replacements map the source's onto.
ValueMemory* getReplacementValueMemory(const CloneReplacements& cloneReplacements, ValueMemory* valueMemory);

template<class Derived>
class UnaryFunctionEvaluator : public BuiltinExpressionEvaluator {

public:

    // Takes element 0; the other elements are destroyed.
    // Requires: arguments is not empty.
    explicit UnaryFunctionEvaluator(BuiltinExpressionEvaluatorArguments arguments) : m_argument(std::move(arguments[0])) {
        assert(m_argument != nullptr);
    }

    std::unique_ptr<BuiltinExpressionEvaluator> clone(const CloneReplacements& cloneReplacements) const override {
        BuiltinExpressionEvaluatorArguments arguments;
        arguments.push_back(m_argument->clone(cloneReplacements));
        std::unique_ptr<BuiltinExpressionEvaluator> copy = std::make_unique<Derived>(std::move(arguments));
        copy->setValueMemory(getReplacementValueMemory(cloneReplacements, m_valueMemory));
        return copy;
    }

    void getExistencePatternIterators(std::vector<const TupleIterator*>& patternIterators) const override {
        m_argument->getExistencePatternIterators(patternIterators);
    }

    void setValueMemory(ValueMemory* valueMemory) override {
        m_argumentValue.setValueMemory(valueMemory);
        m_valueMemory = valueMemory;
    }

    void releaseValueBuffers() noexcept override {
        m_argumentValue.releaseBuffer();
        m_argument->releaseValueBuffers();
    }

    virtual size_t getNumberOfArguments() const { return 1; }

    // Throws "Invalid index of the argument." unless argumentIndex is 0.
    virtual const BuiltinExpressionEvaluator& getArgument(size_t argumentIndex) const {
        if (argumentIndex != 0)
            reportInvalidArgumentIndex();
        return *m_argument;
    }

protected:

    std::unique_ptr<BuiltinExpressionEvaluator> m_argument;    // owned; immutable after construction
    ValueMemory* m_valueMemory = nullptr;                       // the plan's; set once compiled
    ResourceValue m_argumentValue;                              // scratch of evaluate

};

template<class Derived>
class BinaryFunctionEvaluator : public BuiltinExpressionEvaluator {

public:

    // Takes elements 0 and 1; the other elements are destroyed.
    // Requires: arguments has at least two elements.
    explicit BinaryFunctionEvaluator(BuiltinExpressionEvaluatorArguments arguments) : m_firstArgument(std::move(arguments[0])), m_secondArgument(std::move(arguments[1])) {
        assert(m_firstArgument != nullptr && m_secondArgument != nullptr);
    }

    std::unique_ptr<BuiltinExpressionEvaluator> clone(const CloneReplacements& cloneReplacements) const override {
        BuiltinExpressionEvaluatorArguments arguments;
        arguments.push_back(m_firstArgument->clone(cloneReplacements));
        arguments.push_back(m_secondArgument->clone(cloneReplacements));
        std::unique_ptr<BuiltinExpressionEvaluator> copy = std::make_unique<Derived>(std::move(arguments));
        copy->setValueMemory(getReplacementValueMemory(cloneReplacements, m_valueMemory));
        return copy;
    }

    void getExistencePatternIterators(std::vector<const TupleIterator*>& patternIterators) const override {
        m_firstArgument->getExistencePatternIterators(patternIterators);
        m_secondArgument->getExistencePatternIterators(patternIterators);
    }

    void setValueMemory(ValueMemory* valueMemory) override {
        m_firstArgumentValue.setValueMemory(valueMemory);
        m_secondArgumentValue.setValueMemory(valueMemory);
        m_valueMemory = valueMemory;
    }

    void releaseValueBuffers() noexcept override {
        m_firstArgumentValue.releaseBuffer();
        m_secondArgumentValue.releaseBuffer();
        m_firstArgument->releaseValueBuffers();
        m_secondArgument->releaseValueBuffers();
    }

    virtual size_t getNumberOfArguments() const { return 2; }

    // Throws "Invalid index of the argument." unless argumentIndex is 0 or 1.
    virtual const BuiltinExpressionEvaluator& getArgument(size_t argumentIndex) const {
        if (argumentIndex > 1)
            reportInvalidArgumentIndex();
        return argumentIndex == 0 ? *m_firstArgument : *m_secondArgument;
    }

protected:

    // Owned; immutable after construction. Destroyed right operand first.
    std::unique_ptr<BuiltinExpressionEvaluator> m_firstArgument;
    std::unique_ptr<BuiltinExpressionEvaluator> m_secondArgument;
    ValueMemory* m_valueMemory = nullptr;                            // the plan's; set once compiled
    ResourceValue m_firstArgumentValue;                              // scratch of evaluate
    ResourceValue m_secondArgumentValue;                             // scratch of evaluate

};

template<class Derived>
class NAryFunctionEvaluator : public BuiltinExpressionEvaluator {

public:

    // Takes every element, in call order.
    explicit NAryFunctionEvaluator(BuiltinExpressionEvaluatorArguments arguments) : m_arguments(std::move(arguments)), m_argumentValues(m_arguments.size()) {
    }

    std::unique_ptr<BuiltinExpressionEvaluator> clone(const CloneReplacements& cloneReplacements) const override {
        BuiltinExpressionEvaluatorArguments arguments;
        arguments.reserve(m_arguments.size());
        for (const std::unique_ptr<BuiltinExpressionEvaluator>& argument : m_arguments)
            arguments.push_back(argument->clone(cloneReplacements));
        std::unique_ptr<BuiltinExpressionEvaluator> copy = std::make_unique<Derived>(std::move(arguments));
        copy->setValueMemory(getReplacementValueMemory(cloneReplacements, m_valueMemory));
        return copy;
    }

    void getExistencePatternIterators(std::vector<const TupleIterator*>& patternIterators) const override {
        for (const std::unique_ptr<BuiltinExpressionEvaluator>& argument : m_arguments)
            argument->getExistencePatternIterators(patternIterators);
    }

    void setValueMemory(ValueMemory* valueMemory) override {
        for (ResourceValue& argumentValue : m_argumentValues)
            argumentValue.setValueMemory(valueMemory);
        m_valueMemory = valueMemory;
    }

    void releaseValueBuffers() noexcept override {
        for (ResourceValue& argumentValue : m_argumentValues)
            argumentValue.releaseBuffer();
        for (const std::unique_ptr<BuiltinExpressionEvaluator>& argument : m_arguments)
            argument->releaseValueBuffers();
    }

    virtual size_t getNumberOfArguments() const { return m_arguments.size(); }

    // Requires: argumentIndex < getNumberOfArguments().
    virtual const BuiltinExpressionEvaluator& getArgument(size_t argumentIndex) const {
        assert(argumentIndex < m_arguments.size());
        return *m_arguments[argumentIndex];
    }

protected:

    BuiltinExpressionEvaluatorArguments m_arguments;     // owned, in call order; immutable after construction
    ValueMemory* m_valueMemory = nullptr;                // the plan's; set once compiled
    std::vector<ResourceValue> m_argumentValues;         // scratch of evaluate, one per argument

};

// A term: the value of the resource whose ID the buffer holds at the term's
// position. Constants have slots like variables (the compiler writes their
// IDs there), so both read alike. A value that the query made (an ID of
// its made values, querying/MadeValues.h) is read from there.
class TermEvaluator final : public BuiltinExpressionEvaluator {

public:

    // madeValues: the plan's; null for a plan that makes none.
    TermEvaluator(const Dictionary& dictionary, const MadeValues* madeValues, std::vector<ResourceID>& argumentsBuffer, uint32_t argumentIndex) noexcept :
        m_dictionary(&dictionary), m_madeValues(madeValues), m_argumentsBuffer(&argumentsBuffer), m_argumentIndex(argumentIndex)
    {
    }

    // The same dictionary and position; the buffer and the made values as
    // the replacements map them.
    std::unique_ptr<BuiltinExpressionEvaluator> clone(const CloneReplacements& cloneReplacements) const override;

    // ID 0 gives the undefined value; an ID that neither the dictionary nor
    // the made values hold gives no value.
    bool evaluate(ResourceValue& result) override;

private:

    const Dictionary* m_dictionary;                 // not owned; immutable after construction
    const MadeValues* m_madeValues;                 // not owned; may be null; immutable after construction
    std::vector<ResourceID>* m_argumentsBuffer;     // not owned; immutable after construction
    const uint32_t m_argumentIndex;

};

// ---- Descriptors.

class BuiltinFunctionDescriptor : private Unmovable {

public:

    // Stores both and registers the descriptor under the name, replacing an
    // earlier registration of the same name (which stays alive but can no
    // longer be found). Requires: called before main, from a static object.
    BuiltinFunctionDescriptor(const char* name, size_t precedence);

    // Does not remove the registry entry: descriptors and registry both
    // live until the process ends.
    virtual ~BuiltinFunctionDescriptor();

    const std::string& getName() const noexcept { return m_name; }

    size_t getPrecedence() const noexcept { return m_precedence; }

    // Prints a call of this function.
    virtual void toString(const SmartPointer<const _BuiltinFunctionCall>& builtinFunctionCall, const Prefixes& prefixes, std::ostream& output) const = 0;

    // The evaluator of a call whose arguments are compiled, in call order;
    // consumes them. Throws the argument-count error of the descriptor.
    virtual std::unique_ptr<BuiltinExpressionEvaluator> createBuiltinExpressionEvaluator(const BuiltinCompilationContext& context, BuiltinExpressionEvaluatorArguments arguments) const = 0;

protected:

    // Writes the call as the name through Prefixes::encodeIRI, then the
    // arguments in parentheses, separated by ", ".
    void printFunctionForm(const SmartPointer<const _BuiltinFunctionCall>& builtinFunctionCall, const Prefixes& prefixes, std::ostream& output) const;

    const std::string m_name;       // immutable after construction
    const size_t m_precedence;      // immutable after construction

};

// Throws "Invalid number of arguments (<n>) for builtin function '<name>'.".
[[noreturn]] void reportInvalidNumberOfFunctionArguments(size_t numberOfArguments, const std::string& name);

// A function printed in function form, whose call must have at least
// minArguments arguments. maxArguments is recorded, not checked: the
// one- and two-argument templates destroy surplus arguments, and every
// minArguments covers what the evaluator's template takes.
template<class Evaluator, uint64_t minArguments, uint64_t maxArguments>
class GenericFunctionDescriptor : public BuiltinFunctionDescriptor {

public:

    static constexpr uint64_t MIN_ARGUMENTS = minArguments;

    static constexpr uint64_t MAX_ARGUMENTS = maxArguments;

    GenericFunctionDescriptor(const char* name, size_t precedence) : BuiltinFunctionDescriptor(name, precedence) {
    }

    void toString(const SmartPointer<const _BuiltinFunctionCall>& builtinFunctionCall, const Prefixes& prefixes, std::ostream& output) const override {
        printFunctionForm(builtinFunctionCall, prefixes, output);
    }

    std::unique_ptr<BuiltinExpressionEvaluator> createBuiltinExpressionEvaluator(const BuiltinCompilationContext&, BuiltinExpressionEvaluatorArguments arguments) const override {
        if (arguments.size() < minArguments)
            reportInvalidNumberOfFunctionArguments(arguments.size(), m_name);
        return std::make_unique<Evaluator>(std::move(arguments));
    }

};

#endif // ZARVO_BUILTINS_BUILTINEXPRESSIONEVALUATOR_H
