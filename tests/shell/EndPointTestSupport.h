#ifndef ZARVO_TESTS_SHELL_ENDPOINTTESTSUPPORT_H
#define ZARVO_TESTS_SHELL_ENDPOINTTESTSUPPORT_H

// A shell test whose endpoint serves real sockets: a store of n made-up
// triples, the endpoint started with the given limits on a port the
// system picks, and the time since a start for the tests that bound a wait.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "ShellTestSupport.h"

class EndPointTest : public ShellTest {

protected:

    using Clock = std::chrono::steady_clock;

    // n triples <s_i> <p> <o_i> in a new store of the type.
    void addTriples(size_t numberOfTriples, const std::string& storeType = "seq") {
        run("init " + storeType);
        for (size_t index = 0; index < numberOfTriples; ++index)
            addTriple("http://ex.org/s" + std::to_string(index), "http://ex.org/p", "http://ex.org/o" + std::to_string(index));
    }

    // Starts an endpoint on a port the system picks, with the given
    // limits, and returns the port (0, with a failure, when it did not
    // start).
    uint16_t start(uint64_t timeLimitMilliseconds, uint64_t answerLimit) {
        run("set endpoint-time-limit " + std::to_string(timeLimitMilliseconds));
        run("set endpoint-answer-limit " + std::to_string(answerLimit));
        const std::string output = run("endpoint start 0");
        const std::string prefix = "The SPARQL end point was successfully started at port ";
        EXPECT_EQ(0u, output.find(prefix)) << output;
        return output.find(prefix) == 0 ? static_cast<uint16_t>(std::atoi(output.c_str() + prefix.size())) : 0;
    }

    static double secondsSince(Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

};

#endif // ZARVO_TESTS_SHELL_ENDPOINTTESTSUPPORT_H
