#ifndef ZARVO_FORMATS_LOGICHEIGHTMETER_H
#define ZARVO_FORMATS_LOGICHEIGHTMETER_H

// LogicHeightMeter: the height of the logic objects a parser builds, found
// without recursion. Every walk over logic objects (visitors, substitution,
// cloning, printing, destruction, compilation, evaluation) recurses once per
// level, so a parser refuses what is taller than MAXIMUM_HEIGHT instead of
// handing on a tree that overflows the stack. Brackets are bounded where
// they are read; what this adds is the height that no bracket shows: chains
// of binary operators (1+1+...+1 is as tall as it is long) and folded
// OPTIONAL and MINUS blocks.
//
// The height of a term or predicate is 1; of any other object, one more than
// the tallest of its components. Heights are remembered, so metering each new
// object as it is built costs a constant per object; the meter keeps what it
// measured alive until clear(), so a remembered address is never reused.
//
// Threading: one thread, the parser's.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "logic/Logic.h"

class LogicHeightMeter {

public:

    // Tall enough for any query a person or a generator writes sensibly, and
    // low enough that each walk stays well inside a thread's stack, also in
    // instrumented builds.
    static constexpr uint32_t MAXIMUM_HEIGHT = 2000;

    uint32_t getHeight(const SmartPointer<const _BuiltinExpression>& expression);

    uint32_t getHeight(const SmartPointer<const _Formula>& formula);

    // Forgets every height and lets go of the objects.
    void clear() noexcept;

    // What the remembered heights hold on the heap (util/HeapBytes.h), for
    // the parser's charge: they grow with the text until clear().
    uint64_t getHeldBytes() const noexcept;

private:

    // An object to measure: an expression or a formula.
    struct Node {
        const _LogicObject* object;
        bool isFormula;
        bool expanded;
    };

    uint32_t measure(const _LogicObject* object, bool isFormula);

    // Calls visit(object, isFormula) for each component that is not a leaf.
    template<class Visit>
    static void forEachCompoundComponent(const _LogicObject* object, bool isFormula, Visit&& visit);

    static bool isLeaf(const _BuiltinExpression& expression) noexcept;

    std::unordered_map<const _LogicObject*, uint32_t> m_heights;
    std::vector<SmartPointer<const _LogicObject>> m_measured;   // keeps m_heights' keys alive
    std::vector<Node> m_stack;                                  // scratch of measure

};

#endif // ZARVO_FORMATS_LOGICHEIGHTMETER_H
