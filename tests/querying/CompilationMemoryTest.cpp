// What planning a query takes: it is charged to the store's memory budget,
// so that a query too large for what is left fails with "Memory exhausted."
// and the store goes on; the plan keeps its charge until it goes; and the
// heap that planning takes grows in proportion to the query (a chain, a
// star, a UNION, OPTIONALs, parts that share no variable), not with its
// square.

// The replacement allocation functions below pair malloc with free, which
// the compiler cannot see through once they are inlined into each other.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

#include "QueryTestSupport.h"
#include "querying/QueryIterator.h"
#include "tests/support/ProcessBudgetSqueeze.h"
#include "util/ExceptionConversion.h"
#include "util/MemoryManager.h"

// The bytes that the test program holds from operator new, and the most it
// held since the last reset: what planning takes at its peak, freed parts
// included, which no look at the heap afterwards shows.
static std::atomic<uint64_t> s_heapBytes{ 0 };
static std::atomic<uint64_t> s_peakHeapBytes{ 0 };

void* operator new(size_t size) {
    void* const memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr)
        throw std::bad_alloc();
    const uint64_t held = s_heapBytes.fetch_add(::malloc_usable_size(memory), std::memory_order_relaxed) + ::malloc_usable_size(memory);
    uint64_t peak = s_peakHeapBytes.load(std::memory_order_relaxed);
    while (held > peak && !s_peakHeapBytes.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
    }
    return memory;
}

void* operator new[](size_t size) {
    return operator new(size);
}

void operator delete(void* memory) noexcept {
    if (memory != nullptr)
        s_heapBytes.fetch_sub(::malloc_usable_size(memory), std::memory_order_relaxed);
    std::free(memory);
}

void operator delete[](void* memory) noexcept {
    operator delete(memory);
}

void operator delete(void* memory, size_t) noexcept {
    operator delete(memory);
}

void operator delete[](void* memory, size_t) noexcept {
    operator delete(memory);
}

namespace {

// The query shapes, each of n triple patterns over the one triple
// (:a :p :a), with the number of answers it has there.
struct QueryShape {
    const char* name;
    std::function<std::string(size_t)> text;
    std::function<size_t(size_t)> numberOfAnswers;
};

std::string numbered(const char* prefix, size_t index) {
    return prefix + std::to_string(index);
}

const std::vector<QueryShape>& getQueryShapes() {
    static const std::vector<QueryShape> s_shapes{
        { "chain", [](size_t n) {
            std::string text = "SELECT * WHERE { ";
            for (size_t index = 0; index < n; ++index)
                text += numbered("?x", index) + " :p " + numbered("?x", index + 1) + " . ";
            return text + "}";
        }, [](size_t) { return size_t(1); } },
        { "star", [](size_t n) {
            std::string text = "SELECT * WHERE { ";
            for (size_t index = 0; index < n; ++index)
                text += "?x " + numbered("?p", index) + " " + numbered("?o", index) + " . ";
            return text + "}";
        }, [](size_t) { return size_t(1); } },
        { "union", [](size_t n) {
            std::string text = "SELECT * WHERE { { ?x :p ?o0 }";
            for (size_t index = 1; index < n; ++index)
                text += " UNION { ?x :p " + numbered("?o", index) + " }";
            return text + " }";
        }, [](size_t n) { return n; } },
        { "optional", [](size_t n) {
            std::string text = "SELECT * WHERE { ?x :p ?y";
            for (size_t index = 1; index < n; ++index)
                text += " OPTIONAL { ?x :p " + numbered("?o", index) + " }";
            return text + " }";
        }, [](size_t) { return size_t(1); } },
        { "unconnected", [](size_t n) {
            std::string text = "SELECT ?a0 WHERE { ";
            for (size_t index = 0; index < n; ++index)
                text += numbered("?a", index) + " :p " + numbered("?b", index) + " . ";
            return text + "}";
        }, [](size_t) { return size_t(1); } }
    };
    return s_shapes;
}

class CompilationMemoryTest : public QueryTest {

protected:

    CompilationMemoryTest() {
        load(":a :p :a .");
    }

    MemoryManager& getMemoryManager() {
        return dataStore->getMemoryManager();
    }

