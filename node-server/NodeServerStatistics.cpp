#include <atomic>

#include "node-server/NodeServerListener.h"
#include "node-server/NodeServerMessages.h"

static const char* const s_counterDescriptions[NodeServerStatistics::NUMBER_OF_COUNTERS] = {
    "Number of started queries",
    "    Completed",
    "Number of matched atoms",
    "Number of produced answers",
    "    Produced non-locally",
    "-- PROCESSED MESSAGE COUNTS --",
    "Query plan", "Partial bindings", "Conjunct finished", "Query answer", "Query finished",
    "-- PROCESSED MESSAGE SIZES --",
    "Query plan", "Partial bindings", "Conjunct finished", "Query answer", "Query finished",
    "-- SENT MESSAGE COUNTS --",
    "Query plan", "Partial bindings", "Conjunct finished", "Query answer", "Query finished",
    "-- SENT MESSAGE SIZES --",
    "Query plan", "Partial bindings", "Conjunct finished", "Query answer", "Query finished"
};

static bool isCountedMessageType(uint32_t messageType) noexcept {
    return MESSAGE_QUERY_PLAN <= messageType && messageType <= MESSAGE_QUERY_FINISHED;
}

NodeServerStatistics::NodeServerStatistics() : m_statisticsCounters(NUMBER_OF_COUNTERS, s_counterDescriptions) {
}

void NodeServerStatistics::add(uint64_t counterIndex, uint64_t value) noexcept {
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
    if (!startedHere)
        add(PRODUCED_NON_LOCALLY, 1);
}

void NodeServerStatistics::messageProcessingStarted(uint64_t, uint64_t, uint32_t messageType, const uint8_t*, size_t payloadLength) {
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

void NodeServerStatistics::queryProcessingAborted(uint64_t) {
}

StatisticsCounters NodeServerStatistics::getStatisticsCounters() const {
    StatisticsCounters copy(NUMBER_OF_COUNTERS, s_counterDescriptions);
    for (uint64_t index = 0; index < NUMBER_OF_COUNTERS; ++index)
        copy[index] = std::atomic_ref<uint64_t>(const_cast<uint64_t*>(m_statisticsCounters.getCounters())[index]).load(std::memory_order_relaxed);
    return copy;
}
