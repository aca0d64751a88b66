#include "util/ReplacingFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "util/RDFStoreException.h"

namespace {

    std::atomic<uint64_t> s_nextTemporaryNumber{ 0 };

}

ReplacingFile::ReplacingFile(const std::string& targetFileName) :
    m_targetFileName(targetFileName),
    m_committed(false)
{
    const size_t separator = targetFileName.find_last_of("/\\");
    const std::string directory = (separator == std::string::npos ? std::string() : targetFileName.substr(0, separator + 1));
    const std::string baseName = (separator == std::string::npos ? targetFileName : targetFileName.substr(separator + 1));
    for (int attempt = 0; ; ++attempt) {
        m_temporaryFileName = directory + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(s_nextTemporaryNumber++) + "-" + baseName;
        const int fileDescriptor = ::open(m_temporaryFileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
        if (fileDescriptor != -1) {
            ::close(fileDescriptor);
            return;
        }
        const int errorNumber = errno;
        if (errorNumber != EEXIST || attempt == 100) {
            m_temporaryFileName.clear();
            THROW_RDF_STORE_EXCEPTION("Cannot open file '", targetFileName, "'; error ", errorNumber);
        }
    }
}

ReplacingFile::~ReplacingFile() {
    if (!m_committed && !m_temporaryFileName.empty())
        ::unlink(m_temporaryFileName.c_str());
}

void ReplacingFile::commit() {
    if (::rename(m_temporaryFileName.c_str(), m_targetFileName.c_str()) != 0)
        THROW_RDF_STORE_EXCEPTION("Cannot replace file '", m_targetFileName, "'; error ", errno);
    m_committed = true;
}