    // The number of answers; "Memory exhausted." for a failure that says
    // that memory ran out (in planning, or in a cache of the answers); or
    // the failure's messages.
    std::string answerOrFailure(const std::string& text) {
        try {
            TermArray termArray;
            std::unique_ptr<TupleIterator> root = compile(text, QueryOptions(), termArray);
            size_t numberOfAnswers = 0;
            for (size_t multiplicity = root->open(); multiplicity != 0; multiplicity = root->advance())
                numberOfAnswers += multiplicity;
            return std::to_string(numberOfAnswers) + " answers";
        }
        catch (const RDFStoreException& exception) {
            const std::string messages = getMessagesWithoutPlaces(exception);
            if (exception.getKind() == FailureKind::RESOURCES && messages.find("RDFStoreException: Memory exhausted.\n") != std::string::npos)
                return "Memory exhausted.";
            return messages;
        }
    }

};

constexpr uint64_t SMALL_BUDGET = 4 << 20;

TEST_F(CompilationMemoryTest, QueryShapesUnderASmallBudgetAnswerOrRunOutOfMemory) {
    const std::string smallQuery = "SELECT ?x WHERE { ?x :p :a }";
    // Those of a thousand patterns fit, those of ten thousand do not.
    for (const QueryShape& shape : getQueryShapes()) {
        if (std::string(shape.name) == "unconnected")
            continue;
        for (const size_t numberOfPatterns : { 1000, 3000, 10000 }) {
            SCOPED_TRACE(std::string(shape.name) + " of " + std::to_string(numberOfPatterns));
            const std::string text = shape.text(numberOfPatterns);
            const uint64_t usedBefore = getMemoryManager().getUsedBytes();
            std::string outcome;
            {
                const ProcessBudgetSqueeze squeeze(SMALL_BUDGET);
                outcome = answerOrFailure(text);
            }
            if (numberOfPatterns == 1000)
                EXPECT_EQ(std::to_string(shape.numberOfAnswers(numberOfPatterns)) + " answers", outcome);
            else if (numberOfPatterns == 10000)
                EXPECT_EQ("Memory exhausted.", outcome);
            else
                EXPECT_TRUE(outcome == std::to_string(shape.numberOfAnswers(numberOfPatterns)) + " answers" || outcome == "Memory exhausted.") << outcome;
            // Whatever the outcome, the charges went with the plan, and the
            // store answers.
            EXPECT_EQ(usedBefore, getMemoryManager().getUsedBytes());
            EXPECT_EQ("1 answers", answerOrFailure(smallQuery));
        }
    }
}

TEST_F(CompilationMemoryTest, APlanKeepsItsChargeUntilItGoes) {
    const uint64_t usedBefore = getMemoryManager().getUsedBytes();
    const uint64_t heapBefore = s_heapBytes.load();
    {
        TermArray termArray;
        std::unique_ptr<TupleIterator> root = compile(getQueryShapes().front().text(1000), QueryOptions(), termArray);
        const uint64_t planCharge = static_cast<const QueryIterator<false>&>(*root).getPlanChargedBytes();
        // A table iterator per pattern, a slot and a term each.
        EXPECT_GE(planCharge, 1000 * (COMPILATION_ITERATOR_BYTES + COMPILATION_TERM_BYTES));
        EXPECT_EQ(usedBefore + planCharge, getMemoryManager().getUsedBytes());
        EXPECT_EQ(1u, root->open());
    }
    EXPECT_EQ(usedBefore, getMemoryManager().getUsedBytes());
    // Nothing of the plan, its query or its planning stays on the heap.
    EXPECT_LE(s_heapBytes.load(), heapBefore + 4096);
}

TEST_F(CompilationMemoryTest, PlanningTakesHeapInProportionToTheQuery) {
    // Parsing takes heap in proportion to the text; planning four times the
    // patterns takes about four times the heap, and far less than sixteen.
    for (const QueryShape& shape : getQueryShapes()) {
        SCOPED_TRACE(shape.name);
        uint64_t peaks[2];
        for (const size_t round : { 0, 1 }) {
            const SmartPointer<const _Query> query = parse(shape.text(round == 0 ? 2000 : 8000));
            const uint64_t heapBefore = s_heapBytes.load();
            s_peakHeapBytes.store(heapBefore);
            TermArray termArray;
            std::unique_ptr<TupleIterator> root = QueryCompiler(*dataStore).compileQuery(query, termArray);
            peaks[round] = s_peakHeapBytes.load() - heapBefore;
        }
        EXPECT_LT(peaks[1], 6 * peaks[0]) << peaks[0] << " bytes for 2000 patterns, " << peaks[1] << " for 8000";
    }
}

}
