// The endpoint under load: many clients on 127.0.0.1 query while the shell
// thread imports facts and saves and inspects the store, and some clients
// send broken requests. Every
// answer must be a complete document of a state that the shell's commands
// left (the facts arrive in whole batches), the server must keep answering,
// and nothing may be left behind: no file descriptors once the endpoint
// stopped, and no resources that queries added to the dictionary. The
// counts are fixed and the clients and the shell pace each other by
// counting requests, so the test runs the same amount of work every time.

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary/Dictionary.h"
#include "logic/LogicFactory.h"
#include "reasoning/MaterializationMonitor.h"
#include "storage/DataStore.h"
#include "tasks/Tasks.h"
#include "util/Prefixes.h"
#include "tests/support/HTTPTestClient.h"
#include "EndPointTestSupport.h"

namespace {

    constexpr size_t NUMBER_OF_CLIENTS = 8;
    constexpr size_t REQUESTS_PER_CLIENT = 80;
    constexpr size_t NUMBER_OF_BATCHES = 20;
    constexpr size_t FACTS_PER_BATCH = 50;
    constexpr size_t REQUESTS_BETWEEN_BATCHES = NUMBER_OF_CLIENTS * REQUESTS_PER_CLIENT / (NUMBER_OF_BATCHES + 1);

    // The rule derives q from p; the clients ask for q.
    const std::string RULE = "[?x, <http://ex.org/q>, ?y] :- [?x, <http://ex.org/p>, ?y] .\n";

    const std::string QUERY = "SELECT ?s ?o WHERE { ?s <http://ex.org/q> ?o }";

    // Imports the text into the store under the active name as an import
    // command does, under the store's exclusive lock.
    void importIntoActiveStore(Shell& shell, const std::string& text, uint64_t& changed) {
        Shell::DataStoreGuard guard(shell, Shell::EXCLUSIVE_ACCESS);
        Prefixes prefixes;
        std::ostringstream messages;
        uint64_t processed = 0;
        EXPECT_TRUE(importText(*guard.getDataStore(), text.data(), text.size(), 0, SCHEDULE_FOR_ADDITION, false, prefixes, SmartPointer<_LogicFactory>(new _LogicFactory()), messages, messages, processed, changed)) << messages.str();
    }

    // Materialises the store under the active name as mat does.
    void materialiseActiveStore(Shell& shell) {
        Shell::DataStoreGuard guard(shell, Shell::EXCLUSIVE_ACCESS);
        EmptyMaterializationMonitor monitor;
        EXPECT_TRUE(guard.getDataStore()->applyRules(monitor, true));
    }

    size_t countOpenFileDescriptors() {
        size_t count = 0;
        if (DIR* const directory = ::opendir("/proc/self/fd")) {
            while (::readdir(directory) != nullptr)
                ++count;
            ::closedir(directory);
        }
        return count;
    }

    // Subject and object of fact j of batch i.
    std::string subjectOf(size_t batch, size_t fact) { return "http://ex.org/s" + std::to_string(batch) + "-" + std::to_string(fact); }

    std::string objectOf(size_t batch) { return "http://ex.org/o" + std::to_string(batch); }

    // Checks one document of the query's answers; returns the number of
    // answers, or -1 (after a failure) when the document is not complete.
    long checkDocument(const std::string& formatName, const HTTPResponse& response) {
        if (response.statusCode != 200 || !response.complete) {
            ADD_FAILURE() << formatName << ": status " << response.statusCode << ", body " << response.body.substr(0, 200);
            return -1;
        }
        std::vector<std::string> values;
        if (formatName == "csv") {
            std::istringstream lines(response.body);
            std::string line;
            if (!std::getline(lines, line) || line != "s,o\r") {
                ADD_FAILURE() << "csv header " << line;
                return -1;
            }
            long rows = 0;
            while (std::getline(lines, line)) {
                if (line.empty() || line.back() != '\r' || line.compare(0, 15, "http://ex.org/s") != 0 || line.find(",http://ex.org/o") == std::string::npos) {
                    ADD_FAILURE() << "csv row " << line;
                    return -1;
                }
                ++rows;
            }
            return rows;
        }
        std::string rowStart;
        std::string documentEnd;
        if (formatName == "xml") {
            rowStart = " <result>\n  <binding name=\"s\"><uri>http://ex.org/s";
            documentEnd = "</results>\n</sparql>\n";
        }
        else if (formatName == "json") {
            rowStart = "{\n    \"s\": { \"type\" : \"uri\", \"value\" : \"http://ex.org/s";
            documentEnd = "\n        ]\n    }\n}\n";
        }
        else {
            rowStart = "<http://ex.org/s";
            documentEnd = "";
        }
        if (response.body.size() < documentEnd.size() || response.body.compare(response.body.size() - documentEnd.size(), documentEnd.size(), documentEnd) != 0) {
            ADD_FAILURE() << formatName << " document is cut off: " << response.body.substr(0, 300);
            return -1;
        }
        long rows = 0;
        for (size_t position = response.body.find(rowStart); position != std::string::npos; position = response.body.find(rowStart, position + 1))
            ++rows;
        return rows;
    }

    using EndPointLoadTest = EndPointTest;

