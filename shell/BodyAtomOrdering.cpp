/*
 * Builds the order by repeated selection: each round prices the atoms left, moves the cheapest to
 * the result and adds its variables to the bound set, which lowers the price of atoms sharing
 * them. Both cost functions rest on getPowerCost, whose exponent is the share of an atom's
 * variables that are not yet fixed. The work is quadratic in the number of atoms.
 */
#include "shell/BodyAtomOrdering.h"

#include <cmath>

namespace {

    using VariableSet = std::unordered_set<SmartPointer<const _Variable>>;

    size_t countVariablesNotIn(const VariableSet& variables, const VariableSet& others) {
        size_t count = 0;
        for (const SmartPointer<const _Variable>& variable : variables)
            if (others.count(variable) == 0)
                ++count;
        return count;
    }

    // Tests before adding, since a sum that wrapped around would make a huge cost look cheap.
    uint64_t saturatingAdd(uint64_t left, uint64_t right) noexcept {
        return left > UINT64_MAX - right ? UINT64_MAX : left + right;
    }

    // The test for 0 guards the division; a product with 0 is then plainly 0.
    uint64_t saturatingMultiply(uint64_t left, uint64_t right) noexcept {
        return right != 0 && left > UINT64_MAX / right ? UINT64_MAX : left * right;
    }

    // An atom with estimate 10000 and two variables, one of them bound, costs 10000^(1/2) = 100;
    // with both bound it costs 10000^0 = 1.
    uint64_t getSingleCost(const BodyAtomEstimate& bodyAtom, const VariableSet& boundVariables) {
        return getPowerCost(bodyAtom.m_estimate, countVariablesNotIn(bodyAtom.m_variables, boundVariables), bodyAtom.m_variables.size());
    }

    // The list includes the atom itself. For estimates 100 over {x, y}, 10 over {y, z} and 5 over
    // {z}, the first atom costs 100 * 1 + 10 * 10 + 5 * 100 = 700.
    uint64_t getPairwiseCost(const BodyAtomEstimate& bodyAtom, const std::vector<const BodyAtomEstimate*>& atomsLeft) {
        uint64_t cost = 0;
        for (const BodyAtomEstimate* other : atomsLeft)
            cost = saturatingAdd(cost, saturatingMultiply(other->m_estimate, getPowerCost(bodyAtom.m_estimate, countVariablesNotIn(bodyAtom.m_variables, other->m_variables), bodyAtom.m_variables.size())));
        return cost;
    }

}

uint64_t getPowerCost(uint64_t estimate, size_t numerator, size_t denominator) noexcept {
    const double exponent = denominator == 0 ? 1.0 : static_cast<double>(numerator) / static_cast<double>(denominator);
    const double power = std::floor(std::pow(static_cast<double>(estimate), exponent));
    // 2^64 is the first double that does not fit; converting it is undefined.
    if (!(power < 18446744073709551616.0))
        return UINT64_MAX;
    return static_cast<uint64_t>(power);
}

std::vector<OrderedBodyAtom> orderBodyAtoms(const std::vector<BodyAtomEstimate>& bodyAtoms) {
    // The two vectors run in parallel, so every erase must hit both. The pointers refer into
    // bodyAtoms, which stays unchanged during the call.
    std::vector<const BodyAtomEstimate*> atomsLeft;
    std::vector<size_t> indexesLeft;
    for (size_t index = 0; index < bodyAtoms.size(); ++index) {
        atomsLeft.push_back(&bodyAtoms[index]);
        indexesLeft.push_back(index);
    }
    std::vector<OrderedBodyAtom> order;
    VariableSet boundVariables;
    bool firstStep = true;
    while (atomsLeft.size() >= 2) {
        size_t best = 0;
        uint64_t bestCost = UINT64_MAX;
        for (size_t index = 0; index < atomsLeft.size(); ++index) {
            // A body of two atoms starts with nothing bound, so the exponent is 1 and the smaller
            // estimate goes first.
            const uint64_t cost = firstStep && atomsLeft.size() >= 3 ? getPairwiseCost(*atomsLeft[index], atomsLeft) : getSingleCost(*atomsLeft[index], boundVariables);
            // The strict comparison keeps the earlier atom on a tie.
            if (cost < bestCost) {
                bestCost = cost;
                best = index;
            }
        }
        // The index and the variables have to be read before the erases, after which position best
        // belongs to another atom.
        order.push_back(OrderedBodyAtom{ indexesLeft[best], bestCost });
        boundVariables.insert(atomsLeft[best]->m_variables.begin(), atomsLeft[best]->m_variables.end());
        atomsLeft.erase(atomsLeft.begin() + static_cast<std::ptrdiff_t>(best));
        indexesLeft.erase(indexesLeft.begin() + static_cast<std::ptrdiff_t>(best));
        firstStep = false;
    }
    // A body of one atom comes straight here, and an empty body gives an empty order.
    if (!atomsLeft.empty())
        order.push_back(OrderedBodyAtom{ indexesLeft[0], getSingleCost(*atomsLeft[0], boundVariables) });
    return order;
}
