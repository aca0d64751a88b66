/*
 * Turns resources into families and numbers and back, in two layers that share no state once a
 * dictionary is built. The static layer fills process-wide tables from datatype factories, and
 * parses and prints values through them. A dictionary copies that registration once, in its
 * constructor, into its own Datatype objects and lookup tables, so a factory registered later is
 * unknown to it. The counter, the two ID-indexed arrays and the pool are handed to the families by
 * reference, so construction, initialisation, loading, discarding and destruction must each touch
 * them in a fixed order. Reading an ID back goes from counter to datatype slot to family, which
 * alone interprets the handle.
 */
#include "dictionary/Dictionary.h"

#include <algorithm>
#include <sstream>

#include "util/MemoryShortage.h"
#include "util/Prefixes.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"

// ------------------------------------------------------------------------
// The registry. Each table is a function-local static, so that it exists
// before the first registration whatever the order of the units' static
// initialisers, and is destroyed after the last registrar.

std::vector<DatatypeFactory*>& Dictionary::getRegisteredDatatypeFactories() {
    static std::vector<DatatypeFactory*> s_registeredDatatypeFactories;
    return s_registeredDatatypeFactories;
}

std::array<DatatypeFactory*, NUMBER_OF_DATATYPE_IDS>& Dictionary::getDatatypeFactoriesByID() {
    // Constant-initialised: all null before any code runs.
    static std::array<DatatypeFactory*, NUMBER_OF_DATATYPE_IDS> s_datatypeFactoriesByID{};
    return s_datatypeFactoriesByID;
}

std::array<std::string, NUMBER_OF_DATATYPE_IDS>& Dictionary::getDatatypeIRIsByID() {
    static std::array<std::string, NUMBER_OF_DATATYPE_IDS> s_datatypeIRIsByID;
    return s_datatypeIRIsByID;
}

std::map<std::string, DatatypeID>& Dictionary::getDatatypeIDsByIRI() {
    static std::map<std::string, DatatypeID> s_datatypeIDsByIRI;
    return s_datatypeIDsByIRI;
}

void Dictionary::registerDatatypeFactory(DatatypeFactory& datatypeFactory) {
    // Touch every table first, so that all of them are constructed before
    // the caller's registrar arranges its own destruction.
    std::vector<DatatypeFactory*>& registeredDatatypeFactories = getRegisteredDatatypeFactories();
    std::array<DatatypeFactory*, NUMBER_OF_DATATYPE_IDS>& datatypeFactoriesByID = getDatatypeFactoriesByID();
    std::array<std::string, NUMBER_OF_DATATYPE_IDS>& datatypeIRIsByID = getDatatypeIRIsByID();
    std::map<std::string, DatatypeID>& datatypeIDsByIRI = getDatatypeIDsByIRI();
    // Only the address is kept, so the factory must stay alive until it is unregistered.
    registeredDatatypeFactories.push_back(&datatypeFactory);
    // Plain assignment: if two factories name the same ID, the later registration takes the slot.
    // The constructor walks the factories in the same order, so a dictionary resolves such a clash
    // the same way.
    for (const auto& [datatypeID, datatypeIRI] : datatypeFactory.getDatatypeIRIsByID()) {
        datatypeIRIsByID[datatypeID] = datatypeIRI;
        datatypeFactoriesByID[datatypeID] = &datatypeFactory;
    }
    // Several IRIs may lead to one ID, so this map can hold more entries than the by-ID table has
    // filled slots.
    for (const auto& [datatypeIRI, datatypeID] : datatypeFactory.getDatatypeIDsByAllIRIs())
        datatypeIDsByIRI[datatypeIRI] = datatypeID;
}

void Dictionary::unregisterDatatypeFactory(DatatypeFactory& datatypeFactory) {
    std::vector<DatatypeFactory*>& registeredDatatypeFactories = getRegisteredDatatypeFactories();
    // Factories are matched by address. One that is not registered leaves every table as it was,
    // so a second call for the same factory does nothing.
    auto position = std::find(registeredDatatypeFactories.begin(), registeredDatatypeFactories.end(), &datatypeFactory);
    if (position == registeredDatatypeFactories.end())
        return;
    registeredDatatypeFactories.erase(position);
    for (const auto& entry : datatypeFactory.getDatatypeIRIsByID()) {
        // An empty IRI and a null factory are the state of a slot that was never registered, so
        // later lookups of this ID fail as unknown. Dictionaries that already exist have their own
        // tables, which are not changed here.
        getDatatypeIRIsByID()[entry.first].clear();
        getDatatypeFactoriesByID()[entry.first] = nullptr;
    }
    for (const auto& entry : datatypeFactory.getDatatypeIDsByAllIRIs())
        getDatatypeIDsByIRI().erase(entry.first);
}

