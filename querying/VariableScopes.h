#ifndef ZARVO_QUERYING_VARIABLESCOPES_H
#define ZARVO_QUERYING_VARIABLESCOPES_H

// The scopes of a query's variables, as the compiler needs them to give a
// part of a query the bindings made outside it without changing its
// answers.
//
// A plan passes values sideways: a part opened after others reads their
// values from the argument buffer. That is a join by compatibility only
// when the part's answers for a passed value are exactly its own answers
// that agree with it. It is not so when the value reaches a FILTER or BIND
// for which the part leaves the variable unbound in some answer, or an
// OPTIONAL or MINUS part whose mandatory part may leave it unbound: there
// the part would see a value it must not see. Such variables are the
// part's unsafe inputs; the compiler gives the part its own value and
// joins the two by compatibility instead (CompatibilityIterator).
//
// A FILTER or BIND sees only the variables of its own group (for the
// FILTERs at the top of an OPTIONAL's group, those of the left join's
// mandatory part too): scopeExpressionVariables reads every other variable
// as unbound, written as the undefined constant. A variable that nothing in
// the query binds is left as it stands, so that the compiler still refuses
// it.
//
// All functions are pure; positions are those of the given term array,
// which holds every term of the formula. scopeQuery is the one rebuilding of
// a query before it is planned, for the compiler and for the planners of
// the node server alike.

#include "logic/Logic.h"
#include "querying/TermArray.h"
#include "storage/TupleIterator.h"

// Fills result with the positions of the variables that every answer of the
// formula binds.
void getCertainVariableArguments(const SmartPointer<const _Formula>& formula, const TermArray& termArray, ArgumentIndexSet& result);

// Fills result with the positions of the variables the formula's patterns
// can bind (FILTERs bind nothing, a BIND only its variable, a MINUS only
// what its main part binds; EXISTS patterns bind nothing outside them).
void getBindableVariableArguments(const SmartPointer<const _Formula>& formula, const TermArray& termArray, ArgumentIndexSet& result);

// Fills result with the positions of the variables whose values the formula
// may not be given from outside: every answer it gives for a passed value
// must be one of its own answers compatible with that value.
void getUnsafeInputArguments(const SmartPointer<const _Formula>& formula, const TermArray& termArray, ArgumentIndexSet& result);

// The same for an OPTIONAL part given the values of the left join's earlier
// parts, whose top-level FILTERs are the left join's condition and see
// those values by design.
void getUnsafeOptionalPartArguments(const SmartPointer<const _Formula>& part, const TermArray& termArray, ArgumentIndexSet& result);

// The FILTERs at the top of an OPTIONAL part's group, and the rest.
void splitOptionalPart(const SmartPointer<const _Formula>& part, std::vector<SmartPointer<const _Formula>>& conditions, std::vector<SmartPointer<const _Formula>>& patterns);

// The formula with every variable that a FILTER or BIND reads outside its
// scope, and that the formula binds elsewhere, replaced by the undefined
// constant.
SmartPointer<const _Formula> scopeExpressionVariables(const SmartPointer<const _Formula>& formula);

// The query rebuilt for planning: the local variables of subqueries and
// MINUS parts get fresh names, every FILTER and BIND reads only the
// variables of its own group (scopeExpressionVariables), and a variable
// that a MINUS part then no longer shares is named afresh too. The answer
// terms and DISTINCT stay. A query without subqueries, MINUS or variables
// read out of scope comes out equal to the one given (logic objects are
// interned). Requires: the query as parsed; scoping it twice renames its
// local variables twice.
SmartPointer<const _Query> scopeQuery(const SmartPointer<const _Query>& query);

#endif // ZARVO_QUERYING_VARIABLESCOPES_H
