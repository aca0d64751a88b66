#ifndef ZARVO_LOGIC_LOGIC_H
#define ZARVO_LOGIC_LOGIC_H

// The whole logic model: the factory and every kind of logic object, the
// visitor, the walker and the term collector, and expression printing.

#include "logic/BuiltinExpressionPrinter.h"
#include "logic/LogicFactory.h"
#include "logic/LogicObjectVisitor.h"
#include "logic/LogicObjectWalker.h"

#endif // ZARVO_LOGIC_LOGIC_H
