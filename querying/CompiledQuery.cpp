#include "querying/CompiledQuery.h"

#include <unordered_set>

#include "dictionary/Dictionary.h"
#include "formats/SPARQLParser.h"
#include "logic/LogicFactory.h"
#include "logic/LogicObjectWalker.h"
#include "querying/QueryCompiler.h"
#include "storage/DataStore.h"
#include "util/Prefixes.h"
#include "util/ThreadContext.h"

namespace {

    // Collects the constants whose values a query uses: everywhere except
    // the arguments of triple patterns, where a constant is only matched.
    class ValueUseCollector : public LogicObjectWalker {

    public:

        using LogicObjectWalker::visit;

        void visit(const SmartPointer<const _Atom>& /* atom */) override {
            // Its arguments are variables and matched constants.
        }

        void visit(const SmartPointer<const _ResourceByName>& resourceByName) override {
            m_usedConstants.insert(resourceByName.get());
        }

        bool isUsedAsValue(const _Term* term) const {
            return m_usedConstants.find(term) != m_usedConstants.end();
        }

    private:

        std::unordered_set<const _Term*> m_usedConstants;   // terms are interned, so identity is equality

    };

    // Compiles as QueryCompiler::compileQuery(query, termArray) does, except
    // that constants the dictionary lacks are added only where their values
    // are used. The others share one ID that no resource has yet: it matches
    // no triple, and none can be added while the caller holds the store.
    std::unique_ptr<TupleIterator> compileLookingUpMatchedConstants(const QueryCompiler& queryCompiler, DataStore& dataStore, const SmartPointer<const _Query>& query, TermArray& termArray) {
        size_t renamingCounter = 0;
        const SmartPointer<const _Formula> queryFormula = query->getQueryFormula()->doApply(Substitution(), true, renamingCounter);
        const SmartPointer<const _Query> renamedQuery = query->getFactory()->getQuery(query->isDistinct(), query->getAnswerTerms(), queryFormula);
        termArray.visitFormula(renamedQuery);
        ValueUseCollector valueUseCollector;
        renamedQuery->accept(valueUseCollector);
        std::unique_ptr<std::vector<ResourceID>> ownedArgumentsBuffer = std::make_unique<std::vector<ResourceID>>(termArray.getNumberOfTerms(), INVALID_RESOURCE_ID);
        std::vector<ResourceID>& argumentsBuffer = *ownedArgumentsBuffer;
        Dictionary& dictionary = dataStore.getDictionary();
        ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
        ResourceID unknownConstantID = INVALID_RESOURCE_ID;
        for (uint32_t argumentIndex = 0; argumentIndex < termArray.getNumberOfTerms(); ++argumentIndex) {
            const SmartPointer<const _Term>& term = termArray.getTerm(argumentIndex);
            switch (term->getType()) {
            case EXPRESSION_RESOURCE_BY_ID:
                argumentsBuffer[argumentIndex] = static_cast<const _ResourceByID&>(*term).getResourceID();
                break;
            case EXPRESSION_RESOURCE_BY_NAME:
                {
                    const ResourceText& resourceText = static_cast<const _ResourceByName&>(*term).getResourceText();
                    ResourceID resourceID = dictionary.tryResolveResource(threadContext, resourceText.m_resourceType, resourceText.m_lexicalForm, resourceText.m_datatypeIRI);
                    if (resourceID == INVALID_RESOURCE_ID) {
                        if (valueUseCollector.isUsedAsValue(term.get()))
                            resourceID = dictionary.resolveResource(threadContext, nullptr, resourceText.m_resourceType, resourceText.m_lexicalForm, resourceText.m_datatypeIRI);
                        else {
                            if (unknownConstantID == INVALID_RESOURCE_ID)
                                unknownConstantID = dictionary.getNextResourceID();
                            resourceID = unknownConstantID;
                        }
                    }
                    argumentsBuffer[argumentIndex] = resourceID;
                }
                break;
            default:
                break;
            }
        }
        return queryCompiler.compileQuery(renamedQuery, termArray, std::vector<SmartPointer<const _Variable>>(), argumentsBuffer, std::move(ownedArgumentsBuffer));
    }

}

// ------------------------------------------------------------------------
// QueryCompilationOptions

void QueryCompilationOptions::applyTo(QueryCompiler& queryCompiler) const noexcept {
    queryCompiler.m_bushy = m_bushy;
    queryCompiler.m_rootHasAnswers = m_rootHasAnswers;
    queryCompiler.m_distinctThroughout = m_distinctThroughout;
    queryCompiler.m_exactCardinality = m_exactCardinality;
    queryCompiler.m_expandEquality = m_expandEquality;
    queryCompiler.m_tupleStatusMask = m_tupleStatusMask;
    queryCompiler.m_tupleStatusValue = m_tupleStatusValue;
    queryCompiler.m_monitor = m_monitor;
}

// ------------------------------------------------------------------------
// CompiledQuery

CompiledQuery::CompiledQuery(SmartPointer<const _Query> query, std::unique_ptr<TermArray> termArray, std::unique_ptr<TupleIterator> iterator) :
    m_query(std::move(query)),
    m_termArray(std::move(termArray)),
    m_iterator(std::move(iterator))
{
    const std::vector<SmartPointer<const _Term>>& answerTerms = m_query->getAnswerTerms();
    for (size_t position = 0; position < answerTerms.size(); ++position)
        if (answerTerms[position]->getType() == EXPRESSION_VARIABLE) {
            m_answerVariableNames.push_back(static_cast<const _Variable&>(*answerTerms[position]).getName());
            m_answerVariablePositions.push_back(position);
        }
}

// ------------------------------------------------------------------------
// The entry points

SmartPointer<const _Query> parseSPARQLQuery(Prefixes& prefixes, const char* queryText, size_t queryTextLength) {
    const SmartPointer<_LogicFactory> logicFactory(new _LogicFactory());
    SPARQLParser parser(prefixes);
    return parser.parse(logicFactory, queryText, queryTextLength);
}

std::unique_ptr<TupleIterator> compileParsedQuery(DataStore& dataStore, const SmartPointer<const _Query>& query, TermArray& termArray, const QueryCompilationOptions& options) {
    QueryCompiler queryCompiler(dataStore);
    options.applyTo(queryCompiler);
    switch (options.m_constantResolution) {
    case ConstantResolution::LOOK_UP_MATCHED_CONSTANTS:
        return compileLookingUpMatchedConstants(queryCompiler, dataStore, query, termArray);
    case ConstantResolution::INTERN_CONSTANTS:
        break;
    }
    return queryCompiler.compileQuery(query, termArray);
}

CompiledQuery compileParsedQuery(DataStore& dataStore, const SmartPointer<const _Query>& query, const QueryCompilationOptions& options) {
    std::unique_ptr<TermArray> termArray = std::make_unique<TermArray>();
    std::unique_ptr<TupleIterator> iterator = compileParsedQuery(dataStore, query, *termArray, options);
    return CompiledQuery(query, std::move(termArray), std::move(iterator));
}

CompiledQuery compileSPARQLQuery(DataStore& dataStore, Prefixes& prefixes, const char* queryText, size_t queryTextLength, const QueryCompilationOptions& options) {
    return compileParsedQuery(dataStore, parseSPARQLQuery(prefixes, queryText, queryTextLength), options);
}
