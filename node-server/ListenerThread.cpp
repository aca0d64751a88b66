#include "node-server/ListenerThread.h"

#include <chrono>
#include <cstring>

#include "node-server/NodeServer.h"
#include "node-server/NodeServerListener.h"
#include "util/HeapBytes.h"
#include "util/MemoryManager.h"
#include "util/MemoryShortage.h"
#include "util/RDFStoreException.h"
#include "util/Thread.h"

// How long the thread waits for more answers of a run before it counts
// those it handed over.
static constexpr int64_t COUNT_DELAY_MILLISECONDS = 1;

class ListenerThread::Worker : public Thread {

public:

    explicit Worker(ListenerThread& owner) noexcept : Thread(false), m_owner(owner) {
    }

    void run() override {
        m_owner.serve();
    }

private:

    ListenerThread& m_owner;

};

ListenerThread::ListenerThread(NodeServer& nodeServer, MemoryManager& memoryManager) noexcept :
    m_nodeServer(nodeServer),
    m_memoryManager(memoryManager),
    m_mutex(),
    m_condition(),
    m_roomCondition(),
    m_entries(),
    m_running(false),
    m_finishing(false),
    m_queuedCharge(0),
    m_freedCharge(0),
    m_heldMuch(false),
    m_sleeping(false),
    m_roomWaiters(0),
    m_numberOfReleases(0),
    m_worker(),
    m_lexicalForms(),
    m_datatypeIDs()
{
}

ListenerThread::~ListenerThread() {
    finish();
}

void ListenerThread::start() {
    std::unique_ptr<Worker> worker = std::make_unique<Worker>(*this);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = true;
        m_finishing = false;
    }
    const int errorNumber = worker->start();
    if (errorNumber != 0) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_running = false;
        }
        THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "The thread that calls the node server's listeners cannot be started (", describeSystemError(errorNumber), ").");
    }
    m_worker = std::move(worker);
}

void ListenerThread::post(Call call) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_running) {
        // No run: the server's owner is the only thread.
        lock.unlock();
        call();
        return;
    }
    m_entries.push_back(Entry{ std::move(call), nullptr, 0, std::string(), 0, 0 });
    wake(lock);
}

void ListenerThread::wake(std::unique_lock<std::mutex>& lock) noexcept {
    // Only a thread that sleeps needs waking; it is woken without the lock,
    // which it takes at once.
    const bool sleeping = m_sleeping;
    m_sleeping = false;
    lock.unlock();
    if (sleeping)
        m_condition.notify_one();
}

void ListenerThread::postAnswer(NodeServerQueryListener& queryListener, uint64_t queryID, uint32_t senderNodeID, const std::vector<const char*>& lexicalForms, const std::vector<uint8_t>& datatypeIDs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!tryPostAnswer(lock, queryListener, queryID, lexicalForms, datatypeIDs))
        throwAnswerShortage(senderNodeID, lexicalForms);
}

bool ListenerThread::postOwnAnswer(NodeServerQueryListener& queryListener, uint64_t queryID, uint32_t myNodeID, const std::vector<const char*>& lexicalForms, const std::vector<uint8_t>& datatypeIDs, const std::function<bool()>& givenUp) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The thread takes answers as the output does, whose own bound ends a
    // write that blocks (ListenerThread's wait above), and gives their
    // charge back; the stop and the query's failure wake these waits,
    // however many workers of however many queries wait at once: none
    // waits for another. A budget that is short while no answer waits
    // gets nothing back by waiting: the answer fails its query.
    const auto waitFor = [&](auto condition) {
        ++m_roomWaiters;
        m_roomCondition.wait(lock, [&]() { return condition() || givenUp(); });
        --m_roomWaiters;
    };
    for (;;) {
        if (m_running && m_queuedCharge >= OWN_ANSWER_WAIT_BYTES)
            waitFor([this]() { return m_queuedCharge < OWN_ANSWER_WAIT_BYTES; });
        if (givenUp())
            return false;
        if (tryPostAnswer(lock, queryListener, queryID, lexicalForms, datatypeIDs))
            return true;
        if (!m_running || m_queuedCharge == 0)
            throwAnswerShortage(myNodeID, lexicalForms);
        const uint64_t releases = m_numberOfReleases;
        waitFor([this, releases]() { return m_numberOfReleases != releases || m_queuedCharge == 0; });
    }
}

void ListenerThread::wakeAnswerWaiters() noexcept {
    // Under the mutex, so that a waiter that found givenUp false is asleep
    // by now and wakes.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_roomWaiters != 0)
        m_roomCondition.notify_all();
}

size_t ListenerThread::getAnswerLength(const std::vector<const char*>& lexicalForms) noexcept {
    size_t length = lexicalForms.size();
    for (const char* const lexicalForm : lexicalForms)
        length += std::strlen(lexicalForm) + 1;
    return length;
}

void ListenerThread::throwAnswerShortage(uint32_t senderNodeID, const std::vector<const char*>& lexicalForms) const {
    const size_t length = getAnswerLength(lexicalForms);
    const uint64_t charge = sizeof(Entry) + getHeldBytesOfCopy(length);
    THROW_MEMORY_SHORTAGE("An answer of ", length, " bytes from node server '", senderNodeID, "' cannot wait for the query's output, as the answers that wait for their output hold ", m_queuedCharge, " bytes and ", m_memoryManager.describeShortage(charge), ".");
}

