// The kinds of failures, the conversion of exceptions in flight into
// failure reports at the boundaries, and the guard that cleans up only when
// its scope fails.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <new>
#include <stdexcept>
#include <system_error>
#include <string>
#include <vector>

#include "util/ExceptionConversion.h"
#include "util/FailureGuard.h"
#include "util/File.h"
#include "util/FileDescriptorOutputStream.h"
#include "util/MemoryLimits.h"
#include "tests/support/AddressSpaceLimit.h"
#include "util/SequentialHashTable.h"

namespace {

    // It does not derive from std::exception, so a handler for standard exceptions passes it by
    // and only a catch-all takes it.
    struct NotAnException {
    };

    // Runs the callable and hands back what it threw as a pointer that keeps the exception alive
    // after the handler ends. This lets a table hold exceptions of unrelated types side by side.
    template<typename Throw>
    std::exception_ptr capture(Throw&& throwIt) {
        try {
            throwIt();
        }
        catch (...) {
            return std::current_exception();
        }
        // Null stands for a callable that threw nothing; the tests assert against it before they
        // use the pointer.
        return nullptr;
    }

    TEST(ExceptionConversionTest, EveryExceptionBecomesOneReportOfAKind) {
        struct ConversionCase {
            const char* name;
            std::exception_ptr exception;
            // The group that the type of the exception falls into, as opposed to kind below, which
            // says what sort of failure it means. Two standard exceptions can share the first and
            // differ in the second.
            ExceptionKind thrown;
            std::string message;
            // The what() text of a standard exception; empty for the store's own exceptions and
            // for types that have no such text.
            std::string description;
            FailureKind kind;
        };
        // The system errors show that the kind follows the error number and not the type: EAGAIN
        // and ENOSPC mean that a resource ran out, while EINVAL is internal. Their texts are taken
        // from an equal exception, since the library composes what() from the prefix and the
        // system's words. bad_array_new_length must land with its base bad_alloc, yet keep its own
        // description.
        const std::vector<ConversionCase> cases{
            { "RDFStoreException", capture([]() { THROW_RDF_STORE_EXCEPTION("The store failed."); }), ExceptionKind::RDF_STORE_EXCEPTION, "The store failed.", "", FailureKind::REQUEST },
            { "RDFStoreException of a kind", capture([]() { THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "The pool is full."); }), ExceptionKind::RDF_STORE_EXCEPTION, "The pool is full.", "", FailureKind::RESOURCES },
            { "bad_alloc", capture([]() { throw std::bad_alloc(); }), ExceptionKind::MEMORY_EXHAUSTED, "Memory exhausted.", "std::bad_alloc", FailureKind::RESOURCES },
            { "derived from bad_alloc", capture([]() { throw std::bad_array_new_length(); }), ExceptionKind::MEMORY_EXHAUSTED, "Memory exhausted.", "std::bad_array_new_length", FailureKind::RESOURCES },
            { "no thread", capture([]() { throw std::system_error(EAGAIN, std::generic_category(), "thread"); }), ExceptionKind::STANDARD_EXCEPTION,
                std::string("An unexpected error occurred: ") + std::system_error(EAGAIN, std::generic_category(), "thread").what(), std::system_error(EAGAIN, std::generic_category(), "thread").what(), FailureKind::RESOURCES },
            { "no space", capture([]() { throw std::system_error(ENOSPC, std::system_category()); }), ExceptionKind::STANDARD_EXCEPTION,
                std::string("An unexpected error occurred: ") + std::system_error(ENOSPC, std::system_category()).what(), std::system_error(ENOSPC, std::system_category()).what(), FailureKind::RESOURCES },
            { "other system error", capture([]() { throw std::system_error(EINVAL, std::generic_category()); }), ExceptionKind::STANDARD_EXCEPTION,
                std::string("An unexpected error occurred: ") + std::system_error(EINVAL, std::generic_category()).what(), std::system_error(EINVAL, std::generic_category()).what(), FailureKind::INTERNAL },
            { "standard", capture([]() { throw std::length_error("vector too long"); }), ExceptionKind::STANDARD_EXCEPTION, "An unexpected error occurred: vector too long", "vector too long", FailureKind::INTERNAL },
            { "unknown", capture([]() { throw NotAnException(); }), ExceptionKind::UNKNOWN_EXCEPTION, "An unexpected error of unknown type occurred.", "", FailureKind::INTERNAL },
            { "integer", capture([]() { throw 42; }), ExceptionKind::UNKNOWN_EXCEPTION, "An unexpected error of unknown type occurred.", "", FailureKind::INTERNAL },
        };
        for (const ConversionCase& conversionCase : cases) {
            SCOPED_TRACE(conversionCase.name);
            // Rethrowing a null pointer further down would be undefined, so the test stops here if
            // nothing was captured.
            ASSERT_NE(nullptr, conversionCase.exception);
            EXPECT_EQ(conversionCase.thrown, getExceptionKind(conversionCase.exception));
            const FailureReport report = getFailureReport(conversionCase.exception);
            EXPECT_EQ(conversionCase.thrown, report.m_thrown);
            EXPECT_EQ(conversionCase.message, report.getMessage());
            EXPECT_EQ(conversionCase.description, report.m_description);
            EXPECT_EQ(conversionCase.kind, report.getKind());
            EXPECT_EQ(report.m_exception.toString(), report.getText());
            // Inside a handler the exception in flight is converted alike.
            try {
                // Rethrowing makes this the current exception again, which the two functions
                // without arguments read; they have to be called inside the handler.
                std::rethrow_exception(conversionCase.exception);
            }
            catch (...) {
                EXPECT_EQ(conversionCase.message, getCurrentFailureReport().getMessage());
                EXPECT_EQ(conversionCase.kind, getCurrentFailureReport().getKind());
                EXPECT_EQ(conversionCase.message, currentExceptionToRDFStoreException().getMessage());
            }
        }
    }

    TEST(ExceptionConversionTest, AnRDFStoreExceptionKeepsItsPlaceCausesAndKind) {
        // The kind is given explicitly as INTERNAL, and the cause was built without one, so the
        // check below shows that conversion keeps the outer kind.
        const RDFStoreException original("a/F.cpp", 7, FailureKind::INTERNAL, "Outer.", { RDFStoreException("b/G.cpp", 9, "Inner.") });
        const FailureReport report = getFailureReport(std::make_exception_ptr(original));
        EXPECT_EQ(original.toString(), report.getText());
        EXPECT_EQ(FailureKind::INTERNAL, report.getKind());
        // File and line are dropped at every level, but the indentation that shows the nesting
        // stays.
        EXPECT_EQ("RDFStoreException: Outer.\n    RDFStoreException: Inner.\n", getMessagesWithoutPlaces(report.m_exception));
    }

    // Under an address-space limit a refused allocation is the limit's: the
    // report says "Memory exhausted." as always, with the limit and what
    // holds the address space below it; without one it stands alone.
    TEST(ExceptionConversionTest, ARefusedAllocationUnderAnAddressSpaceLimitNamesTheLimit) {
        // Under a limit set from outside, the report made first below could already carry a cause,
        // and the comparison of with and without would fail.
        if (getAddressSpaceLimit() != UNLIMITED_MEMORY)
            GTEST_SKIP() << "The address space is limited already.";
        // No allocation really fails here; the exception is made by hand, so the test does not
        // have to exhaust memory.
        const std::exception_ptr refused = std::make_exception_ptr(std::bad_alloc());
        EXPECT_TRUE(getFailureReport(refused).m_exception.getCauses().empty());
        const uint64_t addressSpace = getHeldAddressSpace();
        ASSERT_GT(addressSpace, 0u);
        // The limit is set 64 MiB above what the process holds now. It has to be measured first,
        // and the margin leaves room for the small allocations that the report and gtest make.
        const AddressSpaceLimit limit(addressSpace + (uint64_t(64) << 20));
        ASSERT_TRUE(limit.isSet());
        // The same exception object as before now gains a cause, so the limit is looked up when
        // the report is made and not when the exception is thrown.
        const FailureReport report = getFailureReport(refused);
        EXPECT_EQ(ExceptionKind::MEMORY_EXHAUSTED, report.m_thrown);
        EXPECT_EQ("Memory exhausted.", report.m_exception.getMessage());
        EXPECT_EQ(FailureKind::RESOURCES, report.m_exception.getKind());
        ASSERT_EQ(1u, report.m_exception.getCauses().size());
        const std::string cause = report.m_exception.getCauses().front().getMessage();
        // Position 0 means that the message starts with this text; the byte counts after it differ
        // from run to run and are not compared.
        EXPECT_EQ(0u, cause.find("The system refused memory to the heap under the limit on the address space of the process: the process holds ")) << cause;
        EXPECT_NE(std::string::npos, cause.find(" bytes of address space that its limit (ulimit -v) allows, of which the arrays of ")) << cause;
    }

    TEST(FailureKindTest, AnExceptionHasTheKindOfItsThrowOrOfItsGravestCause) {
        // This macro builds the exception without throwing it. The message is put together from
        // the remaining arguments, and a kind may stand before them; without one or any causes the
        // kind is REQUEST.
        const RDFStoreException request = RDF_STORE_EXCEPTION("The name '", "x", "' is unknown.");
        const RDFStoreException resources = RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "Memory exhausted.");
        const RDFStoreException internal = RDF_STORE_EXCEPTION(FailureKind::INTERNAL, "Internal error: ", 42, ".");
        EXPECT_EQ(FailureKind::REQUEST, request.getKind());
        EXPECT_EQ("The name 'x' is unknown.", request.getMessage());
        EXPECT_EQ(FailureKind::RESOURCES, resources.getKind());
        EXPECT_EQ(FailureKind::INTERNAL, internal.getKind());
        EXPECT_EQ("Internal error: 42.", internal.getMessage());
        struct CauseCase {
            std::vector<RDFStoreException> causes;
            FailureKind kind;
        };
        // The order of gravity is REQUEST, RESOURCES, INTERNAL, and the position in the list does
        // not matter: INTERNAL wins from the middle. The last row wraps a RESOURCES cause in an
        // exception without a kind of its own, which shows that the kind climbs through more than
        // one level.
        const std::vector<CauseCase> cases{
            { {}, FailureKind::REQUEST },
            { { request }, FailureKind::REQUEST },
            { { request, resources }, FailureKind::RESOURCES },
            { { resources, internal, request }, FailureKind::INTERNAL },
            { { RDF_STORE_EXCEPTION_WITH_CAUSES(std::vector<RDFStoreException>{ resources }, "Wrapped.") }, FailureKind::RESOURCES },
        };
        for (const CauseCase& causeCase : cases) {
            EXPECT_EQ(causeCase.kind, RDF_STORE_EXCEPTION_WITH_CAUSES(causeCase.causes, "The load failed.").getKind());
            // The macro and the constructor must derive the same kind from the same causes.
            EXPECT_EQ(causeCase.kind, RDFStoreException("a/F.cpp", 1, "The load failed.", causeCase.causes).getKind());
            // A kind given at the throw holds, whatever the causes.
            EXPECT_EQ(FailureKind::REQUEST, RDF_STORE_EXCEPTION_WITH_CAUSES(causeCase.causes, FailureKind::REQUEST, "The load failed.").getKind());
        }
        // The kind is never printed: the printed form is the same for every kind.
        EXPECT_EQ(RDFStoreException("a/F.cpp", 3, "Failed.").toString(), RDFStoreException("a/F.cpp", 3, FailureKind::INTERNAL, "Failed.").toString());
        // The literal text backs up the comparison before it, which would also hold if both sides
        // printed the kind wrongly in the same way.
        EXPECT_EQ("RDFStoreException: Failed. (file: a/F.cpp; line: 3)\n", RDFStoreException("a/F.cpp", 3, FailureKind::RESOURCES, "Failed.").toString());
        // Copies keep it.
        const RDFStoreException copy = internal;
        EXPECT_EQ(FailureKind::INTERNAL, copy.getKind());
    }

    TEST(FailureKindTest, ErrorNumbersOfResourcesThatRanOutAreResources) {
        struct ErrorNumberCase {
            int errorNumber;
            FailureKind kind;
        };
        // Space, quota, file size, descriptors and EAGAIN count as resources that ran out, and EIO
        // alone is internal here. The others concern what the caller named, such as a missing file
        // or a folder, and 0, which stands for no error, falls in with them.
        const std::vector<ErrorNumberCase> cases{
            { ENOMEM, FailureKind::RESOURCES }, { ENOSPC, FailureKind::RESOURCES }, { EDQUOT, FailureKind::RESOURCES }, { EFBIG, FailureKind::RESOURCES },
            { EMFILE, FailureKind::RESOURCES }, { ENFILE, FailureKind::RESOURCES }, { EAGAIN, FailureKind::RESOURCES },
            { EIO, FailureKind::INTERNAL },
            { ENOENT, FailureKind::REQUEST }, { EACCES, FailureKind::REQUEST }, { EISDIR, FailureKind::REQUEST }, { ELOOP, FailureKind::REQUEST }, { 0, FailureKind::REQUEST },
        };
        for (const ErrorNumberCase& errorNumberCase : cases) {
            SCOPED_TRACE(errorNumberCase.errorNumber);
            EXPECT_EQ(errorNumberCase.kind, getFailureKindOfErrorNumber(errorNumberCase.errorNumber));
        }
    }

    TEST(FailureKindTest, TheSystemsThrowsSayTheirKinds) {
        struct ThrowCase {
            const char* name;
            std::function<void()> call;
            FailureKind kind;
        };
        // The cases provoke real failures where the system offers one. Opening /dev/full succeeds
        // on Linux and writing to it gives ENOSPC, so the third case fails in the output and not
        // in the opening. The reservation case first records a failure and then throws the
        // exception made from that record, so the two calls have to stay in this order.
        const std::vector<ThrowCase> cases{
            { "a missing file", []() { File file; file.open("/nonexistent-zarvo-folder/missing.ttl", File::OPEN_EXISTING, true, false, true, false); }, FailureKind::REQUEST },
            { "a folder opened for writing", []() { File file; file.open("/tmp", File::OPEN_EXISTING, false, true, false, false); }, FailureKind::REQUEST },
            { "a write to a full device", []() {
                File file;
                file.open("/dev/full", File::OPEN_EXISTING, false, true, false, false);
                // Declared after the file it writes to, so it is destroyed before the file during
                // unwinding.
                FileDescriptorOutputStream output(file);
                output.writeString("x");
                // A short text may still sit in the stream's buffer, so the flush makes sure that
                // it reaches the device.
                output.flush();
            }, FailureKind::RESOURCES },
            { "a reservation that failed", []() { recordReservationFailure(1 << 20, ENOMEM); throw getReservationFailure(); }, FailureKind::RESOURCES },
            { "a full hash table", []() { reportHashTableFull("The hash table for strings is full."); }, FailureKind::RESOURCES },
        };
        for (const ThrowCase& throwCase : cases) {
            SCOPED_TRACE(throwCase.name);
            const std::exception_ptr exception = capture(throwCase.call);
            ASSERT_NE(nullptr, exception);
            // Whatever the system reported, the caller meets the store's own exception type, not a
            // standard one.
            EXPECT_EQ(ExceptionKind::RDF_STORE_EXCEPTION, getExceptionKind(exception));
            EXPECT_EQ(throwCase.kind, getFailureReport(exception).getKind());
        }
        // The record made by the reservation case outlasts its exception; clearing it keeps it
        // away from later tests.
        clearReservationFailure();
    }

    TEST(FailureGuardTest, CleansUpOnlyWhenTheScopeIsLeftByAnException) {
        int cleanups = 0;
        {
            // The cleanup is noexcept because it runs in a destructor, possibly during unwinding,
            // where a second exception escaping would end the program.
            FailureGuard guard([&]() noexcept { ++cleanups; });
        }
        EXPECT_EQ(0, cleanups);
        EXPECT_THROW({
            FailureGuard guard([&]() noexcept { ++cleanups; });
            THROW_RDF_STORE_EXCEPTION("Failed.");
        }, RDFStoreException);
        // One cleanup from the block that threw; the first block, left normally, added none. The
        // count must still be 1 after the dismissed guard below.
        EXPECT_EQ(1, cleanups);
        // A dismissed guard does nothing, whatever happens next.
        EXPECT_THROW({
            FailureGuard guard([&]() noexcept { ++cleanups; });
            guard.dismiss();
            throw std::bad_alloc();
        }, std::bad_alloc);
        EXPECT_EQ(1, cleanups);
    }

    TEST(FailureGuardTest, AGuardMadeDuringUnwindingCountsOnlyLaterExceptions) {
        // A destructor that runs because of one exception makes a guard;
        // the guard must not mistake that exception for its own failure.
        int cleanups = 0;
        // A local class cannot use the test's variables directly, so it is handed a reference. The
        // count also has to live outside, because the object is gone when it is checked.
        struct Unwinder {
            int& m_cleanups;
            ~Unwinder() {
                // This guard is made and destroyed while the outer exception is still in flight,
                // but its own scope ends normally. Asking merely whether some exception is in
                // flight would run the cleanup here and count 1; what matters is whether a new one
                // came after the guard was made.
                FailureGuard guard([this]() noexcept { ++m_cleanups; });
            }
        };
        try {
            // It must exist before the throw, so that unwinding runs its destructor.
            Unwinder unwinder{ cleanups };
            THROW_RDF_STORE_EXCEPTION("Failed.");
        }
        catch (const RDFStoreException&) {
        }
        EXPECT_EQ(0, cleanups);
    }

}
