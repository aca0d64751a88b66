#ifndef ZARVO_LOGIC_QUERY_H
#define ZARVO_LOGIC_QUERY_H

// _Query: a SELECT query (DISTINCT flag, answer terms, query formula), both
// the query a user submits and a subquery anywhere inside a formula. A query
// exposes only the variables among its answer terms; in its doApply the
// outer substitution reaches the formula only through those variables, and
// with renameLocal the formula's other free variables get fresh names that no
// other variable of the factory has.
//
// Made and interned only by _LogicFactory; immutable; see LogicObject.h for
// the contracts and the threading rule. Parts are never null.

#include <string>
#include <vector>

#include "logic/LogicObject.h"

class _Query final : public _Formula {

public:

    SmartPointer<const _LogicObject> doClone(const SmartPointer<_LogicFactory>& logicFactory) const override;

    ~_Query() override;

    void accept(LogicObjectVisitor& visitor) const override;

    // "SELECT", " DISTINCT" when set, a blank and each answer term, then
    // " WHERE { ", the formula and " }".
    std::string toString(const Prefixes& prefixes) const override;

    // The answer terms with the whole substitution; the formula with the
    // entries of the answer variables only and, with renameLocal, fresh
    // names "__SQ<n>__<name>" for its local variables, n taken from the
    // counter when there are any.
    SmartPointer<const _Formula> doApply(const Substitution& substitution, bool renameLocal, size_t& renamingCounter) const override;

    FormulaType getType() const override { return FORMULA_QUERY; }

    // The variables among the answer terms.
    void getFreeVariablesEx(std::unordered_set<SmartPointer<const _Variable>>& freeVariables) const override;

    virtual bool isDistinct() const noexcept { return m_distinct; }

    virtual const std::vector<SmartPointer<const _Term>>& getAnswerTerms() const noexcept { return m_answerTerms; }

    virtual size_t getNumberOfAnswerTerms() const noexcept { return m_answerTerms.size(); }

    // Requires: answerTermIndex < getNumberOfAnswerTerms().
    virtual const SmartPointer<const _Term>& getAnswerTerm(size_t answerTermIndex) const noexcept { return m_answerTerms[answerTermIndex]; }

    virtual const SmartPointer<const _Formula>& getQueryFormula() const noexcept { return m_queryFormula; }

private:

    friend class InterningManager<_Query>;

    // What its texts and lists hold on the heap (util/HeapBytes.h), for the
    // interning table's charge.
    uint64_t getHeldBytes() const noexcept { return ::getHeldBytes(m_answerTerms); }

    // Made, hashed and compared only by the factory's interning table.
    _Query(_LogicFactory* factory, size_t hashCode, bool distinct, const std::vector<SmartPointer<const _Term>>& answerTerms, const SmartPointer<const _Formula>& queryFormula);

    static size_t hashCodeFor(bool distinct, const std::vector<SmartPointer<const _Term>>& answerTerms, const SmartPointer<const _Formula>& queryFormula) noexcept;

    bool isEqual(bool distinct, const std::vector<SmartPointer<const _Term>>& answerTerms, const SmartPointer<const _Formula>& queryFormula) const noexcept {
        return m_distinct == distinct && m_queryFormula == queryFormula && m_answerTerms == answerTerms;
    }

    const bool m_distinct;                                        // immutable after construction
    const std::vector<SmartPointer<const _Term>> m_answerTerms;   // immutable after construction
    const SmartPointer<const _Formula> m_queryFormula;            // immutable after construction

};

#endif // ZARVO_LOGIC_QUERY_H
