#ifndef ZARVO_SHELL_BODYATOMORDERING_H
#define ZARVO_SHELL_BODYATOMORDERING_H

// The greedy order in which owlim-rules writes the body atoms of a rule:
// cheapest first, where the cost of an atom is a power of its count
// estimate. In the first step of a body of three or more atoms an atom is
// weighed against every atom left (the pairwise cost); afterwards, and for
// smaller bodies, by how many of its variables are still unbound (the
// single cost). Among equal costs the atom that comes first wins.
//
// Costs are taken in double and clamped to 2^64 - 1 before they become
// integers; products and sums saturate there. An atom without variables
// costs its estimate, and when every atom left costs 2^64 - 1 the first
// one is taken.

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "logic/Logic.h"

struct BodyAtomEstimate {
    uint64_t m_estimate;
    std::unordered_set<SmartPointer<const _Variable>> m_variables;
};

struct OrderedBodyAtom {
    size_t m_bodyIndex;     // the atom's position in the body
    uint64_t m_cost;        // its cost when it was chosen
};

// floor(estimate ^ (numerator / denominator)) clamped to 2^64 - 1; with a
// denominator of 0 (no variables) the estimate itself.
uint64_t getPowerCost(uint64_t estimate, size_t numerator, size_t denominator) noexcept;

// Every atom once, in the chosen order.
std::vector<OrderedBodyAtom> orderBodyAtoms(const std::vector<BodyAtomEstimate>& bodyAtoms);

#endif // ZARVO_SHELL_BODYATOMORDERING_H
