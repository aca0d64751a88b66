#ifndef ZARVO_TESTS_FORMATS_UNUSEDLOGICFACTORY_H
#define ZARVO_TESTS_FORMATS_UNUSEDLOGICFACTORY_H

// The data handlers never read the logic factory that load passes on; only
// rule readers build logic objects. These tests are built without the logic
// model, so they hand load a reference to storage that holds no factory and
// is never read. Tests of rule readers make a real factory.

#include <cstddef>

class _LogicFactory;
template<class T> class SmartPointer;

inline const SmartPointer<_LogicFactory>& unusedLogicFactory() {
    alignas(std::max_align_t) static const unsigned char s_storage[64] = {};
    return *reinterpret_cast<const SmartPointer<_LogicFactory>*>(s_storage);
}

#endif // ZARVO_TESTS_FORMATS_UNUSEDLOGICFACTORY_H
