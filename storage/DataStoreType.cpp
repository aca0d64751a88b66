#include "storage/DataStoreType.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "util/MemoryLimits.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"

namespace {

    class DataStoreTypeRegistry {

    public:

        void registerDataStoreType(const std::string& dataStoreTypeName, const DataStoreType& dataStoreType) {
            m_dataStoreTypesByName[dataStoreTypeName] = &dataStoreType;
        }

        // The few names are compared in turn, so that a caller's name, of
        // any length, is not copied to be looked up.
        const DataStoreType& getDataStoreType(std::string_view dataStoreTypeName) const {
            for (const auto& [name, dataStoreType] : m_dataStoreTypesByName)
                if (name == dataStoreTypeName)
                    return *dataStoreType;
            THROW_RDF_STORE_EXCEPTION("Unknown data store type with name '", quotedInput(dataStoreTypeName), "'.");
        }

        std::vector<std::string> getDataStoreTypeNames() const {
            std::vector<std::string> names;
            for (const auto& nameAndType : m_dataStoreTypesByName)
                names.push_back(nameAndType.first);
            std::sort(names.begin(), names.end());
            return names;
        }

    private:

        std::unordered_map<std::string, const DataStoreType*> m_dataStoreTypesByName;   // filled before main

    };

    // Constructed on first use, whichever static store type asks first.
    DataStoreTypeRegistry& getDataStoreTypeRegistry() {
        static DataStoreTypeRegistry s_dataStoreTypeRegistry;
        return s_dataStoreTypeRegistry;
    }

    // Written in store files: do not change.
    constexpr char FORMATTED_MAGIC[] = "DataStore-Formatted";

    constexpr size_t MAXIMUM_TYPE_NAME_LENGTH = 4096;

    std::unique_ptr<DataStore> makeDataStore(std::string_view dataStoreTypeName, bool usesOptimizedEquality) {
        // A program that uses the library makes its stores, and the threads
        // that fill them, after whatever limit it runs under was set: under
        // an address-space limit the allocator's arenas are kept to their
        // share from here, as the shell keeps them from its start, so that
        // the arenas of import threads do not take the room of the stores.
        limitAllocatorArenas();
        return getDataStoreTypeRegistry().getDataStoreType(dataStoreTypeName).newDataStore(usesOptimizedEquality);
    }

}

DataStoreType::DataStoreType(const char* dataStoreTypeName) :
    m_dataStoreTypeName(dataStoreTypeName)
{
    getDataStoreTypeRegistry().registerDataStoreType(m_dataStoreTypeName, *this);
}

DataStoreType::~DataStoreType() {
}

std::unique_ptr<DataStore> newDataStore(const char* dataStoreTypeName, bool usesOptimizedEquality) {
    return makeDataStore(dataStoreTypeName, usesOptimizedEquality);
}

std::vector<std::string> getDataStoreTypeNames() {
    return getDataStoreTypeRegistry().getDataStoreTypeNames();
}

std::unique_ptr<DataStore> newDataStoreFromFormattedFile(InputStream& input, bool magicRead) {
    if (!magicRead && !input.checkNextString(FORMATTED_MAGIC))
        THROW_RDF_STORE_EXCEPTION("The specified file does not seem to contain a data store.");
    std::string dataStoreTypeName;
    input.readString(dataStoreTypeName, MAXIMUM_TYPE_NAME_LENGTH);
    const uint8_t usesOptimizedEquality = input.readValue<uint8_t>();
    std::unique_ptr<DataStore> dataStore = makeDataStore(dataStoreTypeName, usesOptimizedEquality != 0);
    dataStore->loadFormatted(input, true, true);
    return dataStore;
}