// ------------------------------------------------------------------------
// Construction and administration.

Dictionary::Dictionary(MemoryManager& memoryManager, bool parallel) :
    m_nextResourceID(1),
    m_lexicalFormHandles(memoryManager),
    m_datatypeIDs(memoryManager),
    m_dataPool(memoryManager),
    m_memoryManager(memoryManager),
    m_parallel(parallel),
    m_datatypes(),
    m_datatypesByIRI(),
    m_datatypesByID{}
{
    // The smallest datatype ID of each element of m_datatypes.
    std::vector<DatatypeID> smallestDatatypeIDs;
    for (DatatypeFactory* datatypeFactory : getRegisteredDatatypeFactories()) {
        // Every family gets the same counter, arrays and pool, which is what makes their IDs one
        // common sequence. These members are declared before m_datatypes and so already exist
        // here, although they have no storage until initialize or load.
        std::unique_ptr<Datatype> datatype = datatypeFactory->createDatatype(m_memoryManager, m_nextResourceID, m_lexicalFormHandles, m_datatypeIDs, m_dataPool, m_parallel);
        // The raw pointers in both lookup tables stay valid when the unique_ptr is moved into
        // m_datatypes below, because the move passes on ownership and does not relocate the
        // object.
        for (const auto& entry : datatypeFactory->getDatatypeIDsByAllIRIs())
            m_datatypesByIRI[entry.first] = datatype.get();
        // Start value for the minimum. A factory that lists no IDs keeps 255 and so sorts behind
        // every family with a smaller ID.
        DatatypeID smallestDatatypeID = 255;
        for (const auto& entry : datatypeFactory->getDatatypeIRIsByID()) {
            m_datatypesByID[entry.first] = datatype.get();
            smallestDatatypeID = std::min(smallestDatatypeID, entry.first);
        }
        // Before the first datatype with a greater smallest ID, so that equal
        // smallest IDs keep registration order.
        const size_t index = static_cast<size_t>(std::upper_bound(smallestDatatypeIDs.begin(), smallestDatatypeIDs.end(), smallestDatatypeID) - smallestDatatypeIDs.begin());
        // Both vectors are inserted into at the same index, so item i of one always describes item
        // i of the other. For smallest IDs registered as 5, 1, 5 the list grows as [5], [1, 5],
        // [1, 5, 5], the second 5 landing at index 2.
        smallestDatatypeIDs.insert(smallestDatatypeIDs.begin() + static_cast<std::ptrdiff_t>(index), smallestDatatypeID);
        // The resulting order decides which family initialises first and in which order the
        // sections are saved and loaded. Registration order alone would not do, since it can
        // follow the unspecified order in which units run their static initialisers.
        m_datatypes.insert(m_datatypes.begin() + static_cast<std::ptrdiff_t>(index), std::move(datatype));
    }
}

// The lookup tables go first because they point into m_datatypes, and the datatypes go before the
// pool and the arrays because they were given references to them.
Dictionary::~Dictionary() {
    m_datatypesByIRI.clear();
    m_datatypesByID.fill(nullptr);
    m_datatypes.clear();
    m_dataPool.deinitialize();
    m_datatypeIDs.deinitialize();
    m_lexicalFormHandles.deinitialize();
}

void Dictionary::initialize(size_t initialResourceCapacity) {
    // ID 0 is INVALID_RESOURCE_ID, so numbering starts at 1 and slot 0 of both arrays never
    // belongs to a resource.
    m_nextResourceID.store(1, std::memory_order_relaxed);
    // A size in bytes, hence the division for the handles. With 8-byte handles, a reservation of
    // 1,048,576 bytes would give 131,072 handle slots.
    const uint64_t reservationSize = m_memoryManager.getRegionReservationSize();
    if (!m_lexicalFormHandles.initialize(static_cast<size_t>(reservationSize / sizeof(LexicalFormHandle))))
        THROW_MEMORY_SHORTAGE("Cannot initialize the lexical form handles array in the dictionary.");
    if (!m_datatypeIDs.initialize(static_cast<size_t>(reservationSize)))
        THROW_MEMORY_SHORTAGE("Cannot initialize the datatype IDs array in the dictionary.");
    if (initialResourceCapacity > 0) {
        // N resources need N + 1 slots because slot 0 is taken. With a maximum of 1000 items, a
        // capacity of 999 passes and 1000 is refused. This test must stay first: it also stops the
        // largest size_t value before the + 1 below could wrap to 0.
        if (initialResourceCapacity >= m_lexicalFormHandles.getMaximumNumberOfItems() ||
            !m_lexicalFormHandles.ensureEndAtLeast(initialResourceCapacity + 1) ||
            !m_datatypeIDs.ensureEndAtLeast(initialResourceCapacity + 1))
        {
            THROW_MEMORY_SHORTAGE("Cannot reserve a sufficient amount of memory for the resources in the dictionary.");
        }
    }
    // The pool must be ready before the datatypes initialise, because they intern the reserved
    // resources while doing so and may place entries in it.
    m_dataPool.initialize();
    for (std::unique_ptr<Datatype>& datatype : m_datatypes)
        datatype->initialize(initialResourceCapacity);
}

