#ifndef ZARVO_TESTS_UTIL_COMPRESSIONTOOLS_H
#define ZARVO_TESTS_UTIL_COMPRESSIONTOOLS_H

// The tests of piped files need every compression command of the table.
// They come from Debian packages that scripts/setup.sh installs, so a
// missing one is a broken set-up: the tests fail naming it, they do not skip.

#include <cstring>
#include <string>

#include "util/File.h"
#include "util/RDFStoreException.h"

// The Debian package that installs the command.
inline const char* getCompressionToolPackage(const std::string& commandName) {
    static const char* const s_packages[][2] = {
        { "unzip", "unzip" }, { "zip", "zip" },
        { "gunzip", "gzip" }, { "gzip", "gzip" },
        { "bunzip2", "bzip2" }, { "bzip2", "bzip2" },
        { "uncompress", "gzip" }, { "compress", "ncompress" },
    };
    for (const auto& entry : s_packages)
        if (commandName == entry[0])
            return entry[1];
    return "unknown";
}

// Returns the empty text when every command of the table is installed;
// otherwise one paragraph per missing command, naming it, its package and
// the error that opening a piped file would give.
inline std::string describeMissingCompressionTools() {
    std::string description;
    for (const File::CommandsForExtension& commands : File::s_commandsForExtensions) {
        for (const char* command : { commands.readingCommand, commands.writingCommand }) {
            const std::string commandName(command, std::strcspn(command, " "));
            try {
                (void)File::getCommandPath(commandName);
            }
            catch (const RDFStoreException& exception) {
                description += "The compression tool '" + commandName + "' for '." + commands.extension + "' files is missing; install the Debian package '" +
                    getCompressionToolPackage(commandName) + "' (scripts/setup.sh does). Opening such a file fails with:\n" + exception.toString();
            }
        }
    }
    return description;
}

#endif // ZARVO_TESTS_UTIL_COMPRESSIONTOOLS_H
