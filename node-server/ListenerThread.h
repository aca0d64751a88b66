#ifndef ZARVO_NODESERVER_LISTENERTHREAD_H
#define ZARVO_NODESERVER_LISTENERTHREAD_H

// ListenerThread: the thread of a running node server that calls its
// listeners, so that the output that a listener writes (a FIFO whose reader
// pauses, a pipe left unread, a terminal held with Ctrl-S) never holds up
// the main loop, which must go on reading every connection and sending
// heartbeats, nor a thread that holds the server mutex, which the main loop
// needs for every frame. Every call of the NodeServerListener, the end of
// every query (queryAnswersComplete, queryFailed, queryInterrupted) and the
// answers that other nodes send to the origin go through it, each after
// the calls posted before it. The answers that the origin's own workers
// find go the same way (QueryInfo::deliverAnswer), so that no worker waits
// for the output: a worker in a write that blocks would hold up the stop,
// and with it the reason that the peers must hear at once.
//
// An answer waits as a copy, in an entry charged to the store's memory
// budget before it is made and given back once the listener has it. The
// protocol gives answers no credit (a node sends each as it finds it, and
// the origin's main loop takes each at once), so the budget is their
// bound: an answer that the budget cannot pay for fails its query with
// "Memory exhausted." and what ran out, and the answers of a query that has
// failed are dropped from the queue at once (dropAnswers), so that their
// memory does not wait for a blocked output. The origin's own workers are held back instead (postOwnAnswer): a worker
// whose answer finds OWN_ANSWER_WAIT_BYTES waiting waits until less does,
// so that a blocked output stops the evaluation at the origin rather than
// fill the budget, and one whose answer the budget cannot pay for while
// answers wait waits for them to give their charge back (with none waiting
// the answer fails its query). These waits end as the output takes answers, and at once
// when the server stops or the query fails (wakeAnswerWaiters), which
// drops the answer. The entries are heap blocks:
// once those given back since the last time hold HEAP_TRIM_THRESHOLD, and
// when the queue empties after holding that much, the heap's free pages go
// back to the system (releaseFreeHeapPages) before the charge does.
//
// Why no wait lasts forever, however many queries run at once. The thread
// waits for calls, and in a call for the listener's output. The teardown
// ends the first wait: it posts its last calls and waits (finish) until
// they have been made, and the thread ends. A call waits as long as its
// output takes, which the output's own bound ends: a FIFO or a file whose
// reader takes nothing for 60 s fails the write, Ctrl-C stops it, a
// terminal's reader is the user. Meanwhile the main loop reads and sends
// heartbeats, so that no peer takes this node for one that has stopped
// answering and this node blames no peer; answers from the peers wait in
// the queue under the budget, and the peers' evaluations wait for credit,
// which has no time limit. The calls of several queries share the thread,
// so one query's blocked output holds the others' answers and ends back
// for as long as that output's own bound allows, never longer.
//
// Threading: post, postAnswer, dropAnswers and wakeAnswerWaiters from any
// thread, also with the server mutex held (the queue's mutex is taken
// after it, and the thread never holds the queue's mutex while it calls out
// or takes the server mutex); postOwnAnswer, which waits, from a worker
// that holds no lock; start and finish by one thread at a time, the
// server's start and its teardown. Calls must not throw.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "util/Unmovable.h"

class MemoryManager;
class NodeServer;
class NodeServerQueryListener;

class ListenerThread : private Unmovable {

public:

    using Call = std::function<void()>;

    // Idle: calls posted are made at once on the posting thread.
    ListenerThread(NodeServer& nodeServer, MemoryManager& memoryManager) noexcept;

    // Requires: finished (or never started).
    ~ListenerThread();

    // Starts the thread for a run. Throws when the system refuses a thread;
    // the listener thread is then idle.
    void start();

    // The call is made after every call posted before it.
    void post(Call call);

    // The answer of the query (zero-terminated lexical forms with their
    // datatype IDs) from the sending node, for the query's listener; once
    // the listener has it, NodeServer::answersHandedOver counts it. Throws
    // "Memory exhausted." with what ran out when the budget cannot pay for
    // its entry; nothing is posted then.
    void postAnswer(NodeServerQueryListener& queryListener, uint64_t queryID, uint32_t senderNodeID, const std::vector<const char*>& lexicalForms, const std::vector<uint8_t>& datatypeIDs);

