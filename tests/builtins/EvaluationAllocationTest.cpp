// The replacement allocation functions below pair malloc with free, which
// the compiler cannot see through once they are inlined into each other.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <cstdlib>
#include <new>

#include "BuiltinTestSupport.h"

// Counts the allocations of the whole test program, so that one test can
// see that evaluation in a plan's inner loop allocates nothing once the
// values' buffers have grown.
static std::atomic<size_t> s_numberOfAllocations{ 0 };

void* operator new(size_t size) {
    s_numberOfAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* const memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void* operator new[](size_t size) {
    return operator new(size);
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete[](void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, size_t) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, size_t) noexcept {
    std::free(memory);
}

namespace {

class EvaluationAllocationTest : public BuiltinTest {
};

TEST_F(EvaluationAllocationTest, WarmEvaluationAllocatesNothing) {
    const std::vector<Expression> expressions = {
        op("logical-and", op("less-than", op("add", v("n"), i(1)), d("10.5")), un("logical-not", op("equal", v("s"), s("x")))),
        call("CONCAT", { call("UCASE", { v("s") }), s("-"), call("SUBSTR", { v("s"), i(2), i(3) }) }),
        call("IF", { call("STRSTARTS", { v("s"), s("ab") }), call("STRLEN", { v("s") }), call("ABS", { v("n") }) }),
        call("internal$in", { v("n"), i(1), i(2), i(3) }),
        call("COALESCE", { v("u"), call("ENCODE_FOR_URI", { v("s") }) }),
        call("STR", { v("s") }),
        call(XSD_DOUBLE, { v("n") }),
        call("YEAR", { v("t") }),
    };
    const Bindings bindings = { { "n", i(2) }, { "s", l("abcdef ghijk lmnop", "en") }, { "t", typed("2011-01-10T14:45:13Z", XSD_DATE_TIME) } };
    for (const Expression& expression : expressions) {
        SCOPED_TRACE(printed(expression));
        const TermArray termArray = termArrayOf(expression);
        std::vector<ResourceID> buffer = bufferFor(termArray, bindings);
        const std::unique_ptr<BuiltinExpressionEvaluator> evaluator = compile(termArray, buffer, expression);
        ResourceValue result;
        ASSERT_FALSE(evaluator->evaluate(result));
        const size_t before = s_numberOfAllocations.load();
        for (int round = 0; round < 100; ++round)
            evaluator->evaluate(result);
        EXPECT_EQ(before, s_numberOfAllocations.load());
    }
}

}
