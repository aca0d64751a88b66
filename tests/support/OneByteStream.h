#ifndef ZARVO_TESTS_SUPPORT_ONEBYTESTREAM_H
#define ZARVO_TESTS_SUPPORT_ONEBYTESTREAM_H

// A stream for InputStreamSource<OneByteStream>, as a pipe whose writer
// writes one byte at a time would be.

#include <cstddef>
#include <string>
#include <utility>

// A stream of one-byte reads, which the source gathers into blocks of the
// size it is given: look-aheads and characters cross block boundaries and
// are restored from the previous block.
class OneByteStream {

public:

    explicit OneByteStream(std::string bytes) : m_bytes(std::move(bytes)), m_position(0) {
    }

    void rewind() {
        m_position = 0;
    }

    size_t read(void* data, size_t size) {
        if (size == 0 || m_position == m_bytes.size())
            return 0;
        *static_cast<char*>(data) = m_bytes[m_position++];
        return 1;
    }

private:

    std::string m_bytes;
    size_t m_position;

};

#endif // ZARVO_TESTS_SUPPORT_ONEBYTESTREAM_H
