/*
 * Numbers the terms of formulas: a short-lived walker visits each formula and appends every
 * variable or constant it has not met to the array's list, recording its index in the map. The
 * list and the map change together, so after each term their sizes agree.
 */
#include "querying/TermArray.h"

#include "querying/CompilationMemory.h"
#include "util/Prefixes.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"

TermArray::TermArray(const SmartPointer<const _Formula>& formula) {
    visitFormula(formula);
}

TermArray::TermArray(const std::vector<SmartPointer<const _Formula>>& formulas) {
    for (const SmartPointer<const _Formula>& formula : formulas)
        visitFormula(formula);
}

void TermArray::visitFormula(const SmartPointer<const _Formula>& formula) {
    TermToPositionResolver resolver(*this);
    formula->accept(resolver);
}

void TermArray::reportTermWithoutPosition(const SmartPointer<const _Term>& term) {
    THROW_RDF_STORE_EXCEPTION("The term '", quotedInput(term->toString(Prefixes::s_defaultPrefixes)), "' has no position in the term array.");
}

TermToPositionResolver::TermToPositionResolver(TermArray& termArray) noexcept : m_positionsByTerm(&termArray.m_positionsByTerm), m_terms(&termArray.m_terms) {
}

void TermToPositionResolver::visit(const SmartPointer<const _Variable>& object) {
    resolve(object);
}

void TermToPositionResolver::visit(const SmartPointer<const _ResourceByID>& object) {
    resolve(object);
}

void TermToPositionResolver::visit(const SmartPointer<const _ResourceByName>& object) {
    resolve(object);
}

// The next position is the list's size before the append: with three terms held, a new one gets 3.
// A repeated term returns early, so it is neither charged nor appended again.
void TermToPositionResolver::resolve(const SmartPointer<const _Term>& term) {
    if (m_positionsByTerm->find(term) != m_positionsByTerm->end())
        return;
    // Positions are 32-bit buffer indexes.
    if (m_terms->size() >= UINT32_MAX)
        THROW_RDF_STORE_EXCEPTION("A term array cannot hold more than 4294967295 terms.");
    // Inside a compilation the term is charged to it before it is held.
    chargeCompilation(COMPILATION_TERM_BYTES);
    // Appended first, so that a failed insertion leaves both members as they were.
    m_terms->push_back(term);
    // Without the rollback the list would keep a term that the map lacks, and a later visit of
    // that term would append it a second time.
    try {
        m_positionsByTerm->emplace(term, static_cast<uint32_t>(m_terms->size() - 1));
    }
    catch (...) {
        m_terms->pop_back();
        throw;
    }
}
