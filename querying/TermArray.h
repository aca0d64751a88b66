#ifndef ZARVO_QUERYING_TERMARRAY_H
#define ZARVO_QUERYING_TERMARRAY_H

// TermArray: gives every distinct term of a query, a rule or a set of rules
// a dense position from 0, which is also the index of the term's slot in the
// argument buffer of the plans compiled over the array. Variables, constants
// by ID and constants by name get positions; predicates do not. Positions
// follow the first occurrence of each term in the walk of LogicObjectWalker
// (a query's answer terms first, a BIND's variable before its expression,
// and so on), and a term keeps the position it got first.
//
// Terms are interned by their logic factory, so the array compares them by
// identity: a constant by ID and a constant by name are different terms even
// when they denote the same resource.
//
// Invariants: getTerm(getPosition(t)) is t; positions run from 0 to
// getNumberOfTerms() - 1 without gaps; terms are only appended, so a
// position once given stays valid for the life of the array.
//
// Terms added while the thread compiles a query are charged to that
// compilation (querying/CompilationMemory.h).
//
// Threading: filled before compilation and only read afterwards; one thread
// at a time, like the logic objects it holds (their counts are not atomic).
// Ownership: the array holds a counted reference to each of its terms.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "logic/Logic.h"

class TermArray {

public:

    // An empty array.
    TermArray() = default;

    // The terms of the formula, in walk order.
    explicit TermArray(const SmartPointer<const _Formula>& formula);

    // The terms of all formulas, walked in vector order; a term shared by
    // two formulas keeps the position from the first.
    explicit TermArray(const std::vector<SmartPointer<const _Formula>>& formulas);

    // Appends the terms of the formula (of any kind, queries and rules
    // included) that the array does not hold yet, in walk order.
    void visitFormula(const SmartPointer<const _Formula>& formula);

    // The position of the term. Throws RDFStoreException "The term '<term>'
    // has no position in the term array." for a term that was never visited
    // (a caller's mistake: compilers visit whole formulas first).
    uint32_t getPosition(const SmartPointer<const _Term>& term) const {
        const auto iterator = m_positionsByTerm.find(term);
        if (iterator == m_positionsByTerm.end())
            reportTermWithoutPosition(term);
        return iterator->second;
    }

    // Requires: position < getNumberOfTerms().
    const SmartPointer<const _Term>& getTerm(uint32_t position) const noexcept { return m_terms[position]; }

    // The size of the argument buffer that a plan over the array needs.
    size_t getNumberOfTerms() const noexcept { return m_terms.size(); }

private:

    friend class TermToPositionResolver;

    [[noreturn]] static void reportTermWithoutPosition(const SmartPointer<const _Term>& term);

    // Both written only while formulas are visited.
    std::unordered_map<SmartPointer<const _Term>, uint32_t> m_positionsByTerm;
    std::vector<SmartPointer<const _Term>> m_terms;      // element i has position i

};

// The walker that fills a term array: every variable and constant met that
// the array does not hold yet is appended with the next position.
class TermToPositionResolver : public LogicObjectWalker {

public:

    // Fills the given array, which must outlive the resolver.
    explicit TermToPositionResolver(TermArray& termArray) noexcept;

    using LogicObjectWalker::visit;

    void visit(const SmartPointer<const _Variable>& object) override;

    void visit(const SmartPointer<const _ResourceByID>& object) override;

    void visit(const SmartPointer<const _ResourceByName>& object) override;

private:

    void resolve(const SmartPointer<const _Term>& term);

    std::unordered_map<SmartPointer<const _Term>, uint32_t>* m_positionsByTerm;     // the array's, not owned
    std::vector<SmartPointer<const _Term>>* m_terms;                                 // the array's, not owned

};

#endif // ZARVO_QUERYING_TERMARRAY_H