void Dictionary::setNumberOfThreads(size_t numberOfThreads) {
    // Parallel tables shard their counters by the thread count and divide by
    // it, so 0 must never reach them.
    if (numberOfThreads == 0)
        numberOfThreads = 1;
    for (std::unique_ptr<Datatype>& datatype : m_datatypes)
        datatype->setNumberOfThreads(numberOfThreads);
}

// ------------------------------------------------------------------------
// Reading back.

bool Dictionary::getResource(ResourceID resourceID, ResourceType& resourceType, std::string& lexicalForm, std::string& datatypeIRI) const {
    if (resourceID >= getNextResourceID())
        return false;
    if (resourceID == INVALID_RESOURCE_ID) {
        resourceType = UNDEFINED_RESOURCE;
        lexicalForm.clear();
        datatypeIRI.clear();
        return true;
    }
    const DatatypeID datatypeID = m_datatypeIDs[static_cast<size_t>(resourceID)];
    // Throws for a slot that holds no served datatype, and does so before any output has been
    // changed.
    const Datatype& datatype = getDatatypeForID(datatypeID);
    datatype.getResource(m_lexicalFormHandles[static_cast<size_t>(resourceID)], datatypeID, lexicalForm, datatypeIRI);
    // The cast below relies on ResourceType giving IRI references and blank nodes the same numbers
    // as their datatype IDs, so neither enumeration can be renumbered alone. The IRI is cleared
    // because these two kinds of resource have no datatype to report to the caller.
    if (datatypeID == D_IRI_REFERENCE || datatypeID == D_BLANK_NODE) {
        resourceType = static_cast<ResourceType>(datatypeID);
        datatypeIRI.clear();
    }
    else
        resourceType = LITERAL;
    return true;
}

bool Dictionary::getResource(ResourceID resourceID, std::string& lexicalForm, DatatypeID& datatypeID) const {
    if (resourceID >= getNextResourceID())
        return false;
    if (resourceID == INVALID_RESOURCE_ID) {
        lexicalForm.clear();
        datatypeID = D_INVALID_DATATYPE_ID;
        return true;
    }
    const DatatypeID storedDatatypeID = m_datatypeIDs[static_cast<size_t>(resourceID)];
    getDatatypeForID(storedDatatypeID).getResource(m_lexicalFormHandles[static_cast<size_t>(resourceID)], storedDatatypeID, lexicalForm);
    // Assigned only after the family has returned, so the caller's datatype ID keeps its old value
    // if the lookup or the family throws.
    datatypeID = storedDatatypeID;
    return true;
}

// ------------------------------------------------------------------------
// Saving and loading.

void Dictionary::save(OutputStream& outputStream) const {
    // doLoad reads these parts in exactly this order, so the two methods must change together.
    outputStream.writeString("Dictionary");
    outputStream.saveMemoryRegion(m_lexicalFormHandles);
    outputStream.saveMemoryRegion(m_datatypeIDs);
    outputStream.writeValue<uint64_t>(m_nextResourceID.load(std::memory_order_relaxed));
    m_dataPool.save(outputStream);
    // Neither the number of families nor their names are written here. The loading process must
    // therefore have the same families in the same order for each section to reach its owner.
    for (const std::unique_ptr<Datatype>& datatype : m_datatypes)
        datatype->save(outputStream);
}

