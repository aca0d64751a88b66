// A logic object's texts and lists (the rows of a VALUES block, the
// arguments of a call, the conjuncts of a group, a literal's text) are
// charged to the memory of the process with the object, before it copies
// them: an object too large for what is left is refused with "Memory
// exhausted.", and its factory goes on. The charge of a gone object is kept
// until its factory goes, which gives the heap's pages back first, and then
// everything is given back.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "logic/LogicFactory.h"
#include "tests/support/ProcessBudgetSqueeze.h"
#include "util/MemoryManager.h"
#include "util/MemoryShortage.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"
#include "util/Vocabulary.h"

namespace {

constexpr int LENGTH = 200000;

struct Case {
    const char* name;
    std::function<SmartPointer<const _LogicObject>(_LogicFactory&)> make;
    uint64_t minimumBytes;      // what the object's lists hold at least
};

std::vector<Case> getCases() {
    const auto one = [](_LogicFactory& factory) { return factory.getLiteral("1", XSD_INTEGER); };
    const auto atom = [](_LogicFactory& factory) { return factory.getRDFAtom(factory.getVariable("x"), factory.getVariable("p"), factory.getVariable("o")); };
    return {
        { "VALUES rows", [one](_LogicFactory& factory) {
            std::vector<std::vector<SmartPointer<const _GroundTerm>>> rows(LENGTH, std::vector<SmartPointer<const _GroundTerm>>{ one(factory) });
            return SmartPointer<const _LogicObject>(factory.getValues({ factory.getVariable("x") }, rows));
        }, uint64_t(LENGTH) * (sizeof(std::vector<SmartPointer<const _GroundTerm>>) + 32) },
        { "call arguments", [one](_LogicFactory& factory) {
            return SmartPointer<const _LogicObject>(factory.getBuiltinFunctionCall("internal$in", std::vector<SmartPointer<const _BuiltinExpression>>(LENGTH, one(factory))));
        }, uint64_t(LENGTH) * 8 },
        { "conjuncts", [atom](_LogicFactory& factory) {
            return SmartPointer<const _LogicObject>(factory.getConjunction(std::vector<SmartPointer<const _Formula>>(LENGTH, atom(factory))));
        }, uint64_t(LENGTH) * 8 },
        { "answer terms", [atom](_LogicFactory& factory) {
            return SmartPointer<const _LogicObject>(factory.getQuery(false, std::vector<SmartPointer<const _Term>>(LENGTH, factory.getVariable("x")), atom(factory)));
        }, uint64_t(LENGTH) * 8 },
        { "a literal's text", [](_LogicFactory& factory) {
            return SmartPointer<const _LogicObject>(factory.getLiteral(std::string(LENGTH * 8, 'a'), XSD_STRING));
        }, uint64_t(LENGTH) * 8 },
    };
}

TEST(LogicObjectChargeTest, TextsAndListsAreChargedWithTheirObject) {
    for (const Case& testCase : getCases()) {
        SCOPED_TRACE(testCase.name);
        const int64_t availableBefore = MemoryManager::getProcessAvailableBytesNow();
        {
            const SmartPointer<_LogicFactory> factory(new _LogicFactory());
            SmartPointer<const _LogicObject> object = testCase.make(*factory);
            const int64_t charged = availableBefore - MemoryManager::getProcessAvailableBytesNow();
            EXPECT_LE(static_cast<int64_t>(testCase.minimumBytes), charged);
            // Charged by estimate, not several times over.
            EXPECT_GT(static_cast<int64_t>(4 * testCase.minimumBytes), charged);
            object = SmartPointer<const _LogicObject>();
            EXPECT_LE(static_cast<int64_t>(testCase.minimumBytes), availableBefore - MemoryManager::getProcessAvailableBytesNow()) << "the charge went before the factory";
        }
        EXPECT_EQ(availableBefore, MemoryManager::getProcessAvailableBytesNow());
    }
}

TEST(LogicObjectChargeTest, AnObjectTooLargeForWhatIsLeftIsRefusedAndTheFactoryGoesOn) {
    for (const Case& testCase : getCases()) {
        SCOPED_TRACE(testCase.name);
        const int64_t availableBefore = MemoryManager::getProcessAvailableBytesNow();
        {
            const SmartPointer<_LogicFactory> factory(new _LogicFactory());
            const ProcessBudgetSqueeze squeeze(uint64_t(1) << 20);
            try {
                (void)testCase.make(*factory);
                ADD_FAILURE() << "the object was made";
            }
            catch (const RDFStoreException& exception) {
                EXPECT_TRUE(isMemoryShortage(exception)) << exception;
                ASSERT_EQ(1u, exception.getCauses().size()) << exception;
                EXPECT_EQ(0u, exception.getCauses().front().getMessage().find("The logic objects of a query or rule text (its terms, patterns, expressions and their lists) hold ")) << exception;
            }
            const SmartPointer<const _Atom> atom = factory->getRDFAtom(factory->getVariable("x"), factory->getIRIReference("http://e/p"), factory->getLiteral("1", XSD_INTEGER));
            EXPECT_EQ("<http://e/p>(?x,1)", atom->toString(Prefixes::s_emptyPrefixes));
        }
        EXPECT_EQ(availableBefore, MemoryManager::getProcessAvailableBytesNow());
    }
}

}
