#ifndef ZARVO_LOGIC_LOGICSEQUENCES_H
#define ZARVO_LOGIC_LOGICSEQUENCES_H

// Helpers of the logic kinds' implementations for sequences of components:
// clone or substitute every element in order, keeping the element kind (a
// term yields a term, a formula a formula). Same threading rule as the
// objects themselves.

#include <cstddef>
#include <string>
#include <vector>

#include "logic/LogicObject.h"

template<class T>
std::vector<SmartPointer<const T>> cloneAll(const std::vector<SmartPointer<const T>>& objects, const SmartPointer<_LogicFactory>& logicFactory) {
    std::vector<SmartPointer<const T>> result;
    result.reserve(objects.size());
    for (const SmartPointer<const T>& object : objects)
        result.push_back(static_pointer_cast<const T>(object->doClone(logicFactory)));
    return result;
}

// The counter is passed on, so numbers taken by earlier elements are seen by later ones.
template<class T>
std::vector<SmartPointer<const T>> applyToAll(const std::vector<SmartPointer<const T>>& objects, const Substitution& substitution, bool renameLocal, size_t& renamingCounter) {
    std::vector<SmartPointer<const T>> result;
    result.reserve(objects.size());
    for (const SmartPointer<const T>& object : objects)
        result.push_back(static_pointer_cast<const T>(object->doApply(substitution, renameLocal, renamingCounter)));
    return result;
}

template<class T>
void appendPrintedForms(std::string& text, const char* separator, const std::vector<SmartPointer<const T>>& objects, const Prefixes& prefixes) {
    for (size_t index = 0; index < objects.size(); ++index) {
        if (index != 0)
            text.append(separator);
        text.append(objects[index]->toString(prefixes));
    }
}

#endif // ZARVO_LOGIC_LOGICSEQUENCES_H
