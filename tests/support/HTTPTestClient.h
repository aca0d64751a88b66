#ifndef ZARVO_TESTS_SUPPORT_HTTPTESTCLIENT_H
#define ZARVO_TESTS_SUPPORT_HTTPTESTCLIENT_H

// A minimal HTTP client over POSIX sockets for the endpoint tests: it
// connects to 127.0.0.1, sends one request (closing its sending side after
// it when asked to, so that a server waiting for more sees the end) and
// reads the response until the server closes the connection (or
// Content-Length bytes of body arrived). A chunked body is decoded;
// complete tells whether the whole body arrived.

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
#include <thread>
#include <vector>

struct HTTPResponse {
    int statusCode = 0;
    std::string statusText;
    std::map<std::string, std::string> headers;     // names in lower case
    std::string body;
    bool complete = false;                          // the whole body arrived

    std::string getHeader(const std::string& lowerCaseName) const {
        const auto iterator = headers.find(lowerCaseName);
        return iterator == headers.end() ? std::string() : iterator->second;
    }
};

inline std::string percentEncode(const std::string& text) {
    static const char HEXADECIMAL_DIGITS[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        if (std::isalnum(byte) || byte == '-' || byte == '_' || byte == '.' || byte == '~')
            encoded.push_back(character);
        else {
            encoded.push_back('%');
            encoded.push_back(HEXADECIMAL_DIGITS[byte >> 4]);
            encoded.push_back(HEXADECIMAL_DIGITS[byte & 0x0F]);
        }
    }
    return encoded;
}

// Decodes a chunked body; false when it ends before its last chunk.
inline bool decodeChunkedBody(const std::string& chunked, std::string& body) {
    body.clear();
    size_t position = 0;
    while (true) {
        const size_t lineEnd = chunked.find("\r\n", position);
        if (lineEnd == std::string::npos)
            return false;
        const size_t size = std::strtoull(chunked.c_str() + position, nullptr, 16);
        position = lineEnd + 2;
        if (size == 0)
            return chunked.compare(position, 2, "\r\n") == 0;
        if (chunked.size() < position + size + 2)
            return false;
        body.append(chunked, position, size);
        position += size + 2;
    }
}

// A client's receive gives up after this long, so that a server that never
// answers fails the test instead of hanging it. It is no measure of speed:
// an answer takes far less even under a sanitizer on a busy machine.
constexpr long CLIENT_RECEIVE_TIMEOUT_SECONDS = 300;

// A connection to the endpoint on 127.0.0.1 whose receives time out after
// the seconds; -1 when it cannot connect. A receive buffer size above 0
// replaces the system's, for a client that holds its server back.
inline int connectToEndPoint(uint16_t port, int receiveBufferSize = 0, long receiveTimeoutSeconds = CLIENT_RECEIVE_TIMEOUT_SECONDS) {
    const int socketDescriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socketDescriptor < 0)
        return -1;
    if (receiveBufferSize > 0)
        ::setsockopt(socketDescriptor, SOL_SOCKET, SO_RCVBUF, &receiveBufferSize, sizeof(receiveBufferSize));
    timeval timeout{ receiveTimeoutSeconds, 0 };
    ::setsockopt(socketDescriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socketDescriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(socketDescriptor);
        return -1;
    }
    return socketDescriptor;
}

inline bool sendAll(int socketDescriptor, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t result = ::send(socketDescriptor, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (result <= 0)
            return false;
        sent += static_cast<size_t>(result);
    }
    return true;
}

// Reads the response from the connection and closes it; a response that
// cannot be read has status code 0.
inline HTTPResponse receiveHTTPResponse(int socketDescriptor) {
    HTTPResponse response;
    std::string text;
    char buffer[65536];
    size_t headerEnd = std::string::npos;
    size_t contentLength = std::string::npos;
    bool chunked = false;
    while (true) {
        const ssize_t received = ::recv(socketDescriptor, buffer, sizeof(buffer), 0);
        if (received <= 0)
            break;
        text.append(buffer, static_cast<size_t>(received));
        if (headerEnd == std::string::npos) {
            headerEnd = text.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                std::string lowerCaseHead = text.substr(0, headerEnd);
                for (char& character : lowerCaseHead)
                    character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
                const size_t lengthHeader = lowerCaseHead.find("\r\ncontent-length:");
                if (lengthHeader != std::string::npos)
                    contentLength = std::strtoull(lowerCaseHead.c_str() + lengthHeader + 17, nullptr, 10);
                chunked = lowerCaseHead.find("\r\ntransfer-encoding: chunked") != std::string::npos;
            }
        }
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
    response.statusCode = std::atoi(statusLine.c_str() + firstSpace + 1);
    const size_t secondSpace = statusLine.find(' ', firstSpace + 1);
    if (secondSpace != std::string::npos)
        response.statusText = statusLine.substr(secondSpace + 1);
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
            response.headers[name] = line.substr(valueStart);
        }
        lineEnd = nextLineEnd;
    }
    response.body = text.substr(headerEnd + 4);
    if (chunked) {
        std::string decoded;
        response.complete = decodeChunkedBody(response.body, decoded);
        response.body = decoded;
    }
    else {
        response.complete = contentLength == std::string::npos || response.body.size() == contentLength;
        if (contentLength != std::string::npos && response.body.size() > contentLength)
            response.body.resize(contentLength);
    }
    return response;
}

// Sends the raw request and parses the response. With halfClose the client
// closes its sending side after the request.
// Sends the rest of each connection's request at once, each from a thread
// of its own (so that the server sees them together), and reads every
// response; a connection whose rest cannot be sent has status code 0.
inline std::vector<HTTPResponse> finishRequestsAtOnce(const std::vector<int>& connections, const std::string& rest) {
    std::vector<HTTPResponse> responses(connections.size());
    std::vector<std::thread> clients;
    for (size_t index = 0; index < connections.size(); ++index)
        clients.emplace_back([&responses, &connections, &rest, index]() {
            if (sendAll(connections[index], rest))
                responses[index] = receiveHTTPResponse(connections[index]);
        });
    for (std::thread& client : clients)
        client.join();
    return responses;
}

inline HTTPResponse sendHTTPRequest(uint16_t port, const std::string& request, bool halfClose = true) {
    const int socketDescriptor = connectToEndPoint(port);
    if (socketDescriptor < 0)
        return HTTPResponse();
    sendAll(socketDescriptor, request);
    if (halfClose)
        ::shutdown(socketDescriptor, SHUT_WR);
    return receiveHTTPResponse(socketDescriptor);
}

// A client keeps its connection open until the answer has come, as real
// clients do: a server may take the end of the connection for a client
// that has gone.
inline HTTPResponse getQuery(uint16_t port, const std::string& queryText, const std::string& formatName) {
    return sendHTTPRequest(port, "GET /sparql?query=" + percentEncode(queryText) + "&output=" + percentEncode(formatName) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", false);
}

inline HTTPResponse postQuery(uint16_t port, const std::string& queryText, const std::string& formatName) {
    const std::string form = "query=" + percentEncode(queryText) + "&output=" + percentEncode(formatName);
    return sendHTTPRequest(port, "POST /sparql HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form, false);
}

#endif // ZARVO_TESTS_SUPPORT_HTTPTESTCLIENT_H
