#ifndef ZARVO_DICTIONARY_DATATYPEFACTORY_H
#define ZARVO_DICTIONARY_DATATYPEFACTORY_H

// DatatypeFactory: the factory of one datatype family. One static instance
// exists per family, registered before main through a
// DatatypeFactoryInitializer; it knows the family's datatype IDs and IRIs,
// converts between lexical forms and ResourceValues, and creates the
// family's Datatype for every dictionary.
//
// Every concrete factory holds two maps (in MappedDatatypeFactory),
// returned by reference: its datatype IDs to their canonical IRIs, and every
// IRI it accepts (canonical and further ones) to its datatype ID. A value
// of a further IRI is stored and printed under the canonical IRI of its ID.
//
// Threading: the registry is written only during static initialisation, on
// one thread, and then only read; all factory operations are const and may
// run on any thread at once.
//
// Ownership: the initializer owns its factory; the registry only points to
// it. createDatatype hands the new Datatype to the caller.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "dictionary/DataPool.h"
#include "dictionary/Datatype.h"
#include "dictionary/DatatypeID.h"
#include "dictionary/ResourceValue.h"
#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/ResourceID.h"

class Prefixes;

class DatatypeFactory {

public:

    virtual ~DatatypeFactory() { }

    // The family's datatype IDs and their canonical IRIs.
    virtual const std::unordered_map<DatatypeID, std::string>& getDatatypeIRIsByID() const = 0;

    // Every IRI the family accepts and its datatype ID.
    virtual const std::unordered_map<std::string, DatatypeID>& getDatatypeIDsByAllIRIs() const = 0;

    // A new Datatype of the family over the dictionary's shared objects: the
    // variant on ParallelHashTable when parallel is set, else the one on
    // SequentialHashTable. It has no storage until initialize or load.
    virtual std::unique_ptr<Datatype> createDatatype(MemoryManager& memoryManager, std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool, bool parallel) const = 0;

    // resourceValue becomes the value of the lexical form under the datatype
    // IRI, one of the family's; an invalid lexical form throws
    // RDFStoreException with the family's message.
    virtual void parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, const std::string& datatypeIRI) const = 0;

    // The same for datatypeID, one of the family's datatype IDs.
    virtual void parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, DatatypeID datatypeID) const = 0;

    // lexicalForm becomes the canonical lexical form of the value.
    virtual void toLexicalForm(const ResourceValue& resourceValue, std::string& lexicalForm) const = 0;

    // literalText becomes the value written as Turtle, datatype IRIs
    // abbreviated with the prefixes where the family writes them.
    virtual void toTurtleLiteral(const ResourceValue& resourceValue, const Prefixes& prefixes, std::string& literalText) const = 0;

    // EBV_FALSE, EBV_TRUE or EBV_ERROR (the value has no effective boolean
    // value).
    virtual uint8_t getEffectiveBooleanValue(const ResourceValue& resourceValue) const = 0;

    // Dictionary::registerDatatypeFactory(*this).
    void registerFactory();

    // Dictionary::unregisterDatatypeFactory(*this).
    void unregisterFactory();

};

// A factory that keeps its two maps as members, given to the constructor
// or filled by the derived constructor.
class MappedDatatypeFactory : public DatatypeFactory {

public:

    const std::unordered_map<DatatypeID, std::string>& getDatatypeIRIsByID() const override { return m_datatypeIRIsByID; }

    const std::unordered_map<std::string, DatatypeID>& getDatatypeIDsByAllIRIs() const override { return m_datatypeIDsByAllIRIs; }

protected:

    MappedDatatypeFactory() = default;

    MappedDatatypeFactory(std::unordered_map<DatatypeID, std::string> datatypeIRIsByID, std::unordered_map<std::string, DatatypeID> datatypeIDsByAllIRIs) :
        m_datatypeIRIsByID(std::move(datatypeIRIsByID)),
        m_datatypeIDsByAllIRIs(std::move(datatypeIDsByAllIRIs))
    {
    }

    // Both written only by the constructors; immutable afterwards.
    std::unordered_map<DatatypeID, std::string> m_datatypeIRIsByID;
    std::unordered_map<std::string, DatatypeID> m_datatypeIDsByAllIRIs;

};

// The static registrar of one family: constructing it constructs the
// factory and registers it; destroying it destroys the factory without
// unregistering it (the registry is not used after main returns). Each
// family's unit defines one:
//     static DatatypeFactoryInitializer<XFactory> s_datatypeFactoryInitializer;
// after the unit's static IRI strings, which the factory's constructor
// reads.
template<class F>
class DatatypeFactoryInitializer {

public:

    DatatypeFactoryInitializer() : m_datatypeFactory() {
        m_datatypeFactory.registerFactory();
    }

    F& getDatatypeFactory() noexcept { return m_datatypeFactory; }

private:

    F m_datatypeFactory;

};

#endif // ZARVO_DICTIONARY_DATATYPEFACTORY_H
