#ifndef ZARVO_REASONING_STOREDRULES_H
#define ZARVO_REASONING_STOREDRULES_H

// Reading back the rules that the engine and the rule indexes write into
// store files: each rule is stored as its printed form under the empty
// prefix table, at most MAXIMUM_STORED_RULE_LENGTH bytes long.
//
// Threading: as the logic factory given.

#include <cstddef>
#include <string>

#include "logic/Logic.h"

constexpr size_t MAXIMUM_STORED_RULE_LENGTH = 1000000;

// The first rule that the Datalog reader finds in the text, built with the
// factory; null when the text holds no rule or the reader reports an error,
// so that nothing the reader did not produce is ever taken for a rule.
SmartPointer<const _Rule> parseStoredRule(const std::string& text, const SmartPointer<_LogicFactory>& logicFactory);

#endif // ZARVO_REASONING_STOREDRULES_H
