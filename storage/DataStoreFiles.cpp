#include "storage/DataStoreFiles.h"

#include "storage/DataStore.h"
#include "storage/DataStoreHolds.h"
#include "storage/DataStoreType.h"
#include "util/File.h"
#include "util/FileDescriptorInputStream.h"
#include "util/FileDescriptorOutputStream.h"
#include "util/ReplacingFile.h"

std::unique_ptr<DataStore> loadFormattedDataStoreFile(const std::string& fileName) {
    File file;
    file.open(fileName, File::OPEN_EXISTING, true, false, true, false);
    FileDescriptorInputStream input(file);
    std::unique_ptr<DataStore> dataStore = newDataStoreFromFormattedFile(input, false);
    // A compressed file's command reports its failure at the close.
    file.close();
    return dataStore;
}

void saveFormattedDataStoreFile(DataStoreSlot& slot, const std::string& fileName) {
    DataStoreSlotHold hold(slot, DataStoreAccessMode::EXCLUSIVE);
    const DataStore& dataStore = *hold.getDataStore();
    ReplacingFile replacingFile(fileName);
    File file;
    file.open(replacingFile.getTemporaryFileName(), File::CREATE_OR_TRUNCATE, false, true, false, false);
    FileDescriptorOutputStream output(file);
    dataStore.saveFormatted(output);
    output.flush();
    // A compressed file is complete only when its command succeeded.
    file.close();
    replacingFile.commit();
}
