/*
 * Builds a query request as a GET or a form POST, sends it over a fresh loopback connection and
 * splits the raw answer into status, headers and body. The two query helpers encode their texts
 * and pass the finished request to the sender, which can also be called directly with any raw
 * text. No state outlives a call, as each request opens and closes its own socket. Failures throw
 * nothing here: they show as status code 0, so a test checks the status before it relies on the
 * rest.
 */
#ifndef ZARVO_TESTS_SHELL_HTTPTESTCLIENT_H
#define ZARVO_TESTS_SHELL_HTTPTESTCLIENT_H

// A minimal HTTP/1.0 client over POSIX sockets for the endpoint tests: it
// connects to 127.0.0.1, sends one request, closes its sending side and
// reads the response until the server closes the connection (or
// Content-Length bytes of body arrived).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

struct HTTPResponse {
    int statusCode = 0;
    std::string statusText;
    std::map<std::string, std::string> headers;     // names in lower case
    std::string body;
    bool complete = false;                          // the whole body arrived

    // The argument must already be in lower case, since the stored names are. A header that is
    // missing and one with an empty value both give an empty string.
    std::string getHeader(const std::string& lowerCaseName) const {
        const auto iterator = headers.find(lowerCaseName);
        return iterator == headers.end() ? std::string() : iterator->second;
    }
};

inline std::string percentEncode(const std::string& text) {
    static const char HEXADECIMAL_DIGITS[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char character : text) {
        // As a signed char, a byte above 0x7F could be negative, which std::isalnum does not
        // accept and which would give a negative index into the digits.
        const auto byte = static_cast<unsigned char>(character);
        if (std::isalnum(byte) || byte == '-' || byte == '_' || byte == '.' || byte == '~')
            encoded.push_back(character);
        else {
            // A space becomes "%20", and '?' (0x3F) becomes "%3F": the high four bits pick the
            // first digit, the low four the second.
            encoded.push_back('%');
            encoded.push_back(HEXADECIMAL_DIGITS[byte >> 4]);
            encoded.push_back(HEXADECIMAL_DIGITS[byte & 0x0F]);
        }
    }
    return encoded;
}

// Sends the raw request and parses the response; a response that cannot be
// read has status code 0. Receives time out after a minute, so a server
// that never answers fails the test instead of hanging it.
inline HTTPResponse sendHTTPRequest(uint16_t port, const std::string& request) {
    HTTPResponse response;
    const int socketDescriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socketDescriptor < 0)
        return response;
    timeval timeout{ 60, 0 };
    ::setsockopt(socketDescriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socketDescriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(socketDescriptor);
        return response;
    }
    size_t sent = 0;
    while (sent < request.size()) {
        // One call may take only part of the request, hence the loop. MSG_NOSIGNAL turns a
        // connection closed by the server into an error result, where SIGPIPE would end the test
        // process.
        const ssize_t result = ::send(socketDescriptor, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (result <= 0)
            break;
        sent += static_cast<size_t>(result);
    }
    // The request is complete: a server that waits for more sees the end.
    ::shutdown(socketDescriptor, SHUT_WR);
    std::string text;
    char buffer[65536];
    size_t headerEnd = std::string::npos;
    size_t contentLength = std::string::npos;
    while (true) {
        const ssize_t received = ::recv(socketDescriptor, buffer, sizeof(buffer), 0);
        if (received <= 0)
            break;
        text.append(buffer, static_cast<size_t>(received));
        if (headerEnd == std::string::npos) {
            // The whole text is searched again, so an empty line split between two receives is
            // still found.
            headerEnd = text.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                std::string lowerCaseHead = text.substr(0, headerEnd);
                for (char& character : lowerCaseHead)
                    character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
                const size_t lengthHeader = lowerCaseHead.find("\r\ncontent-length:");
                // The 17 skipped characters are the line break and "content-length:"; strtoull
                // itself passes over the spaces before the number.
                if (lengthHeader != std::string::npos)
                    contentLength = std::strtoull(lowerCaseHead.c_str() + lengthHeader + 17, nullptr, 10);
            }
        }
        // With the header end at 40 and a length of 10, reading stops once 54 bytes are there, 4
        // of them the empty line. Without a length only the end of the receives stops it.
        if (headerEnd != std::string::npos && contentLength != std::string::npos && text.size() >= headerEnd + 4 + contentLength)
            break;
    }
    ::close(socketDescriptor);
    if (headerEnd == std::string::npos)
        return response;
    size_t lineEnd = text.find("\r\n");
    const std::string statusLine = text.substr(0, lineEnd);
    const size_t firstSpace = statusLine.find(' ');
    if (firstSpace == std::string::npos)
        return response;
    // For "HTTP/1.0 200 OK" the first space is at 8, atoi stops at the second, at 12, and the
    // rest, "OK", is the status text.
    response.statusCode = std::atoi(statusLine.c_str() + firstSpace + 1);
    const size_t secondSpace = statusLine.find(' ', firstSpace + 1);
    if (secondSpace != std::string::npos)
        response.statusText = statusLine.substr(secondSpace + 1);
    // lineEnd is at the line break before the next header. The last header's own break is at
    // headerEnd, which ends the loop; a response without headers never enters it.
    while (lineEnd < headerEnd) {
        const size_t nextLineEnd = text.find("\r\n", lineEnd + 2);
        const std::string line = text.substr(lineEnd + 2, nextLineEnd - lineEnd - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& character : name)
                character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
            size_t valueStart = colon + 1;
            while (valueStart < line.size() && line[valueStart] == ' ')
                ++valueStart;
            // A header that is repeated keeps its last value.
            response.headers[name] = line.substr(valueStart);
        }
        lineEnd = nextLineEnd;
    }
    response.body = text.substr(headerEnd + 4);
    // Compared before the body is cut to its announced length, so surplus bytes also leave this
    // false.
    response.complete = contentLength == std::string::npos || response.body.size() == contentLength;
    if (contentLength != std::string::npos && response.body.size() > contentLength)
        response.body.resize(contentLength);
    return response;
}

inline HTTPResponse getQuery(uint16_t port, const std::string& queryText, const std::string& formatName) {
    return sendHTTPRequest(port, "GET /sparql?query=" + percentEncode(queryText) + "&output=" + percentEncode(formatName) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
}

inline HTTPResponse postQuery(uint16_t port, const std::string& queryText, const std::string& formatName) {
    // The form is built first because Content-Length must count its encoded bytes.
    const std::string form = "query=" + percentEncode(queryText) + "&output=" + percentEncode(formatName);
    return sendHTTPRequest(port, "POST /sparql HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form);
}

#endif // ZARVO_TESTS_SHELL_HTTPTESTCLIENT_H
