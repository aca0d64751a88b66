/*
 * Keeps running totals of queries, matched atoms, answers and messages, fed by event callbacks
 * that all go through add(). Message totals sit in four blocks indexed by message type, and the
 * labels are laid out by the same arithmetic, so a counter and its label share an index.
 * Increments and reads are atomic for each counter, and getStatisticsCounters() copies the totals
 * out while counting may go on.
 */
#include <array>
#include <atomic>
#include <utility>

#include "node-server/NodeServerListener.h"

// The labels: five of queries, then four blocks of a heading and the names
// of the counted message types, as the protocol's table gives them.
static constexpr std::array<const char*, NodeServerStatistics::NUMBER_OF_COUNTERS> makeCounterDescriptions() noexcept {
    // Every label starts as null, so an index that nothing below assigns stays null.
    std::array<const char*, NodeServerStatistics::NUMBER_OF_COUNTERS> descriptions{};
    descriptions[NodeServerStatistics::STARTED_QUERIES] = "Number of started queries";
    descriptions[NodeServerStatistics::COMPLETED_QUERIES] = "    Completed";
    descriptions[NodeServerStatistics::MATCHED_ATOMS] = "Number of matched atoms";
    descriptions[NodeServerStatistics::PRODUCED_ANSWERS] = "Number of produced answers";
    descriptions[NodeServerStatistics::PRODUCED_NON_LOCALLY] = "    Produced non-locally";
    const std::pair<uint64_t, const char*> headings[] = {
        { NodeServerStatistics::PROCESSED_MESSAGE_COUNTS, "-- PROCESSED MESSAGE COUNTS --" },
        { NodeServerStatistics::PROCESSED_MESSAGE_SIZES, "-- PROCESSED MESSAGE SIZES --" },
        { NodeServerStatistics::SENT_MESSAGE_COUNTS, "-- SENT MESSAGE COUNTS --" },
        { NodeServerStatistics::SENT_MESSAGE_SIZES, "-- SENT MESSAGE SIZES --" }
    };
    for (const auto& heading : headings) {
        descriptions[heading.first] = heading.second;
        // The heading takes the block's base index and a type the base plus its number: "Partial
        // bindings", type 2, lands two after the heading. Types start at 1, so none overwrites the
        // heading.
        for (const MessageTypeInfo& info : MESSAGE_TYPES)
            if (info.m_counted)
                descriptions[heading.first + info.m_messageType] = info.m_name;
    }
    return descriptions;
}

// Static storage keeps the pointer handed to each StatisticsCounters valid for the whole run.
static constexpr std::array<const char*, NodeServerStatistics::NUMBER_OF_COUNTERS> s_counterDescriptions = makeCounterDescriptions();

// Guards the index arithmetic: "Credit", type 6, has no slot in a block, so adding at base plus 6
// would hit a counter outside it. An unknown type gives false too.
static bool isCountedMessageType(uint32_t messageType) noexcept {
    const MessageTypeInfo* const info = findMessageTypeInfo(messageType);
    return info != nullptr && info->m_counted;
}

NodeServerStatistics::NodeServerStatistics() : m_statisticsCounters(NUMBER_OF_COUNTERS, s_counterDescriptions.data()) {
}

void NodeServerStatistics::add(uint64_t counterIndex, uint64_t value) noexcept {
    // The atomic addition keeps concurrent increments from being lost. Relaxed order is enough for
    // independent totals, but it promises nothing about the order in which another thread sees two
    // counters change.
    std::atomic_ref<uint64_t>(m_statisticsCounters[counterIndex]).fetch_add(value, std::memory_order_relaxed);
}

void NodeServerStatistics::queryProcessingStarted(uint64_t, const char*, size_t) {
    add(STARTED_QUERIES, 1);
}

void NodeServerStatistics::queryAtomMatched(uint64_t, uint64_t) {
    add(MATCHED_ATOMS, 1);
}

void NodeServerStatistics::queryAnswerProduced(uint64_t, uint64_t, bool startedHere, const std::vector<uint32_t>&, const std::vector<uint8_t>&, const std::vector<std::string>&, uint64_t) {
    add(PRODUCED_ANSWERS, 1);
    // A subset of the total above: 10 answers, 3 of them with startedHere false, give 10 and 3.
    if (!startedHere)
        add(PRODUCED_NON_LOCALLY, 1);
}

void NodeServerStatistics::messageProcessingStarted(uint64_t, uint64_t, uint32_t messageType, const uint8_t*, size_t payloadLength) {
    // A "Partial bindings" message with a payloadLength of 100 adds 1 to the count and 100 to the
    // size, both at offset 2 of their blocks.
    if (isCountedMessageType(messageType)) {
        add(PROCESSED_MESSAGE_COUNTS + messageType, 1);
        add(PROCESSED_MESSAGE_SIZES + messageType, payloadLength);
    }
}

void NodeServerStatistics::messageProcessingFinished(uint64_t, uint64_t) {
}

void NodeServerStatistics::messageSendingStarted(uint64_t, uint64_t, uint32_t, uint32_t messageType, const uint8_t*, size_t payloadLength) {
    if (isCountedMessageType(messageType)) {
        add(SENT_MESSAGE_COUNTS + messageType, 1);
        add(SENT_MESSAGE_SIZES + messageType, payloadLength);
    }
}

void NodeServerStatistics::messageSendingFinished(uint64_t, uint64_t) {
}

void NodeServerStatistics::queryProcessingFinished(uint64_t, uint64_t) {
    add(COMPLETED_QUERIES, 1);
}

// Adds to no counter, so aborted queries get no figure of their own.
void NodeServerStatistics::queryProcessingAborted(uint64_t) {
}

StatisticsCounters NodeServerStatistics::getStatisticsCounters() const {
    StatisticsCounters copy(NUMBER_OF_COUNTERS, s_counterDescriptions.data());
    // Counters are loaded one at a time, so the copy is no single moment's picture: it can hold a
    // message's count without its size. The cast is there because atomic_ref is taken over a
    // non-const uint64_t; the load itself writes nothing.
    for (uint64_t index = 0; index < NUMBER_OF_COUNTERS; ++index)
        copy[index] = std::atomic_ref<uint64_t>(const_cast<uint64_t*>(m_statisticsCounters.getCounters())[index]).load(std::memory_order_relaxed);
    return copy;
}