void Dictionary::load(InputStream& inputStream) {
    try {
        doLoad(inputStream);
    }
    catch (...) {
        // A half-replaced dictionary would hand out IDs that clash with the
        // loaded ones; empty it instead and report the load's own error.
        try {
            // Also resets the counter and interns the reserved resources again, so the dictionary
            // can be used after a failed load.
            initialize(0);
        }
        catch (const RDFStoreException&) {
            // Out of memory for an empty dictionary: the load's error is the
            // one that explains what happened.
        }
        // The inner handler has ended by now, so this rethrows the exception of doLoad and not one
        // raised by initialize.
        throw;
    }
}

void Dictionary::doLoad(InputStream& inputStream) {
    if (!inputStream.checkNextString("Dictionary"))
        reportInvalidInputFile();
    inputStream.loadMemoryRegion(m_lexicalFormHandles);
    inputStream.loadMemoryRegion(m_datatypeIDs);
    // Stored as read, whatever its value; checkLoadedResourceMapping decides below whether it is
    // acceptable.
    m_nextResourceID.store(inputStream.readValue<uint64_t>(), std::memory_order_relaxed);
    m_dataPool.load(inputStream);
    // Needs the pool loaded, since handles are compared with its end, and comes before the
    // families load, so that they start from a mapping that has passed these tests.
    checkLoadedResourceMapping();
    for (std::unique_ptr<Datatype>& datatype : m_datatypes)
        datatype->load(inputStream);
}

// Returns true iff the families of the datatype ID keep their resources in
// the data pool and use the entry's offset as the lexical form handle.
static bool isDataPoolHandle(DatatypeID datatypeID) noexcept {
    // The four listed types keep the value itself in the handle. Any other ID in the range counts
    // as pool-based by default, so a new type in that range that stores its own bits must be
    // listed here, or its values would be refused on loading as offsets outside the pool.
    switch (datatypeID) {
    case D_XSD_INTEGER:
    case D_XSD_FLOAT:
    case D_XSD_DOUBLE:
    case D_XSD_BOOLEAN:
        return false;
    default:
        return D_IRI_REFERENCE <= datatypeID && datatypeID <= D_XSD_DURATION;
    }
}

void Dictionary::checkLoadedResourceMapping() const {
    // A counter of 1 is accepted and means that there are no resources. In the condition below,
    // the test for an empty datatype-ID array must precede the read of its item 0, which relies on
    // that item being present.
    const ResourceID nextResourceID = m_nextResourceID.load(std::memory_order_relaxed);
    // Every ID below the counter must lie inside both reservations. A
    // parallel dictionary hands out blocks of IDs before the arrays reach
    // them, so the committed ends may lie below the counter: the IDs between
    // read as gaps (the reserved but uncommitted pages read as zeros).
    if (nextResourceID < 1 || nextResourceID > RESOURCE_ID_LIMIT ||
        m_lexicalFormHandles.getBegin() != 0 || m_datatypeIDs.getBegin() != 0 ||
        nextResourceID > m_lexicalFormHandles.getMaximumNumberOfItems() || nextResourceID > m_datatypeIDs.getMaximumNumberOfItems() ||
        m_datatypeIDs.getEnd() == 0 || m_datatypeIDs[0] != D_INVALID_DATATYPE_ID)
    {
        reportInvalidInputFile();
    }
    const uint64_t poolEnd = m_dataPool.getNextFreeOffset();
    // Beyond the datatype-ID array's committed end every ID is a gap.
    const ResourceID checkedEnd = std::min<ResourceID>(nextResourceID, m_datatypeIDs.getEnd());
    for (ResourceID resourceID = 1; resourceID < checkedEnd; ++resourceID) {
        const DatatypeID datatypeID = m_datatypeIDs[static_cast<size_t>(resourceID)];
        if (datatypeID == D_INVALID_DATATYPE_ID)
            continue;
        // A file that uses a datatype with no family in this process is refused now, instead of
        // failing later when such a resource is first read.
        if (m_datatypesByID[datatypeID] == nullptr)
            reportInvalidInputFile();
        // The pool's end is exclusive and offset 0 is never an entry: with an end of 100, handles
        // 1 to 99 pass while 0 and 100 are refused.
        const LexicalFormHandle lexicalFormHandle = m_lexicalFormHandles[static_cast<size_t>(resourceID)];
        // Booleans keep 0 or 1; integers, floats and doubles their own bits.
        if ((isDataPoolHandle(datatypeID) && (lexicalFormHandle < 1 || lexicalFormHandle >= poolEnd)) ||
            (datatypeID == D_XSD_BOOLEAN && lexicalFormHandle > 1))
        {
            reportInvalidInputFile();
        }
    }
}