bool ListenerThread::tryPostAnswer(std::unique_lock<std::mutex>& lock, NodeServerQueryListener& queryListener, uint64_t queryID, const std::vector<const char*>& lexicalForms, const std::vector<uint8_t>& datatypeIDs) {
    const size_t numberOfTerms = lexicalForms.size();
    const size_t length = getAnswerLength(lexicalForms);
    // A string made of this length holds a block of exactly it.
    const uint64_t charge = sizeof(Entry) + getHeldBytesOfCopy(length);
    if (!m_memoryManager.tryCharge(charge))
        return false;
    try {
        std::string answer(length, '\0');
        std::memcpy(answer.data(), datatypeIDs.data(), numberOfTerms);
        size_t position = numberOfTerms;
        for (const char* const lexicalForm : lexicalForms) {
            const size_t lexicalFormLength = std::strlen(lexicalForm);
            std::memcpy(answer.data() + position, lexicalForm, lexicalFormLength);
            position += lexicalFormLength + 1;
        }
        m_entries.push_back(Entry{ Call(), &queryListener, queryID, std::move(answer), static_cast<uint32_t>(numberOfTerms), charge });
    }
    catch (...) {
        m_memoryManager.release(charge);
        throw;
    }
    m_queuedCharge += charge;
    if (m_queuedCharge >= HEAP_TRIM_THRESHOLD)
        m_heldMuch = true;
    wake(lock);
    return true;
}

void ListenerThread::dropAnswers(uint64_t queryID) noexcept {
    std::unique_lock<std::mutex> lock(m_mutex);
    uint64_t charge = 0;
    for (auto iterator = m_entries.begin(); iterator != m_entries.end();)
        if (iterator->m_queryListener != nullptr && iterator->m_queryID == queryID) {
            charge += iterator->m_charge;
            iterator = m_entries.erase(iterator);
        }
        else
            ++iterator;
    if (charge != 0) {
        m_queuedCharge -= charge;
        releaseCharge(lock, charge);
    }
}

void ListenerThread::finish() noexcept {
    std::unique_ptr<Worker> worker;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running)
            return;
        m_finishing = true;
        m_condition.notify_all();
        worker = std::move(m_worker);
    }
    if (worker != nullptr)
        worker->join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = false;
    m_finishing = false;
}

void ListenerThread::serve() {
    // The answers handed over are counted a run of one query at a time, so
    // that the server mutex is not taken for each: a query cannot complete
    // before they are counted, and they are when the query changes, a call
    // that is not an answer comes, or no answer has come for a moment.
    uint64_t countedQueryID = 0;
    uint64_t numberToCount = 0;
    const auto count = [&]() {
        if (numberToCount != 0)
            m_nodeServer.answersHandedOver(countedQueryID, numberToCount);
        numberToCount = 0;
    };
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_entries.empty()) {
            if (numberToCount != 0) {
                // More answers come at once, most likely: the moment's wait
                // takes them in one run, without waking for each.
                m_condition.wait_for(lock, std::chrono::milliseconds(COUNT_DELAY_MILLISECONDS));
                if (m_entries.empty()) {
                    lock.unlock();
                    count();
                    lock.lock();
                }
                continue;
            }
            if (m_finishing)
                break;
            // Posts wake the sleep, and so does the teardown's finish.
            m_sleeping = true;
            m_condition.wait(lock, [this] { return !m_entries.empty() || m_finishing; });
            m_sleeping = false;
            continue;
        }
        Entry entry = std::move(m_entries.front());
        m_entries.pop_front();
        const uint64_t charge = entry.m_charge;
        lock.unlock();
        if (entry.m_queryListener != nullptr) {
            if (entry.m_queryID != countedQueryID)
                count();
            handOver(entry);
            countedQueryID = entry.m_queryID;
            ++numberToCount;
        }
        else {
            count();
            entry.m_call();
        }
        // The text goes before its charge.
        entry = Entry{ Call(), nullptr, 0, std::string(), 0, 0 };
        lock.lock();
        if (charge != 0) {
            m_queuedCharge -= charge;
            releaseCharge(lock, charge);
        }
    }
    // What the last answers held goes back.
    releaseCharge(lock, 0);
}

void ListenerThread::handOver(Entry& entry) {
    const char* const answer = entry.m_answer.data();
    m_datatypeIDs.assign(answer, answer + entry.m_numberOfTerms);
    m_lexicalForms.resize(entry.m_numberOfTerms);
    const char* lexicalForm = answer + entry.m_numberOfTerms;
    for (uint32_t index = 0; index < entry.m_numberOfTerms; ++index) {
        m_lexicalForms[index] = lexicalForm;
        lexicalForm += std::strlen(lexicalForm) + 1;
    }
    entry.m_queryListener->queryAnswer(m_lexicalForms, m_datatypeIDs, 1);
}

void ListenerThread::releaseCharge(std::unique_lock<std::mutex>& lock, uint64_t charge) {
    m_freedCharge += charge;
    const bool trim = m_freedCharge >= HEAP_TRIM_THRESHOLD || (m_entries.empty() && m_heldMuch);
    // A worker that waits for room gets the charge back at once.
    if (!trim && !m_entries.empty() && m_roomWaiters == 0)
        return;
    const uint64_t freed = m_freedCharge;
    m_freedCharge = 0;
    if (m_entries.empty())
        m_heldMuch = false;
    if (trim) {
        // The pages go back before the charge: the allocator would keep
        // them for this thread, which no other thread's blocks come from.
        lock.unlock();
        releaseFreeHeapPages();
        lock.lock();
    }
    m_memoryManager.release(freed);
    ++m_numberOfReleases;
    if (m_roomWaiters != 0)
        m_roomCondition.notify_all();
}