    // An answer that the origin's own worker found, posted as postAnswer
    // does once fewer than OWN_ANSWER_WAIT_BYTES of answers wait; until
    // then the worker waits, and gives up when givenUp() (called under the
    // queue's mutex; it must not block) says that the server stops or the
    // query failed. False: given up, nothing posted.
    bool postOwnAnswer(NodeServerQueryListener& queryListener, uint64_t queryID, uint32_t myNodeID, const std::vector<const char*>& lexicalForms, const std::vector<uint8_t>& datatypeIDs, const std::function<bool()>& givenUp);

    // Wakes the workers that wait in postOwnAnswer, to look at givenUp
    // again; called once the server stops or a query fails.
    void wakeAnswerWaiters() noexcept;

    // The answers of the query that wait are dropped, and their charge goes.
    void dropAnswers(uint64_t queryID) noexcept;

    // How much of answers that wait holds back the origin's own workers.
    static constexpr uint64_t OWN_ANSWER_WAIT_BYTES = 256u << 10;

    // Waits until every call posted has been made, and the thread has
    // ended; the listener thread is idle again. Requires: the caller does
    // not hold the server mutex, which handing an answer over takes, unless
    // no answer was posted.
    void finish() noexcept;

private:

    // A call, or an answer when m_queryListener is set.
    struct Entry {
        Call m_call;
        NodeServerQueryListener* m_queryListener;
        uint64_t m_queryID;
        std::string m_answer;       // the datatype IDs, then the lexical forms, each with its zero byte
        uint32_t m_numberOfTerms;
        uint64_t m_charge;          // of an answer: its entry and its text
    };

    class Worker;

    // The thread's whole work.
    void serve();

    // After a post, under m_mutex (held by the lock, which it releases):
    // the thread goes on if it sleeps.
    void wake(std::unique_lock<std::mutex>& lock) noexcept;

    // postAnswer's work, under m_mutex (held by the lock, which it
    // releases once it has posted). False, with the lock held and nothing
    // posted, when the budget cannot pay for the entry.
    bool tryPostAnswer(std::unique_lock<std::mutex>& lock, NodeServerQueryListener& queryListener, uint64_t queryID, const std::vector<const char*>& lexicalForms, const std::vector<uint8_t>& datatypeIDs);

    // The text of an answer's entry: its datatype IDs and lexical forms.
    static size_t getAnswerLength(const std::vector<const char*>& lexicalForms) noexcept;

    // Under m_mutex: "Memory exhausted." for an answer whose entry the
    // budget cannot pay for, with what ran out.
    [[noreturn]] void throwAnswerShortage(uint32_t senderNodeID, const std::vector<const char*>& lexicalForms) const;

    // Calls the listener with the answer.
    void handOver(Entry& entry);

    // Under m_mutex: the charge of entries that have gone; the heap's free
    // pages go back first when they add up to much (the lock is released
    // meanwhile).
    void releaseCharge(std::unique_lock<std::mutex>& lock, uint64_t charge);

    NodeServer& m_nodeServer;                       // immutable after construction
    MemoryManager& m_memoryManager;                 // immutable after construction
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::condition_variable m_roomCondition;        // the waiters of postOwnAnswer
    std::deque<Entry> m_entries;                    // guarded by m_mutex
    bool m_running;                                 // guarded by m_mutex: a thread makes the calls
    bool m_finishing;                               // guarded by m_mutex: the thread ends once the queue is empty
    uint64_t m_queuedCharge;                        // guarded by m_mutex: of the answers that wait
    uint64_t m_freedCharge;                         // guarded by m_mutex: of the answers that went, not yet given back
    bool m_heldMuch;                                // guarded by m_mutex: the answers that waited reached HEAP_TRIM_THRESHOLD since the last trim
    bool m_sleeping;                                // guarded by m_mutex: the thread waits for a post, which must wake it
    uint32_t m_roomWaiters;                         // guarded by m_mutex: the workers in postOwnAnswer's wait
    uint64_t m_numberOfReleases;                    // guarded by m_mutex: how often charge went back to the budget
    std::unique_ptr<Worker> m_worker;               // the starting and finishing thread's
    // The thread's alone: the lexical forms of the answer being handed over.
    std::vector<const char*> m_lexicalForms;
    std::vector<uint8_t> m_datatypeIDs;

};

#endif // ZARVO_NODESERVER_LISTENERTHREAD_H
