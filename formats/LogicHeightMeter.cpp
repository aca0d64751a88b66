/*
 * Measures how many levels a logic object has by walking its compound components with a stack of
 * its own and keeping each result in a table. Both getHeight overloads lead to measure, which goes
 * through an object's components twice: first to queue those without a height, then, once these
 * are known, to take the tallest. The results stay until clear, so when objects are metered from
 * the inside out, a call finds the components of its object in the table and expands just that
 * object.
 */
#include "formats/LogicHeightMeter.h"

#include <algorithm>
#include <utility>

#include "util/HeapBytes.h"

uint32_t LogicHeightMeter::getHeight(const SmartPointer<const _BuiltinExpression>& expression) {
    // Leaves are answered here and get no table entry; forEachCompoundComponent skips them as
    // well, so measure does not look one up.
    if (isLeaf(*expression))
        return 1;
    return measure(expression.get(), false);
}

uint32_t LogicHeightMeter::getHeight(const SmartPointer<const _Formula>& formula) {
    return measure(formula.get(), true);
}

// The heights go before the references, so the table holds no address whose object has been let
// go.
void LogicHeightMeter::clear() noexcept {
    m_heights.clear();
    m_measured.clear();
    m_stack.clear();
}

uint64_t LogicHeightMeter::getHeldBytes() const noexcept {
    // A node of the table: its link, the key and the height.
    constexpr uint64_t NODE_BYTES = sizeof(void*) + sizeof(std::pair<const _LogicObject* const, uint32_t>);
    // One block for the bucket array, one for each table node, and the buffers of the two vectors.
    // The '::' is needed because this member hides the free function of the same name.
    return getHeapBlockBytes(m_heights.bucket_count() * sizeof(void*)) + m_heights.size() * getHeapBlockBytes(NODE_BYTES) + ::getHeldBytes(m_measured) + ::getHeldBytes(m_stack);
}

bool LogicHeightMeter::isLeaf(const _BuiltinExpression& expression) noexcept {
    const BuiltinExpressionType type = expression.getType();
    return type != EXPRESSION_BUILTIN_FUNCTION_CALL && type != EXPRESSION_EXISTENCE;
}

template<class Visit>
void LogicHeightMeter::forEachCompoundComponent(const _LogicObject* object, bool isFormula, Visit&& visit) {
    const auto visitExpression = [&visit](const SmartPointer<const _BuiltinExpression>& expression) {
        if (!isLeaf(*expression))
            visit(expression.get(), false);
    };
    const auto visitFormulas = [&visit](const auto& formulas) {
        for (const auto& formula : formulas)
            visit(formula.get(), true);
    };
    // The flag decides the downcast, because the pointer type does not tell an expression from a
    // formula; a wrong flag would cast to the wrong class.
    if (!isFormula) {
        const _BuiltinExpression* const expression = static_cast<const _BuiltinExpression*>(object);
        if (expression->getType() == EXPRESSION_BUILTIN_FUNCTION_CALL)
            for (const SmartPointer<const _BuiltinExpression>& argument : static_cast<const _BuiltinFunctionCall*>(expression)->getArguments())
                visitExpression(argument);
        else if (expression->getType() == EXPRESSION_EXISTENCE)
            visit(static_cast<const _ExistenceExpression*>(expression)->getFormula().get(), true);
        return;
    }
    const _Formula* const formula = static_cast<const _Formula*>(object);
    switch (formula->getType()) {
    case FORMULA_ATOM:
    case FORMULA_VALUES:
        // Terms only.
        break;
    case FORMULA_BIND:
        visitExpression(static_cast<const _Bind*>(formula)->getBuiltinExpression());
        break;
    case FORMULA_FILTER:
        visitExpression(static_cast<const _Filter*>(formula)->getBuiltinExpression());
        break;
    case FORMULA_CONJUNCTION:
        visitFormulas(static_cast<const _Conjunction*>(formula)->getConjuncts());
        break;
    case FORMULA_DISJUNCTION:
        visitFormulas(static_cast<const _Disjunction*>(formula)->getDisjuncts());
        break;
    case FORMULA_OPTIONAL:
        visit(static_cast<const _Optional*>(formula)->getMain().get(), true);
        visitFormulas(static_cast<const _Optional*>(formula)->getOptionals());
        break;
    case FORMULA_MINUS:
        visit(static_cast<const _Minus*>(formula)->getMain().get(), true);
        visitFormulas(static_cast<const _Minus*>(formula)->getSubtrahends());
        break;
    case FORMULA_QUERY:
        visit(static_cast<const _Query*>(formula)->getQueryFormula().get(), true);
        break;
    case FORMULA_RULE:
        visit(static_cast<const _Rule*>(formula)->getHead().get(), true);
        visitFormulas(static_cast<const _Rule*>(formula)->getBody());
        break;
    }
}

uint32_t LogicHeightMeter::measure(const _LogicObject* object, bool isFormula) {
    if (const auto known = m_heights.find(object); known != m_heights.end())
        return known->second;
    // A post-order walk on an explicit stack: an object is measured once all
    // of its compound components are.
    m_stack.clear();
    m_stack.push_back(Node{ object, isFormula, false });
    while (!m_stack.empty()) {
        Node& top = m_stack.back();
        // An object shared by two parents can be on the stack twice; the later entry finds the
        // height known and is dropped.
        if (m_heights.count(top.object) != 0) {
            m_stack.pop_back();
            continue;
        }
        if (!top.expanded) {
            // Set through the reference before anything is pushed: push_back may move the stack's
            // buffer and leave top dangling, so the walk below works on a copy.
            top.expanded = true;
            const Node current = top;
            forEachCompoundComponent(current.object, current.isFormula, [this](const _LogicObject* component, bool componentIsFormula) {
                if (m_heights.count(component) == 0)
                    m_stack.push_back(Node{ component, componentIsFormula, false });
            });
            continue;
        }
        const Node current = top;
        m_stack.pop_back();
        // Leaves (terms of atoms and VALUES, and of expressions) count 1.
        uint32_t tallestComponent = 1;
        forEachCompoundComponent(current.object, current.isFormula, [this, &tallestComponent](const _LogicObject* component, bool) {
            tallestComponent = std::max(tallestComponent, m_heights.at(component));
        });
        // For (1+1)+1 the inner call gets 1 + 1 = 2 and the outer one 2 + 1 = 3. A formula that
        // holds terms alone, such as an atom, gets 2.
        m_heights.emplace(current.object, tallestComponent + 1);
        m_measured.emplace_back(current.object);
    }
    return m_heights.at(object);
}
