// The conversion of exceptions in flight at the boundaries, and the guard
// that cleans up only when its scope fails.

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/ExceptionConversion.h"
#include "util/FailureGuard.h"

namespace {

    struct NotAnException {
    };

    template<typename Throw>
    std::exception_ptr capture(Throw&& throwIt) {
        try {
            throwIt();
        }
        catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    TEST(ExceptionConversionTest, EveryKindBecomesOneRDFStoreException) {
        struct ConversionCase {
            const char* name;
            std::exception_ptr exception;
            ExceptionKind kind;
            std::string message;
            std::string description;
        };
        const std::vector<ConversionCase> cases{
            { "RDFStoreException", capture([]() { THROW_RDF_STORE_EXCEPTION("The store failed."); }), ExceptionKind::RDF_STORE_EXCEPTION, "The store failed.", "" },
            { "bad_alloc", capture([]() { throw std::bad_alloc(); }), ExceptionKind::MEMORY_EXHAUSTED, "Memory exhausted.", "std::bad_alloc" },
            { "derived from bad_alloc", capture([]() { throw std::bad_array_new_length(); }), ExceptionKind::MEMORY_EXHAUSTED, "Memory exhausted.", "std::bad_array_new_length" },
            { "standard", capture([]() { throw std::length_error("vector too long"); }), ExceptionKind::STANDARD_EXCEPTION, "An unexpected error occurred: vector too long", "vector too long" },
            { "unknown", capture([]() { throw NotAnException(); }), ExceptionKind::UNKNOWN_EXCEPTION, "An unexpected error of unknown type occurred.", "" },
            { "integer", capture([]() { throw 42; }), ExceptionKind::UNKNOWN_EXCEPTION, "An unexpected error of unknown type occurred.", "" },
        };
        for (const ConversionCase& conversionCase : cases) {
            SCOPED_TRACE(conversionCase.name);
            ASSERT_NE(nullptr, conversionCase.exception);
            EXPECT_EQ(conversionCase.kind, getExceptionKind(conversionCase.exception));
            EXPECT_EQ(conversionCase.message, toRDFStoreException(conversionCase.exception).getMessage());
            EXPECT_EQ(conversionCase.description, getExceptionDescription(conversionCase.exception));
            // Inside a handler the exception in flight is converted alike.
            try {
                std::rethrow_exception(conversionCase.exception);
            }
            catch (...) {
                EXPECT_EQ(conversionCase.message, currentExceptionToRDFStoreException().getMessage());
            }
        }
    }

    TEST(ExceptionConversionTest, AnRDFStoreExceptionKeepsItsPlaceAndCauses) {
        const RDFStoreException original("a/F.cpp", 7, "Outer.", { RDFStoreException("b/G.cpp", 9, "Inner.") });
        const RDFStoreException converted = toRDFStoreException(std::make_exception_ptr(original));
        EXPECT_EQ(original.toString(), converted.toString());
        EXPECT_EQ("RDFStoreException: Outer.\n    RDFStoreException: Inner.\n", getMessagesWithoutPlaces(converted));
    }

    TEST(FailureGuardTest, CleansUpOnlyWhenTheScopeIsLeftByAnException) {
        int cleanups = 0;
        {
            FailureGuard guard([&]() noexcept { ++cleanups; });
        }
        EXPECT_EQ(0, cleanups);
        EXPECT_THROW({
            FailureGuard guard([&]() noexcept { ++cleanups; });
            THROW_RDF_STORE_EXCEPTION("Failed.");
        }, RDFStoreException);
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
        struct Unwinder {
            int& m_cleanups;
            ~Unwinder() {
                FailureGuard guard([this]() noexcept { ++m_cleanups; });
            }
        };
        try {
            Unwinder unwinder{ cleanups };
            THROW_RDF_STORE_EXCEPTION("Failed.");
        }
        catch (const RDFStoreException&) {
        }
        EXPECT_EQ(0, cleanups);
    }

}
