#ifndef ZARVO_FORMATS_SOURCES_MEMORYSOURCE_H
#define ZARVO_FORMATS_SOURCES_MEMORYSOURCE_H

// MemorySource: one block of bytes already in memory (a query text, a stored
// rule text, an imported text, a command line). It does not own the bytes;
// the caller keeps them alive and unchanged while the source is read.
// Subclasses may add state of their own.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "formats/sources/InputSource.h"

class MemorySource : public InputSource {

public:

    class MemorySourcePosition : public Position {

    public:

        const uint8_t* m_position = nullptr;

    };

    MemorySource(const char* data, size_t length) noexcept :
        MemorySource(reinterpret_cast<const uint8_t*>(data), length)
    {
    }

    MemorySource(const uint8_t* data, size_t length) noexcept :
        InputSource(data, data + length, false),
        m_sourceStart(data)
    {
    }

    // The whole input is one block.
    void loadNextBlock() override {
    }

    void rewind() override {
        m_current = m_sourceStart;
    }

    std::unique_ptr<Position> createPosition() override {
        return std::make_unique<MemorySourcePosition>();
    }

    void savePosition(Position& position) const override {
        static_cast<MemorySourcePosition&>(position).m_position = m_current;
    }

    void restorePosition(const Position& position) override {
        m_current = static_cast<const MemorySourcePosition&>(position).m_position;
    }

protected:

    const uint8_t* const m_sourceStart;   // immutable; not owned

};

#endif // ZARVO_FORMATS_SOURCES_MEMORYSOURCE_H
