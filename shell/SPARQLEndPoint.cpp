#include "shell/SPARQLEndPoint.h"

#include <chrono>
#include <sstream>
#include <unordered_set>
#include <vector>

#include "dictionary/Dictionary.h"
#include "formats/SPARQLParser.h"
#include "logic/Logic.h"
#include "logic/LogicFactory.h"
#include "logic/LogicObjectWalker.h"
#include "querying/QueryCompiler.h"
#include "querying/TermArray.h"
#include "shell/ResultFormat.h"
#include "storage/DataStore.h"
#include "storage/TupleIterator.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"
#include "util/ThreadContext.h"

namespace {

    const char PLAIN_TEXT_CONTENT_TYPE[] = "text/plain; charset=UTF-8";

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

    // Compiles the query as QueryCompiler::compileQuery(query, termArray)
    // does, except that constants the dictionary lacks are added only where
    // their values are used. A constant that only stands in triple patterns
    // gets an ID that no resource has yet: it matches no triple, and no
    // triple with that ID can be added while the request holds the store.
    std::unique_ptr<TupleIterator> compileForRequest(DataStore& dataStore, const SmartPointer<const _Query>& query) {
        size_t renamingCounter = 0;
        const SmartPointer<const _Formula> queryFormula = query->getQueryFormula()->doApply(Substitution(), true, renamingCounter);
        const SmartPointer<const _Query> renamedQuery = query->getFactory()->getQuery(query->isDistinct(), query->getAnswerTerms(), queryFormula);
        TermArray termArray;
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
        return QueryCompiler(dataStore).compileQuery(renamedQuery, termArray, std::vector<SmartPointer<const _Variable>>(), argumentsBuffer, std::move(ownedArgumentsBuffer));
    }

    // The exception as RDFStoreException::toString prints it, without the
    // places of the throws, which are of no use to a client.
    void printMessages(std::ostream& output, const RDFStoreException& exception, size_t indentation) {
        output << std::string(indentation, ' ') << "RDFStoreException: " << exception.getMessage() << '\n';
        for (const RDFStoreException& cause : exception.getCauses())
            printMessages(output, cause, indentation + 4);
    }

    SPARQLEndPoint::Response failure(const std::string& message) {
        return SPARQLEndPoint::Response{ 400, "Bad Request", PLAIN_TEXT_CONTENT_TYPE, message };
    }

}

// ------------------------------------------------------------------------
// SPARQLEndPoint

SPARQLEndPoint::SPARQLEndPoint() : m_listeningPortKnown(false) {
    // The server's own logs would go to the standard output, in the middle
    // of the shell's; failed requests are answered to their clients.
    dlib::logger("dlib.server").set_level(dlib::LNONE);
    dlib::logger("dlib.server_http").set_level(dlib::LNONE);
}

SPARQLEndPoint::~SPARQLEndPoint() {
    clear();
}

int SPARQLEndPoint::waitForListeningPort() {
    if (get_listening_port() != 0)
        return get_listening_port();
    std::unique_lock<std::mutex> lock(m_listeningPortMutex);
    m_listeningPortAssigned.wait_for(lock, std::chrono::milliseconds(LISTENING_PORT_TIMEOUT_MS), [this]() { return m_listeningPortKnown; });
    return get_listening_port();
}

void SPARQLEndPoint::on_listening_port_assigned() {
    std::lock_guard<std::mutex> lock(m_listeningPortMutex);
    m_listeningPortKnown = true;
    m_listeningPortAssigned.notify_all();
}