LoadedResourceIDs Dictionary::getLoadedResourceIDs() const {
    // Has 256 entries so that any value from 0 to 255 can index it. IDs without a family stay
    // false, among them 0, so gaps do not count as resources.
    std::array<bool, 256> knownDatatypeIDs{};
    for (size_t datatypeID = 0; datatypeID < NUMBER_OF_DATATYPE_IDS; ++datatypeID)
        knownDatatypeIDs[datatypeID] = (m_datatypesByID[datatypeID] != nullptr);
    // Beyond the committed end of the datatype-ID array every ID is a gap.
    const ResourceID end = std::min<ResourceID>(m_nextResourceID.load(std::memory_order_relaxed), m_datatypeIDs.getEnd());
    // Takes the address of the live datatype-ID array, which is why the result must not be used
    // after the dictionary changes.
    return LoadedResourceIDs(end, m_datatypeIDs.getData(), knownDatatypeIDs);
}

// ------------------------------------------------------------------------
// Statistics.

std::unique_ptr<ComponentStatistics> Dictionary::getComponentStatistics() const {
    std::unique_ptr<ComponentStatistics> result(new ComponentStatistics("Dictionary"));
    const uint64_t nextResourceID = m_nextResourceID.load(std::memory_order_relaxed);
    std::unique_ptr<ComponentStatistics> dataPoolStatistics = m_dataPool.getComponentStatistics();
    // The size must be read before the next line moves the pointer away. The mapping is measured
    // in slots below the counter, with slot 0 and gaps included, and not in committed memory.
    uint64_t aggregateSize = dataPoolStatistics->getItemIntegerValue("Size") + nextResourceID * sizeof(LexicalFormHandle);
    result->m_subcomponents.push_back(std::move(dataPoolStatistics));
    for (const std::unique_ptr<Datatype>& datatype : m_datatypes) {
        std::unique_ptr<ComponentStatistics> datatypeStatistics = datatype->getComponentStatistics();
        // Each family's component has to offer an item with exactly this name for its memory to
        // enter the total.
        aggregateSize += datatypeStatistics->getItemIntegerValue("Aggregate size");
        result->m_subcomponents.push_back(std::move(datatypeStatistics));
    }
    result->addIntegerItem("Resource mapping size", nextResourceID * sizeof(LexicalFormHandle));
    result->addIntegerItem("Aggregate size", aggregateSize);
    // With the counter at 5 this gives 4, because slot 0 is not a resource. IDs that were handed
    // out in blocks but not yet used are counted too, so in a parallel dictionary the number is an
    // upper bound.
    result->addIntegerItem("Number of resources", nextResourceID - 1);
    return result;
}

// ------------------------------------------------------------------------
// Values through the registry.

const DatatypeFactory& Dictionary::getDatatypeFactoryForID(DatatypeID datatypeID) {
    // The slot is null both for an ID that was never registered and for one whose factory has been
    // unregistered.
    const DatatypeFactory* datatypeFactory = getDatatypeFactoriesByID()[datatypeID];
    if (datatypeFactory == nullptr)
        reportUnknownDatatypeID(datatypeID);
    return *datatypeFactory;
}

void Dictionary::parseResourceValue(ResourceValue& resourceValue, ResourceType resourceType, const std::string& lexicalForm, const std::string& datatypeIRI) {
    switch (resourceType) {
    case UNDEFINED_RESOURCE:
        resourceValue.setDatatypeID(D_INVALID_DATATYPE_ID);
        return;
    case IRI_REFERENCE:
        // The datatype IRI of an IRI reference or a blank node is not used.
        getDatatypeFactoryForID(D_IRI_REFERENCE).parseResourceValue(resourceValue, lexicalForm, D_IRI_REFERENCE);
        return;
    case BLANK_NODE:
        getDatatypeFactoryForID(D_BLANK_NODE).parseResourceValue(resourceValue, lexicalForm, D_BLANK_NODE);
        return;
    case LITERAL: {
            const std::map<std::string, DatatypeID>& datatypeIDsByIRI = getDatatypeIDsByIRI();
            auto iterator = datatypeIDsByIRI.find(datatypeIRI);
            if (iterator == datatypeIDsByIRI.end())
                reportUnknownDatatypeIRI(datatypeIRI);
            // The ID serves only to find the factory. The IRI itself is passed on, so the family
            // still sees which of its accepted IRIs was given.
            getDatatypeFactoryForID(iterator->second).parseResourceValue(resourceValue, lexicalForm, datatypeIRI);
            return;
        }
    default:
        // Reached when the argument holds a number outside the four enumerators, for example after
        // a cast from an integer.
        reportUnknownResourceType();
    }
}

