/*
 * Provides a test fixture with a fresh factory and a prefix table, and one-line helpers that build
 * terms, triples and calls through that factory. Since the helpers go through the factory, equal
 * requests return the same shared object while it is alive. Tests that derive from the fixture
 * therefore can compare results by pointer.
 */
#ifndef ZARVO_TESTS_LOGIC_LOGICTESTSUPPORT_H
#define ZARVO_TESTS_LOGIC_LOGICTESTSUPPORT_H

// Shorthands for building logic objects in tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/Logic.h"
#include "util/Prefixes.h"
#include "util/Vocabulary.h"

inline const std::string EX = "http://example.org/";

class LogicTest : public ::testing::Test {

protected:

    // The standard prefixes come first and ex: is added for the test namespace. The check is a
    // non-fatal one because a fatal assertion cannot be used in a constructor.
    LogicTest() : factory(new _LogicFactory()), prefixes(Prefixes::StandardPrefixesTag()) {
        EXPECT_TRUE(prefixes.declarePrefix("ex:", EX));
    }

    SmartPointer<const _Variable> var(const std::string& name) {
        return factory->getVariable(name);
    }

    SmartPointer<const _ResourceByName> iri(const std::string& localName) {
        return factory->getIRIReference(EX + localName);
    }

    SmartPointer<const _ResourceByName> rdfType() {
        return factory->getIRIReference(RDF_TYPE);
    }

    SmartPointer<const _ResourceByName> integer(const std::string& lexicalForm) {
        return factory->getLiteral(lexicalForm, XSD_INTEGER);
    }

    SmartPointer<const _ResourceByID> id(ResourceID resourceID) {
        return factory->getResourceByID(resourceID);
    }

    SmartPointer<const _Atom> triple(const SmartPointer<const _Term>& subject, const SmartPointer<const _Term>& predicate, const SmartPointer<const _Term>& object) {
        return factory->getRDFAtom(subject, predicate, object);
    }

    SmartPointer<const _BuiltinFunctionCall> call(const std::string& name, const std::vector<SmartPointer<const _BuiltinExpression>>& arguments) {
        return factory->getBuiltinFunctionCall(name, arguments);
    }

    SmartPointer<const _BuiltinFunctionCall> call(const std::string& name, const SmartPointer<const _BuiltinExpression>& argument) {
        // The vector type is spelled out so that this reaches the list form and not one of the
        // other overloads.
        return call(name, std::vector<SmartPointer<const _BuiltinExpression>>{ argument });
    }

    SmartPointer<const _BuiltinFunctionCall> call(const std::string& name, const SmartPointer<const _BuiltinExpression>& first, const SmartPointer<const _BuiltinExpression>& second) {
        return call(name, std::vector<SmartPointer<const _BuiltinExpression>>{ first, second });
    }

    // The helpers above dereference this pointer, so none of them may be called after a test
    // resets it.
    SmartPointer<_LogicFactory> factory;
    Prefixes prefixes;

};

#endif // ZARVO_TESTS_LOGIC_LOGICTESTSUPPORT_H