SPARQLEndPoint::Response SPARQLEndPoint::answer(const std::string& queryText, const std::string& formatName) const {
    std::ostringstream body;
    try {
        if (queryText.size() > MAXIMUM_QUERY_TEXT_LENGTH)
            THROW_RDF_STORE_EXCEPTION("The query text is longer than ", MAXIMUM_QUERY_TEXT_LENGTH, " bytes.");
        // No prefixes are bound: a query declares every prefix it uses.
        Prefixes prefixes;
        SPARQLParser parser(prefixes);
        const SmartPointer<_LogicFactory> logicFactory(new _LogicFactory());
        const SmartPointer<const _Query> query = parser.parse(logicFactory, queryText.data(), queryText.size());
        std::vector<std::string> answerVariableNames;
        std::vector<size_t> answerVariablePositions;
        const std::vector<SmartPointer<const _Term>>& answerTerms = query->getAnswerTerms();
        for (size_t position = 0; position < answerTerms.size(); ++position)
            if (answerTerms[position]->getType() == EXPRESSION_VARIABLE) {
                answerVariableNames.push_back(static_cast<const _Variable&>(*answerTerms[position]).getName());
                answerVariablePositions.push_back(position);
            }
        const std::unique_ptr<DataStoreAccess> dataStoreAccess = getDataStore();
        DataStore* const dataStore = dataStoreAccess == nullptr ? nullptr : dataStoreAccess->getDataStore();
        if (dataStore == nullptr)
            return failure("No data store is active at present.");
        const std::unique_ptr<ResultFormat> resultFormat = ResultFormat::newResultFormat(formatName, body, false, answerVariableNames);
        if (resultFormat == nullptr)
            return failure("Format with name '" + formatName + "' is not supported.");
        const std::unique_ptr<TupleIterator> queryIterator = compileForRequest(*dataStore, query);
        const std::vector<ResourceID>& argumentsBuffer = queryIterator->getArgumentsBuffer();
        const std::vector<uint32_t>& answerArgumentIndexes = queryIterator->getArgumentIndexes();
        const Dictionary& dictionary = dataStore->getDictionary();
        resultFormat->printPrologue();
        size_t multiplicity = queryIterator->open();
        resultFormat->startResultBlock();
        std::string lexicalForm;
        DatatypeID datatypeID;
        // An answer of multiplicity n is n solutions of the query's multiset
        // (a DISTINCT query's answers have multiplicity 1).
        for (; multiplicity != 0; multiplicity = queryIterator->advance())
            for (size_t copy = 0; copy < multiplicity; ++copy) {
                resultFormat->printResultStart();
                for (const size_t position : answerVariablePositions) {
                    const ResourceID resourceID = argumentsBuffer[answerArgumentIndexes[position]];
                    if (!dictionary.getResource(resourceID, lexicalForm, datatypeID)) {
                        lexicalForm = "Resource ID " + std::to_string(resourceID) + " cannot be resolved in the dictionary.";
                        datatypeID = D_XSD_STRING;
                    }
                    resultFormat->printResultResource(lexicalForm, datatypeID);
                }
                resultFormat->printResultEnd();
            }
        resultFormat->printEpilogue();
        return Response{ 200, "OK", resultFormat->getMIMEType(), body.str() };
    }
    catch (const RDFStoreException& exception) {
        // Whatever the body holds is dropped; the client gets the messages.
        std::ostringstream message;
        printMessages(message, exception, 0);
        return failure(message.str());
    }
}

void SPARQLEndPoint::on_connect(std::istream& input, std::ostream& output, const std::string& foreignIP, const std::string& localIP, unsigned short foreignPort, unsigned short localPort, dlib::uint64 /* connectionID */) {
    // Nothing may leave: what fails is answered on the connection, which
    // the server then closes.
    try {
        dlib::incoming_things incoming(foreignIP, localIP, foreignPort, localPort);
        dlib::outgoing_things outgoing;
        try {
            dlib::parse_http_request(input, incoming, get_max_content_length());
            dlib::read_body(input, incoming);
        }
        catch (const dlib::http_parse_error& exception) {
            // The library reports some unreadable requests with 500.
            if (exception.http_error_code < 500)
                throw;
            throw dlib::http_parse_error(exception.info, 400);
        }
        catch (const std::exception& exception) {
            throw dlib::http_parse_error(exception.what(), 400);
        }
        const std::string body = on_request(incoming, outgoing);
        dlib::write_http_response(output, outgoing, body);
    }
    catch (const dlib::http_parse_error& exception) {
        dlib::write_http_response(output, exception);
    }
    catch (const std::exception& exception) {
        dlib::write_http_response(output, exception);
    }
}

const std::string SPARQLEndPoint::on_request(const dlib::incoming_things& incoming, dlib::outgoing_things& outgoing) {
    // Missing parameters read as empty texts. Other exceptions than
    // RDFStoreException go to the server, which answers them itself.
    Response response = answer(incoming.queries["query"], incoming.queries["output"]);
    outgoing.http_return = response.statusCode;
    outgoing.http_return_status = response.statusText;
    outgoing.headers["Content-Type"] = response.contentType;
    return std::move(response.body);
}

// ------------------------------------------------------------------------
// ShellSPARQLEndPoint

namespace {

    class ShellDataStoreAccess : public SPARQLEndPoint::DataStoreAccess {

    public:

        explicit ShellDataStoreAccess(Shell& shell) : m_guard(shell) {
        }

        DataStore* getDataStore() const override {
            return m_guard.getDataStore();
        }

    private:

        Shell::ServiceQueryGuard m_guard;

    };

}

ShellSPARQLEndPoint::ShellSPARQLEndPoint(Shell& shell) : m_shell(shell) {
    set_listening_ip(DEFAULT_LISTENING_ADDRESS);
}

ShellSPARQLEndPoint::~ShellSPARQLEndPoint() {
    clear();
}

std::unique_ptr<SPARQLEndPoint::DataStoreAccess> ShellSPARQLEndPoint::getDataStore() const {
    return std::make_unique<ShellDataStoreAccess>(m_shell);
}
