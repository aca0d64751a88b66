#include "storage/DataStoreFiles.h"

#include "storage/DataStore.h"
#include "storage/DataStoreHolds.h"
#include "storage/DataStoreType.h"
#include "util/File.h"
#include "util/FileDescriptorInputStream.h"
#include "util/OutputTarget.h"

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
    // Opened before the store is taken: a file that cannot be written is
    // refused without waiting for the store.
    OutputTarget target(fileName);
    {
        DataStoreSlotHold hold(slot, DataStoreAccessMode::EXCLUSIVE);
        OutputStream& output = target.getOutputStream();
        hold.getDataStore()->saveFormatted(output);
        output.flush();
    }
    // A compressed file is complete only when its command succeeded.
    target.commit();
}
