#ifndef ZARVO_TESTS_SHELL_ENDPOINTTESTSUPPORT_H
#define ZARVO_TESTS_SHELL_ENDPOINTTESTSUPPORT_H

// A shell test whose endpoint serves real sockets: a store of n made-up
// triples, the endpoint started with the given limits on a port the
// system picks, and waits for states of the endpoint and its store.
//
// Time: a test never depends on the machine's speed. The endpoint that
// start() runs has connection timeouts far longer than the test could take
// (GENEROUS_TIMEOUT), so that only what the test does ends a
// connection, and longer than the clients' own receive timeout
// (HTTPTestClient.h), so that a request the server fails to answer shows up
// as the client's failure; a test that tests a timeout sets its own. A test
// waits for a state (waitFor), with a bound far beyond what a correct
// server needs even under a sanitizer on a busy machine.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "shell/EndPoint.h"
#include "shell/endpoint/EndPointOptions.h"
#include "shell/endpoint/HTTPConnection.h"
#include "shell/endpoint/SPARQLEndPoint.h"
#include "storage/DataStoreHolds.h"
#include "util/Platform.h"
#include "ShellTestSupport.h"

class EndPointTest : public ShellTest {

protected:

    using Clock = std::chrono::steady_clock;

    // Twenty minutes: no connection of a test lasts that long.
    static constexpr std::chrono::milliseconds GENEROUS_TIMEOUT{ 1200000 };

    // How long a test waits for a state before it fails.
    static constexpr double WAIT_BOUND_SECONDS = 300;

    // n triples <s_i> <p> <o_i> in a new store of the type.
    void addTriples(size_t numberOfTriples, const std::string& storeType = "seq") {
        run("init " + storeType);
        for (size_t index = 0; index < numberOfTriples; ++index)
            addTriple("http://ex.org/s" + std::to_string(index), "http://ex.org/p", "http://ex.org/o" + std::to_string(index));
    }

    // Starts an endpoint as `endpoint start 0` does, on a port the system
    // picks, with the given limits and generous connection timeouts, and
    // returns the port (0, with a failure, when it did not start). `endpoint
    // stop` stops it.
    uint16_t start(uint64_t timeLimitMilliseconds, uint64_t answerLimit) {
        const EndPointOptions options{
            .m_idleTimeout = GENEROUS_TIMEOUT,
            .m_receiveTimeout = GENEROUS_TIMEOUT,
            .m_shortageReceiveTimeout = GENEROUS_TIMEOUT,
            .m_requestTimeLimit = std::chrono::milliseconds(timeLimitMilliseconds),
            .m_answerLimit = answerLimit
        };
        std::unique_ptr<ShellSPARQLEndPoint> endPoint = std::make_unique<ShellSPARQLEndPoint>(m_shell, options);
        try {
            endPoint->start();
        }
        catch (const RDFStoreException& exception) {
            ADD_FAILURE() << exception.getMessage();
            return 0;
        }
        const uint16_t port = static_cast<uint16_t>(endPoint->getListeningPort());
        m_shell.setShellObject(ShellSPARQLEndPoint::SHELL_OBJECT_NAME, std::move(endPoint));
        return port;
    }

    // What the requests' budget holds for a buffer built from a request (a
    // body, decoded parameters) that holds the bytes in a reservation of
    // the size: the whole pages they are in, at most the reservation.
    static uint64_t getBufferCharge(uint64_t bytes, uint64_t reserved) {
        const uint64_t pageSize = getVMPageSize();
        return std::min((bytes + pageSize - 1) / pageSize * pageSize, reserved);
    }

    static double secondsSince(Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    // Waits until the condition holds, at most WAIT_BOUND_SECONDS; returns
    // whether it holds.
    static bool waitFor(const std::function<bool()>& condition) {
        const Clock::time_point start = Clock::now();
        while (!condition()) {
            if (secondsSince(start) > WAIT_BOUND_SECONDS)
                return condition();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // True iff something (a request of the endpoint) holds the active
    // store, so that a command that changes it would wait. Takes the store's
    // lock for an instant when nothing holds it.
    bool isActiveStoreHeld() {
        DataStoreSlot* const slot = m_shell.getPublishedActiveDataStoreSlot();
        if (slot == nullptr || !slot->getLock().tryLockExclusiveUntil(ReadWriteLock::Deadline()))
            return slot != nullptr;
        slot->getLock().unlockExclusive();
        return false;
    }

    // What the shell printed, read under its output lock, since the
    // endpoint's threads print too.
    std::string getPrinted() {
        Shell::OutputProtector protector(m_shell);
        return m_output.str();
    }

    void clearPrinted() {
        Shell::OutputProtector protector(m_shell);
        m_output.str(std::string());
    }

    // Waits until a request holds the active store (it runs).
    void waitUntilTheStoreIsHeld() {
        EXPECT_TRUE(waitFor([this]() { return isActiveStoreHeld(); })) << "No request held the store within " << WAIT_BOUND_SECONDS << " s.";
    }

};

#endif // ZARVO_TESTS_SHELL_ENDPOINTTESTSUPPORT_H
