#include "shell/SPARQLEndPoint.h"

#include <chrono>
#include <sstream>
#include <vector>

#include "dictionary/Dictionary.h"
#include "logic/Logic.h"
#include "querying/CompiledQuery.h"
#include "shell/ResultFormat.h"
#include "storage/DataStore.h"
#include "storage/TupleIterator.h"
#include "util/Prefixes.h"
#include "util/ExceptionConversion.h"
#include "util/RDFStoreException.h"

namespace {

    const char PLAIN_TEXT_CONTENT_TYPE[] = "text/plain; charset=UTF-8";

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
        const SmartPointer<const _Query> query = parseSPARQLQuery(prefixes, queryText.data(), queryText.size());
        const std::unique_ptr<DataStoreAccess> dataStoreAccess = getDataStore();
        DataStore* const dataStore = dataStoreAccess == nullptr ? nullptr : dataStoreAccess->getDataStore();
        if (dataStore == nullptr)
            return failure("No data store is active at present.");
        // The writer only keeps a reference to the names, which the
        // compiled query holds; it is made before compilation, as a format
        // that is not supported is reported before compilation errors.
        std::vector<std::string> answerVariableNames;
        for (const SmartPointer<const _Term>& answerTerm : query->getAnswerTerms())
            if (answerTerm->getType() == EXPRESSION_VARIABLE)
                answerVariableNames.push_back(static_cast<const _Variable&>(*answerTerm).getName());
        const std::unique_ptr<ResultFormat> resultFormat = ResultFormat::newResultFormat(formatName, body, false, answerVariableNames);
        if (resultFormat == nullptr)
            return failure("Format with name '" + formatName + "' is not supported.");
        // Constants of remote clients that only stand in patterns are not
        // added to the dictionary.
        QueryCompilationOptions options;
        options.m_constantResolution = ConstantResolution::LOOK_UP_MATCHED_CONSTANTS;
        const CompiledQuery compiledQuery = compileParsedQuery(*dataStore, query, options);
        TupleIterator* const queryIterator = &compiledQuery.getIterator();
        const std::vector<size_t>& answerVariablePositions = compiledQuery.getAnswerVariablePositions();
        const std::vector<ResourceID>& argumentsBuffer = queryIterator->getArgumentsBuffer();
        const std::vector<uint32_t>& answerArgumentIndexes = queryIterator->getArgumentIndexes();
        const Dictionary& dictionary = dataStore->getDictionary();
        resultFormat->printPrologue();
        size_t multiplicity = queryIterator->open();
        resultFormat->startResultBlock();
        std::string lexicalForm;
        DatatypeID datatypeID;
        for (; multiplicity != 0; multiplicity = queryIterator->advance()) {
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
        // Whatever the body holds is dropped; the client gets the messages,
        // without the places of the throws, which are of no use to it.
        return failure(getMessagesWithoutPlaces(exception));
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
    catch (...) {
        // An error of the runtime (memory exhausted, for one) is the
        // server's: status 500 with the converted message.
        dlib::write_http_response(output, dlib::http_parse_error(getMessagesWithoutPlaces(currentExceptionToRDFStoreException()), 500));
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