void Dictionary::parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, DatatypeID datatypeID) {
    // Handled before the lookup, because no family serves this ID and the lookup would throw.
    if (datatypeID == D_INVALID_DATATYPE_ID)
        resourceValue.setDatatypeID(D_INVALID_DATATYPE_ID);
    else
        getDatatypeFactoryForID(datatypeID).parseResourceValue(resourceValue, lexicalForm, datatypeID);
}

void Dictionary::toLexicalForm(const ResourceValue& resourceValue, std::string& lexicalForm) {
    if (resourceValue.getDatatypeID() == D_INVALID_DATATYPE_ID)
        lexicalForm = "UNDEF";
    else
        getDatatypeFactoryForID(resourceValue.getDatatypeID()).toLexicalForm(resourceValue, lexicalForm);
}

void Dictionary::toTurtleLiteral(const ResourceValue& resourceValue, const Prefixes& prefixes, std::string& literalText) {
    if (resourceValue.getDatatypeID() == D_INVALID_DATATYPE_ID)
        literalText = "UNDEF";
    else
        getDatatypeFactoryForID(resourceValue.getDatatypeID()).toTurtleLiteral(resourceValue, prefixes, literalText);
}

uint8_t Dictionary::getEffectiveBooleanValue(const ResourceValue& resourceValue) {
    // A value of no registered datatype has no effective boolean value.
    const DatatypeFactory* datatypeFactory = getDatatypeFactoriesByID()[resourceValue.getDatatypeID()];
    // Does not use getDatatypeFactoryForID, which throws for an unregistered ID: here the caller
    // gets EBV_ERROR as an ordinary result.
    if (resourceValue.getDatatypeID() == D_INVALID_DATATYPE_ID || datatypeFactory == nullptr)
        return EBV_ERROR;
    return datatypeFactory->getEffectiveBooleanValue(resourceValue);
}

// ------------------------------------------------------------------------
// Errors.

void Dictionary::reportUnknownResourceType() {
    THROW_RDF_STORE_EXCEPTION("Unknown resource type.");
}

void Dictionary::reportUnknownDatatypeID(DatatypeID datatypeID) {
    // The cast makes the ID print as a number; an 8-bit value sent to a stream directly would
    // appear as a character, 65 as the letter A.
    THROW_RDF_STORE_EXCEPTION("Datatype ID '", static_cast<unsigned>(datatypeID), "' is unknown.");
}

void Dictionary::reportUnknownDatatypeIRI(const std::string& datatypeIRI) {
    THROW_RDF_STORE_EXCEPTION("Datatype IRI '", quotedInput(datatypeIRI), "' is unknown.");
}

void Dictionary::reportInvalidInputFile() {
    THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load Dictionary.");
}

// ------------------------------------------------------------------------

std::ostream& operator<<(std::ostream& output, const ResourceValue& resourceValue) {
    std::string literalText;
    // Throws for a value whose datatype ID has no registered factory, in which case nothing has
    // been written to the stream yet.
    Dictionary::toTurtleLiteral(resourceValue, Prefixes::s_defaultPrefixes, literalText);
    return output << literalText;
}

void Dictionary::discardResourcesSince(const DictionaryMark& mark) noexcept {
    const ResourceID nextResourceID = getNextResourceID();
    // A mark at or above the counter means that no ID was handed out since. A mark of 0 is
    // ignored, as it would make INVALID_RESOURCE_ID the next ID to be given out.
    if (mark.m_nextResourceID >= nextResourceID || mark.m_nextResourceID == 0)
        return;
    // The tables read their entries in the pool while they move them, so
    // they go first.
    for (std::unique_ptr<Datatype>& datatype : m_datatypes)
        datatype->discardResourcesSince(mark);
    m_dataPool.discardEntriesFrom(mark.m_nextPoolOffset);
    // The mark is the first ID to go, and so also the new exclusive end. With a mark of 10 and a
    // counter of 14, IDs 10 to 13 disappear, slots 0 to 9 remain and the next new resource gets
    // 10.
    m_lexicalFormHandles.shrinkEndTo(static_cast<size_t>(mark.m_nextResourceID));
    m_datatypeIDs.shrinkEndTo(static_cast<size_t>(mark.m_nextResourceID));
    m_nextResourceID.store(mark.m_nextResourceID, std::memory_order_relaxed);
}
