#include "util/RDFStoreException.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// A build that hands the compiler source paths relative to the build
// directory (a compiler cache does, to share objects between checkouts)
// gives file names that start with steps up out of it; the part after them
// is the name relative to the source tree.
std::string relativeToSourceTree(std::string file) {
    size_t start = 0;
    for (;;) {
        if (file.compare(start, 3, "../") == 0)
            start += 3;
        else if (file.compare(start, 2, "./") == 0)
            start += 2;
        else
            break;
    }
    file.erase(0, start);
    return file;
}

// strerror_r comes in two forms: the GNU one returns the text, which may
// lie outside the buffer, and the POSIX one fills the buffer and returns 0.
[[maybe_unused]] const char* getErrorText(const char* text, const char*) noexcept {
    return text;
}

[[maybe_unused]] const char* getErrorText(int result, const char* buffer) noexcept {
    return result == 0 ? buffer : nullptr;
}

}

std::string describeSystemError(int errorNumber) {
    // strerror itself may share one buffer between threads.
    char buffer[256] = { 0 };
    const char* const text = getErrorText(::strerror_r(errorNumber, buffer, sizeof(buffer)), buffer);
    return buildMessage("error ", errorNumber, ": ", text != nullptr && *text != '\0' ? text : "Unknown error");
}

FailureKind getFailureKindOfErrorNumber(int errorNumber) noexcept {
    switch (errorNumber) {
    case ENOMEM:
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EMFILE:
    case ENFILE:
    case EAGAIN:
        return FailureKind::RESOURCES;
    case EIO:
        return FailureKind::INTERNAL;
    default:
        return FailureKind::REQUEST;
    }
}

FailureKind getGravestKind(const std::vector<RDFStoreException>& exceptions) noexcept {
    FailureKind kind = FailureKind::REQUEST;
    for (const RDFStoreException& exception : exceptions)
        kind = std::max(kind, exception.getKind());
    return kind;
}

RDFStoreException::RDFStoreException(std::string file, int64_t line, std::string message) :
    RDFStoreException(std::move(file), line, FailureKind::REQUEST, std::move(message))
{
}

RDFStoreException::RDFStoreException(std::string file, int64_t line, std::string message, const std::vector<RDFStoreException>& causes) :
    RDFStoreException(std::move(file), line, getGravestKind(causes), std::move(message), causes)
{
}

RDFStoreException::RDFStoreException(std::string file, int64_t line, FailureKind kind, std::string message, const std::vector<RDFStoreException>& causes) :
    m_file(relativeToSourceTree(std::move(file))),
    m_line(line),
    m_message(escapeNulBytes(std::move(message))),
    m_causes(causes),
    m_kind(kind)
{
}

std::string RDFStoreException::toString() const {
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << *this;
    return stream.str();
}

void printException(std::ostream& output, const RDFStoreException& exception, size_t indentation) {
    for (size_t index = 0; index < indentation; ++index)
        output << ' ';
    output << "RDFStoreException: " << exception.getMessage() << " (file: " << exception.getFile() << "; line: " << std::to_string(exception.getLine()) << ")" << std::endl;
    for (const RDFStoreException& cause : exception.getCauses())
        printException(output, cause, indentation + 4);
}

std::ostream& operator<<(std::ostream& output, const RDFStoreException& exception) {
    printException(output, exception, 0);
    return output;
}

std::string escapeNulBytes(std::string text) {
    size_t position = text.find('\0');
    if (position == std::string::npos)
        return text;
    std::string escaped(text, 0, position);
    for (; position < text.size(); ++position) {
        if (text[position] == '\0')
            escaped.append("\\u0000");
        else
            escaped.push_back(text[position]);
    }
    return escaped;
}