    // Requests wait for the store while the shell holds it, however long its
    // commands take: no time limit, and connection timeouts longer than the
    // test.
    TEST_F(EndPointLoadTest, ConcurrentClientsGetWholeAnswersWhileTheShellImportsAndMaterialises) {
        const size_t openFileDescriptors = countOpenFileDescriptors();
        run("init seq");
        const ResourceID firstResourceID = m_shell.getActiveDataStore()->getDictionary().getNextResourceID();
        uint64_t changed = 0;
        importIntoActiveStore(m_shell, RULE, changed);
        const uint16_t port = start(0, 0);
        ASSERT_NE(0, port);

        std::atomic<size_t> requestsDone(0);
        std::atomic<size_t> batchesDone(0);
        std::mutex failuresMutex;
        std::vector<std::string> failures;
        std::vector<std::thread> clients;
        for (size_t client = 0; client < NUMBER_OF_CLIENTS; ++client)
            clients.emplace_back([&, client]() {
                static const char* const FORMAT_NAMES[] = { "xml", "json", "csv", "tsv" };
                for (size_t request = 0; request < REQUESTS_PER_CLIENT; ++request) {
                    const std::string formatName = FORMAT_NAMES[(client + request) % 4];
                    // Every seventh request is broken; the next one must still work.
                    if ((client + request) % 7 == 0) {
                        const HTTPResponse broken = sendHTTPRequest(port, (request % 2 == 0) ? "GET /sparql?query=" + percentEncode("SELECT ?s WHERE {") + "&output=xml HTTP/1.0\r\n\r\n" : "NOT HTTP\r\n\r\n");
                        if (broken.statusCode < 400 || broken.statusCode >= 500) {
                            std::lock_guard<std::mutex> lock(failuresMutex);
                            failures.push_back("a broken request got status " + std::to_string(broken.statusCode));
                        }
                    }
                    const size_t batchesBefore = batchesDone.load();
                    const HTTPResponse response = getQuery(port, QUERY, formatName);
                    const size_t batchesAfter = batchesDone.load();
                    const long rows = checkDocument(formatName, response);
                    // The answers are those of a state between whole batches,
                    // at least those of the batches done before the request.
                    if (rows >= 0 && (rows % static_cast<long>(FACTS_PER_BATCH) != 0 || static_cast<size_t>(rows) < batchesBefore * FACTS_PER_BATCH || static_cast<size_t>(rows) > batchesAfter * FACTS_PER_BATCH + FACTS_PER_BATCH)) {
                        std::lock_guard<std::mutex> lock(failuresMutex);
                        failures.push_back(formatName + ": " + std::to_string(rows) + " answers after " + std::to_string(batchesBefore) + " batches");
                    }
                    requestsDone.fetch_add(1);
                }
            });

        // The shell thread imports a batch whenever the clients have made some
        // requests since the last one and materialises it, as import and mat
        // do: each under the store's exclusive lock. Between batches it saves
        // the store and prints its statistics, which hold the lock
        // exclusively too.
        for (size_t batch = 0; batch < NUMBER_OF_BATCHES; ++batch) {
            // Each request ends within the clients' receive timeout, so this
            // wait does too; it sleeps rather than spins, so that on a busy
            // machine the clients have the cores.
            while (requestsDone.load() < (batch + 1) * REQUESTS_BETWEEN_BATCHES)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::string facts;
            for (size_t fact = 0; fact < FACTS_PER_BATCH; ++fact)
                facts += "<" + subjectOf(batch, fact) + "> <http://ex.org/p> <" + objectOf(batch) + "> .\n";
            importIntoActiveStore(m_shell, facts, changed);
            EXPECT_EQ(FACTS_PER_BATCH, changed);
            materialiseActiveStore(m_shell);
            batchesDone.store(batch + 1);
            const std::string output = runAll({ "fsave load.zs", "stats" });
            EXPECT_EQ(std::string::npos, output.find("rror")) << output;
        }
        for (std::thread& client : clients)
            client.join();
        // The first few failures tell what went wrong; the rest are counted.
        for (size_t index = 0; index < failures.size() && index < 10; ++index)
            ADD_FAILURE() << failures[index];
        EXPECT_EQ(0u, failures.size()) << "requests that failed";
        EXPECT_EQ(NUMBER_OF_CLIENTS * REQUESTS_PER_CLIENT, requestsDone.load());

        // Every fact is there, and the queries added nothing: the dictionary
        // holds the resources of the rule and the facts only. The last save
        // holds them all.
        const HTTPResponse last = getQuery(port, QUERY, "csv");
        EXPECT_EQ(static_cast<long>(NUMBER_OF_BATCHES * FACTS_PER_BATCH), checkDocument("csv", last));
        const size_t importedResources = 2 + NUMBER_OF_BATCHES * (FACTS_PER_BATCH + 1);
        EXPECT_EQ(firstResourceID + importedResources, m_shell.getActiveDataStore()->getDictionary().getNextResourceID());
        EXPECT_EQ("The SPARQL end point was successfully stopped.\n", run("endpoint stop"));
        EXPECT_EQ(openFileDescriptors, countOpenFileDescriptors());
        run("load load.zs");
        EXPECT_EQ(2 * NUMBER_OF_BATCHES * FACTS_PER_BATCH, getTripleCount());
    }

}
