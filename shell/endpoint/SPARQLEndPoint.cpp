#include "shell/endpoint/SPARQLEndPoint.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "dictionary/Dictionary.h"
#include "logic/Logic.h"
#include "querying/CompiledQuery.h"
#include "querying/PlanValues.h"
#include "shell/endpoint/HTTPConnection.h"
#include "shell/endpoint/ResultFormat.h"
#include "storage/DataStore.h"
#include "storage/TupleIterator.h"
#include "util/ExceptionConversion.h"
#include "util/MemoryLimits.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"

namespace {

    const char PLAIN_TEXT_CONTENT_TYPE[] = "text/plain; charset=UTF-8";

    const char* getStatusText(unsigned short statusCode) {
        switch (statusCode) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 406:
            return "Not Acceptable";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 431:
            return "Request Header Fields Too Large";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        default:
            return "Internal Server Error";
        }
    }

    // The one place where a failed request gets its status: by the kind of
    // the failure. A failure of the request (a syntax error, a query that
    // cannot be compiled, too many answers) is 400; a failure of the server
    // is 503 when it may pass (memory ran out, the time limit passed, the
    // end point stops) and 500 when it is a fault (an answer that cannot be
    // sent, an error of the runtime).
    unsigned short getFailureStatusCode(FailureKind kind) noexcept {
        switch (kind) {
        case FailureKind::REQUEST:
            return 400;
        case FailureKind::RESOURCES:
            return 503;
        case FailureKind::INTERNAL:
            break;
        }
        return 500;
    }

    using Deadline = std::chrono::steady_clock::time_point;

    const char STOPPING_MESSAGE[] = "The request was cancelled because the SPARQL end point is stopping.";

    // The deadline after the time limit; none for a limit of zero or one
    // that reaches past the clock's end.
    Deadline getDeadline(std::chrono::milliseconds timeLimit) {
        const Deadline now = std::chrono::steady_clock::now();
        if (timeLimit == std::chrono::milliseconds::zero() || timeLimit >= std::chrono::duration_cast<std::chrono::milliseconds>(Deadline::max() - now))
            return Deadline::max();
        return now + timeLimit;
    }

    // Ends a request that must not go on: the endpoint stops, the time is
    // up, or the client has gone. Plans built with it as their monitor
    // check on it as they run; the answer loop checks between answers.
    class RequestControl : public TupleIteratorMonitor {

    public:

        RequestControl(const std::atomic<bool>& stopping, std::chrono::milliseconds timeLimit, Deadline deadline, const SPARQLEndPoint::ResponseSink& responseSink) :
            m_stopping(stopping),
            m_timeLimit(timeLimit),
            m_deadline(deadline),
            m_responseSink(responseSink),
            m_numberOfCalls(0),
            m_nextClientCheck(std::chrono::steady_clock::now() + CLIENT_CHECK_PERIOD),
            m_timeLimitPassed(false)
        {
        }

        void iteratorOpened(const TupleIterator& /* tupleIterator */, size_t /* multiplicity */) override {
            if (++m_numberOfCalls % CALLS_PER_CHECK == 0)
                check();
        }

        void iteratorAdvanced(const TupleIterator& /* tupleIterator */, size_t /* multiplicity */) override {
            if (++m_numberOfCalls % CALLS_PER_CHECK == 0)
                check();
        }

        // Throws when the request must end.
        void check() {
            if (m_stopping.load(std::memory_order_acquire))
                THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, STOPPING_MESSAGE);
            const Deadline now = std::chrono::steady_clock::now();
            if (now >= m_deadline)
                throwTimeLimitExceeded();
            const std::string failure = m_responseSink.getFailure();
            if (!failure.empty())
                THROW_RDF_STORE_EXCEPTION(m_responseSink.getFailureKind(), failure);
            if (now >= m_nextClientCheck) {
                m_nextClientCheck = now + CLIENT_CHECK_PERIOD;
                if (m_responseSink.isClientGone())
                    THROW_RDF_STORE_EXCEPTION(FailureKind::INTERNAL, "The client closed the connection.");
            }
        }

        [[noreturn]] void throwTimeLimitExceeded() {
            m_timeLimitPassed = true;
            THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "The request took longer than the time limit of the SPARQL end point (", m_timeLimit.count(), " ms).");
        }

        // True once the request has been ended at its time limit.
        bool hasTimeLimitPassed() const noexcept { return m_timeLimitPassed; }

    private:

        // A clock read costs little next to this many iterator calls.
        static constexpr uint64_t CALLS_PER_CHECK = 1024;

        static constexpr std::chrono::milliseconds CLIENT_CHECK_PERIOD{ 100 };

        const std::atomic<bool>& m_stopping;
        const std::chrono::milliseconds m_timeLimit;
        const Deadline m_deadline;
        const SPARQLEndPoint::ResponseSink& m_responseSink;
        uint64_t m_numberOfCalls;
        Deadline m_nextClientCheck;
        bool m_timeLimitPassed;

    };

    // A response kept in memory.
    class MemoryResponseSink : public SPARQLEndPoint::ResponseSink {

    public:

        void restart(unsigned short statusCode, const std::string& statusText, const std::string& contentType) override {
            m_response.statusCode = statusCode;
            m_response.statusText = statusText;
            m_response.contentType = contentType;
            m_body.str(std::string());
            m_body.clear();
        }

        std::ostream& getBody() override { return m_body; }

        bool isCommitted() const override { return false; }

        void finish() override { m_response.body = m_body.str(); }

        void abort(bool /* sendWritten */) override { }

        std::string getFailure() const override { return std::string(); }

        FailureKind getFailureKind() const override { return FailureKind::INTERNAL; }

        bool hasMissedDeadline() const override { return false; }

        bool hasHeldTooMuch() const override { return false; }

        bool isClientGone() const override { return false; }

        SPARQLEndPoint::Response m_response{ 200, "OK", std::string(), std::string() };

    private:

        std::ostringstream m_body;

    };

    // An HTTP response of the connection.
    class HTTPResponseSink : public SPARQLEndPoint::ResponseSink {

    public:

        explicit HTTPResponseSink(HTTPResponseWriter& response) : m_response(response) {
        }

        void restart(unsigned short statusCode, const std::string& statusText, const std::string& contentType) override {
            m_response.restart(statusCode, statusText, contentType);
        }

        std::ostream& getBody() override { return m_response.getBody(); }

        bool isCommitted() const override { return m_response.isCommitted(); }

        void finish() override { m_response.finish(); }

        void abort(bool sendWritten) override { m_response.abort(sendWritten); }

        std::string getFailure() const override {
            // A HEAD request is over once its head went out.
            return m_response.isHeadSent() ? std::string("Only the head of the response was asked for.") : m_response.getFailure();
        }

        FailureKind getFailureKind() const override { return m_response.isHeadSent() ? FailureKind::INTERNAL : m_response.getFailureKind(); }

        bool hasMissedDeadline() const override { return m_response.getConnection().hasMissedDeadline(); }

        bool hasHeldTooMuch() const override { return m_response.getConnection().hasHeldTooMuch(); }

        bool isClientGone() const override { return m_response.getConnection().isClientGone(); }

    private:

        HTTPResponseWriter& m_response;

    };

    void answerWithMessage(SPARQLEndPoint::ResponseSink& responseSink, unsigned short statusCode, const std::string& statusText, const std::string& message) {
        responseSink.restart(statusCode, statusText, PLAIN_TEXT_CONTENT_TYPE);
        responseSink.getBody() << message;
        responseSink.finish();
    }

    // The one-line message and the status for a request that could not be
    // read.
    std::string describeUnreadableRequest(HTTPRequestFault fault, const HTTPRequest& request, const EndPointOptions& options, unsigned short& statusCode) {
        statusCode = 400;
        switch (fault) {
        case HTTPRequestFault::NONE:
        case HTTPRequestFault::MALFORMED:
            break;
        case HTTPRequestFault::TARGET_TOO_LONG:
            statusCode = 414;
            return "The request line of the HTTP request is too long: its URL is longer than " + std::to_string(options.m_maximumURLLength) + " bytes, the most that the SPARQL end point reads. A longer query is sent in the body of a POST, as the parameter 'query' of a form or as the whole body of type application/sparql-query.";
        case HTTPRequestFault::INVALID_CONTENT_LENGTH:
            return "The Content-Length of the HTTP request is not a number of bytes, or the request has two that differ.";
        case HTTPRequestFault::BODY_TOO_LONG:
            return "The body of the HTTP request is longer than " + std::to_string(options.m_maximumBodyLength) + " bytes.";
        case HTTPRequestFault::LENGTH_AND_CHUNKS:
            return "The HTTP request has both a Content-Length and a Transfer-Encoding, so its body could be read two ways; it is sent with one of them.";
        case HTTPRequestFault::UNSUPPORTED_TRANSFER_CODING:
            statusCode = 501;
            return "The transfer coding '" + request.m_transferCoding + "' of the HTTP request is not supported; the SPARQL end point reads a body sent with a Content-Length or in chunks (Transfer-Encoding: chunked).";
        case HTTPRequestFault::MALFORMED_CHUNKS:
            return "The chunks of the HTTP request's body (Transfer-Encoding: chunked) are malformed.";
        case HTTPRequestFault::FIELD_TOO_LONG:
            statusCode = 431;
            return "A field line of the HTTP request's head is too long: it is longer than " + std::to_string(options.m_maximumURLLength) + " bytes, the most that the SPARQL end point reads of one.";
        case HTTPRequestFault::ACCEPT_TOO_LONG:
            statusCode = 431;
            return "The Accept fields of the HTTP request are too long: together they are longer than " + std::to_string(options.m_maximumURLLength) + " bytes, the most that the SPARQL end point reads of them.";
        case HTTPRequestFault::FOLDED_FIELD:
            return "A field line of the HTTP request begins with a blank (the obsolete folding of a field over several lines), so the request could be read two ways; each field is sent on one line.";
        case HTTPRequestFault::MALFORMED_FIELD:
            return "A field line of the HTTP request is not a name, a colon and a value (it has no colon, or a blank or another character that a name cannot hold before its colon), so the request could be read two ways.";
        }
        return "The HTTP request is malformed or incomplete.";
    }

    // The text after the first '?' of a request target.
    std::string_view getQueryString(const std::string& path) {
        const size_t questionMark = path.find('?');
        return questionMark == std::string::npos ? std::string_view() : std::string_view(path).substr(questionMark + 1);
    }

    const char FORM_CONTENT_TYPE[] = "application/x-www-form-urlencoded";

    const char QUERY_CONTENT_TYPE[] = "application/sparql-query";

    const char HOW_A_QUERY_IS_SENT[] = "a query is sent as the parameter 'query' of a GET or of a POST of type application/x-www-form-urlencoded, or as the body of a POST of type application/sparql-query.";

    // The message of a request that the requests' budget cannot hold.
    std::string describeRequestMemoryExhausted(const MemoryManager& requestMemory) {
        return getMessagesWithoutPlaces(RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "Memory exhausted. The requests that the SPARQL end point reads and serves at once may take at most ", requestMemory.getTotalBudget(), " bytes together (their heads, bodies and decoded parameters), within the memory budget of the process, and there is no room for this one."));
    }

    // What the request asks for; false, with a status and a message, when
    // its parameters cannot be read, its body is of a type that carries no
    // query, or it holds no query. The parameters are decoded into the
    // given object, which holds the query text then, and a form body is
    // given back, so that the request's text is held once, not twice, while
    // the query is answered; a body of type application/sparql-query is the
    // query text.
    bool interpretRequest(HTTPRequest& incoming, const EndPointOptions& options, const MemoryManager& requestMemory, FormParameters& parameters, SPARQLEndPoint::Request& request, unsigned short& statusCode, std::string& message) {
        statusCode = 400;
        const bool isPost = incoming.m_method == "POST";
        const std::string bodyType = getMediaType(incoming.m_contentType);
        // A POST carries its query in a body of one of the two types; one
        // without a body may still carry it in the URL.
        if (isPost && bodyType != FORM_CONTENT_TYPE && bodyType != QUERY_CONTENT_TYPE && (!bodyType.empty() || !incoming.m_body.isEmpty())) {
            statusCode = 415;
            message = (bodyType.empty() ? std::string("The body of the POST request has no content type; ") : "The content type '" + bodyType + "' of the POST request is not supported; ") + HOW_A_QUERY_IS_SENT;
            return false;
        }
        const bool isFormBody = isPost && bodyType == FORM_CONTENT_TYPE;
        const FormParameters::Outcome outcome = parameters.decode({ getQueryString(incoming.m_target), isFormBody ? incoming.m_body.getText() : std::string_view() });
        if (isFormBody)
            incoming.m_body.clear();
        switch (outcome) {
        case FormParameters::Outcome::DECODED:
            break;
        case FormParameters::Outcome::BAD_ENCODING:
            message = "The parameters of the HTTP request are not correctly percent-encoded.";
            return false;
        case FormParameters::Outcome::TOO_MANY_PARAMETERS:
            message = "The HTTP request has more than " + std::to_string(options.m_maximumParameters) + " parameters, the most that the SPARQL end point reads.";
            return false;
        case FormParameters::Outcome::MEMORY_EXHAUSTED:
            statusCode = 503;
            message = describeRequestMemoryExhausted(requestMemory);
            return false;
        }
        // The query operation takes one query: a request of two is refused
        // rather than answered for one of them.
        const bool bodyIsQuery = isPost && bodyType == QUERY_CONTENT_TYPE;
        const size_t numberOfQueryParameters = parameters.getNumberOfValues("query");
        if (numberOfQueryParameters + (bodyIsQuery ? 1 : 0) > 1) {
            message = std::string("The request holds more than one query (") + (bodyIsQuery ? std::string("a body of type application/sparql-query and the parameter 'query' in its URL") : "the parameter 'query' " + std::to_string(numberOfQueryParameters) + " times") + "); a request carries exactly one: " + HOW_A_QUERY_IS_SENT;
            return false;
        }
        request.m_queryText = bodyIsQuery ? incoming.m_body.getText() : parameters.getFirstValue("query");
        if (request.m_queryText.empty()) {
            message = std::string("The request holds no query: ") + HOW_A_QUERY_IS_SENT;
            return false;
        }
        request.m_formatChoice = chooseResultFormat(parameters.getFormatParameterValues(), incoming.m_hasAccept ? &incoming.m_accept : nullptr, options.m_maximumMediaRanges);
        if (request.m_formatChoice.m_outcome == ResultFormatChoice::TOO_MANY_MEDIA_RANGES) {
            message = "The Accept header of the HTTP request has more than " + std::to_string(options.m_maximumMediaRanges) + " media ranges, the most that the SPARQL end point reads.";
            return false;
        }
        return true;
    }

    // ---- The three steps of a request: prepare, compile, stream.

    // A request ready to compile: its query parsed, its store held (empty
    // when no store is active) and its result format chosen.
    struct PreparedRequest {
        SmartPointer<const _Query> m_query;
        std::optional<DataStoreQueryHold> m_hold;
        DataStore* m_dataStore = nullptr;
        std::string m_formatName;
    };

    // How far streaming came, for the report of a cut answer.
    struct AnswerProgress {
        uint64_t m_numberOfAnswers = 0;
        bool m_answerLimitReached = false;
    };

    // Prepare: parses the query, holds the slot's store until the deadline
    // or the stop, and checks the format. Returns false once it has
    // answered the request with a message (no store is active, no format is
    // acceptable or named); throws for a query that cannot be parsed and
    // for a hold that gave up.
    bool prepareRequest(const SPARQLEndPoint::Request& request, const EndPointOptions& options, DataStoreSlot* slot, Deadline deadline, const std::atomic<bool>& stopping, RequestControl& requestControl, SPARQLEndPoint::ResponseSink& responseSink, PreparedRequest& prepared) {
        const std::string_view queryText = request.m_queryText;
        if (queryText.size() > options.m_maximumQueryTextLength)
            THROW_RDF_STORE_EXCEPTION("The query text is longer than ", options.m_maximumQueryTextLength, " bytes.");
        // No prefixes are bound: a query declares every prefix it uses.
        Prefixes prefixes;
        prepared.m_query = parseSPARQLQuery(prefixes, queryText.data(), queryText.size());
        const DataStoreQueryHold& hold = prepared.m_hold.emplace(slot, deadline, &stopping);
        if (hold.hasGivenUp()) {
            requestControl.check();
            requestControl.throwTimeLimitExceeded();
        }
        prepared.m_dataStore = hold.getDataStore();
        if (prepared.m_dataStore == nullptr) {
            answerWithMessage(responseSink, 400, "Bad Request", "No data store is active at present.");
            return false;
        }
        const ResultFormatChoice& formatChoice = request.m_formatChoice;
        if (formatChoice.m_outcome == ResultFormatChoice::NOT_ACCEPTABLE) {
            answerWithMessage(responseSink, 406, "Not Acceptable", "The request accepts none of the media types of the result formats (application/sparql-results+xml, application/sparql-results+json or application/json, text/csv, text/tab-separated-values).");
            return false;
        }
        if (formatChoice.m_outcome != ResultFormatChoice::FORMAT_CHOSEN) {
            // The name is the request's and may be long: it goes into the
            // body as it is, not through a copy.
            responseSink.restart(400, "Bad Request", PLAIN_TEXT_CONTENT_TYPE);
            responseSink.getBody() << "Format with name '" << formatChoice.m_formatName << "' is not supported.";
            responseSink.finish();
            return false;
        }
        prepared.m_formatName = formatChoice.m_formatName;
        return true;
    }

    // Compile: the plan for the held store. Constants of remote clients
    // that only stand in patterns are not added to the dictionary; the plan
    // checks the request as it runs.
    CompiledQuery compileRequest(const PreparedRequest& prepared, RequestControl& requestControl) {
        const QueryOptions options{ .m_monitor = &requestControl, .m_constantResolution = ConstantResolution::LOOK_UP_MATCHED_CONSTANTS };
        return compileParsedQuery(*prepared.m_dataStore, prepared.m_query, options);
    }

    // Stream: writes the answers of the plan in the chosen format, as the
    // plan produces them, under the answer limit and the request's checks.
    void streamAnswers(const PreparedRequest& prepared, const CompiledQuery& compiledQuery, const EndPointOptions& options, RequestControl& requestControl, SPARQLEndPoint::ResponseSink& responseSink, AnswerProgress& progress) {
        std::ostream& body = responseSink.getBody();
        // The writer keeps a reference to the names, which the compiled
        // query holds for longer.
        const std::unique_ptr<ResultFormat> resultFormat = ResultFormat::newResultFormat(prepared.m_formatName, body, false, compiledQuery.getAnswerVariableNames());
        TupleIterator& queryIterator = compiledQuery.getIterator();
        const std::vector<size_t>& answerVariablePositions = compiledQuery.getAnswerVariablePositions();
        const std::vector<ResourceID>& argumentsBuffer = queryIterator.getArgumentsBuffer();
        const std::vector<uint32_t>& answerArgumentIndexes = queryIterator.getArgumentIndexes();
        // The answers may name values that the query made.
        const PlanResources planResources(prepared.m_dataStore->getDictionary(), queryIterator);
        responseSink.restart(200, "OK", resultFormat->getMIMEType());
        resultFormat->printPrologue();
        size_t multiplicity = queryIterator.open();
        resultFormat->startResultBlock();
        std::string lexicalForm;
        DatatypeID datatypeID;
        // An answer of multiplicity n is n solutions of the query's multiset
        // (a DISTINCT query's answers have multiplicity 1); the answer limit
        // counts solutions.
        for (; multiplicity != 0; multiplicity = queryIterator.advance())
            for (size_t copy = 0; copy < multiplicity; ++copy) {
                if (progress.m_numberOfAnswers == options.m_answerLimit && options.m_answerLimit != 0) {
                    progress.m_answerLimitReached = true;
                    THROW_RDF_STORE_EXCEPTION("The query has more answers than the answer limit of the SPARQL end point (", options.m_answerLimit, ").");
                }
                ++progress.m_numberOfAnswers;
                resultFormat->printResultStart();
                for (const size_t position : answerVariablePositions) {
                    const ResourceID resourceID = argumentsBuffer[answerArgumentIndexes[position]];
                    if (!planResources.getResource(resourceID, lexicalForm, datatypeID)) {
                        lexicalForm = "Resource ID " + std::to_string(resourceID) + " cannot be resolved in the dictionary.";
                        datatypeID = D_XSD_STRING;
                    }
                    resultFormat->printResultResource(lexicalForm, datatypeID);
                }
                resultFormat->printResultEnd();
                requestControl.check();
            }
        resultFormat->printEpilogue();
        requestControl.check();
    }

    // The answer that goes out when not even a message can be made: made
    // once, when the program starts, so that sending it needs no memory.
    const std::string& getReadyUnavailableAnswer() {
        static const std::string s_answer = []() {
            const std::string body = "Memory exhausted. The SPARQL end point does not have the memory to answer the request at present.";
            return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: " + std::string(PLAIN_TEXT_CONTENT_TYPE) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        }();
        return s_answer;
    }

    // Made before main runs, while memory is there.
    const std::string& s_readyUnavailableAnswer = getReadyUnavailableAnswer();

    const char LATE_REQUEST_MESSAGE[] = "The HTTP request did not arrive within the time the SPARQL end point allows.";

    // The answer that the listener sends to a request that did not come in
    // time, which it sends without a thread and without memory.
    const std::string& getReadyLateAnswer() {
        static const std::string s_answer = "HTTP/1.0 400 Bad Request\r\nContent-Type: " + std::string(PLAIN_TEXT_CONTENT_TYPE) + "\r\nContent-Length: " + std::to_string(sizeof(LATE_REQUEST_MESSAGE) - 1) + "\r\nConnection: close\r\n\r\n" + LATE_REQUEST_MESSAGE;
        return s_answer;
    }

    const std::string& s_readyLateAnswer = getReadyLateAnswer();

    // The answer that the listener sends to a request that still arrives
    // when the end point stops, as the request's thread would tell it.
    const std::string& getReadyStoppingAnswer() {
        static const std::string s_answer = []() {
            const std::string body = getMessagesWithoutPlaces(RDF_STORE_EXCEPTION(FailureKind::RESOURCES, STOPPING_MESSAGE));
            return "HTTP/1.0 503 Service Unavailable\r\nContent-Type: " + std::string(PLAIN_TEXT_CONTENT_TYPE) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        }();
        return s_answer;
    }

    const std::string& s_readyStoppingAnswer = getReadyStoppingAnswer();

}

// ------------------------------------------------------------------------
// SPARQLEndPoint

SPARQLEndPoint::SPARQLEndPoint(const EndPointOptions& options) :
    HTTPServer(options, s_readyUnavailableAnswer, s_readyLateAnswer, s_readyStoppingAnswer)
{
}

SPARQLEndPoint::~SPARQLEndPoint() {
    stop();
}

void SPARQLEndPoint::answer(const Request& request, ResponseSink& responseSink) const noexcept {
    (void)answerCounting(request, responseSink);
}

uint64_t SPARQLEndPoint::answerCounting(const Request& request, ResponseSink& responseSink) const noexcept {
    const EndPointOptions& endPointOptions = getOptions();
    const Deadline deadline = getDeadline(endPointOptions.m_requestTimeLimit);
    RequestControl requestControl(getStoppingFlag(), endPointOptions.m_requestTimeLimit, deadline, responseSink);
    AnswerProgress progress;
    try {
        // The store is held while the answers are produced, and no longer:
        // a client that takes the rest of a whole answer slowly holds none.
        {
            PreparedRequest prepared;
            if (!prepareRequest(request, endPointOptions, getDataStoreSlot(), deadline, getStoppingFlag(), requestControl, responseSink, prepared))
                return 0;
            const CompiledQuery compiledQuery = compileRequest(prepared, requestControl);
            streamAnswers(prepared, compiledQuery, endPointOptions, requestControl, responseSink, progress);
        }
        responseSink.finish();
        // The last bytes may meet the time limit as they go out, or find
        // no room to be held for a client that takes none: the client then
        // misses the end of the answer.
        if (responseSink.hasMissedDeadline() || responseSink.hasHeldTooMuch())
            reportCutAnswer(request, responseSink.hasHeldTooMuch() ? CutLimit::HELD_TOO_MUCH : CutLimit::TIME_LIMIT, progress.m_numberOfAnswers);
    }
    catch (...) {
        // The boundary of a request. Once the document has begun to go out,
        // it can only be cut short: the client sees it end unfinished. A cut
        // at the answer limit sends the answers written up to the limit
        // first; a cut at a limit is reported, since the client cannot be
        // told why.
        try {
            if (responseSink.isCommitted()) {
                responseSink.abort(progress.m_answerLimitReached);
                if (progress.m_answerLimitReached || requestControl.hasTimeLimitPassed() || responseSink.hasMissedDeadline() || responseSink.hasHeldTooMuch())
                    reportCutAnswer(request, progress.m_answerLimitReached ? CutLimit::ANSWER_LIMIT : responseSink.hasHeldTooMuch() ? CutLimit::HELD_TOO_MUCH : CutLimit::TIME_LIMIT, progress.m_numberOfAnswers);
            }
            else {
                // The message has the exception's messages and causes, not
                // where they were thrown: those are of no use to a client.
                const FailureReport report = getCurrentFailureReport();
                const unsigned short statusCode = getFailureStatusCode(report.getKind());
                answerWithMessage(responseSink, statusCode, getStatusText(statusCode), getMessagesWithoutPlaces(report.m_exception));
            }
        }
        catch (...) {
            // Not even the message could be made or sent; the connection
            // ends with the request, and its owner sends the ready answer
            // if nothing went out.
            responseSink.abort();
        }
    }
    return progress.m_numberOfAnswers;
}

void SPARQLEndPoint::reportCutAnswer(const Request& /* request */, CutLimit /* limit */, uint64_t /* numberOfAnswers */) const noexcept {
}

std::string SPARQLEndPoint::describeCutAnswer(const Request& /* request */, CutLimit /* limit */, uint64_t /* numberOfAnswers */) const {
    return std::string();
}

SPARQLEndPoint::Response SPARQLEndPoint::answer(const std::string& queryText, const std::string& formatName) const {
    MemoryResponseSink responseSink;
    answer(Request{ queryText, chooseResultFormat({ formatName }, nullptr, getOptions().m_maximumMediaRanges), std::string(), 0 }, responseSink);
    return responseSink.m_response;
}

void SPARQLEndPoint::serveConnection(Connection& connection) {
    HTTPConnection httpConnection(connection.getSocket(), &connection.getStopEvent(), &connection.getShortageEvent(), getOptions(), &connection.getAwaitingBytesFlag(), connection.getReceiveDeadline(), &connection.getHeldOutput());
    bool answerOwed = false;
    try {
        answerOwed = serveRequest(connection, httpConnection);
    }
    catch (...) {
        // The boundary of a connection: what failed could not even be told
        // in a message (no memory to make one); the ready answer below tells
        // it, when nothing went out yet.
    }
    if (answerOwed && !httpConnection.hasSentAnything())
        (void)httpConnection.send(s_readyUnavailableAnswer.data(), s_readyUnavailableAnswer.size(), getDeadline(getOptions().m_idleTimeout));
}

bool SPARQLEndPoint::serveRequest(Connection& connection, HTTPConnection& httpConnection) {
    const EndPointOptions& options = getOptions();
    const Deadline messageDeadline = getDeadline(options.m_idleTimeout);
    // A connection waits for a thread only when the system would start no
    // more; one that waited longer than a client has to send its request is
    // told so, unread, instead of being served later still.
    if (connection.getWaitForThread() > options.m_receiveTimeout) {
        HTTPResponseWriter response(httpConnection, std::string(), false, messageDeadline, getWholeResponseMemory(), options.m_wholeResponseLimit);
        HTTPResponseSink responseSink(response);
        answerWithMessage(responseSink, 503, getStatusText(503), "The SPARQL end point had no thread free for the connection within " + std::to_string(options.m_receiveTimeout.count()) + " ms.");
        return true;
    }
    MemoryManager& requestMemory = getRequestMemory();
    // What the listener read comes first, charged already.
    httpConnection.chargeHeadTo(requestMemory);
    httpConnection.takeReceived(connection.getReceived());
    HTTPRequest incoming(requestMemory);
    unsigned short statusCode = 400;
    const HTTPRequestFault fault = connection.isRefusedForMemory() ? HTTPRequestFault::MALFORMED : httpConnection.readRequest(incoming, options.m_maximumURLLength, options.m_maximumBodyLength);
    // A connection closed to make room, or one that sent nothing, ends
    // without a word (and without taking memory for one).
    if (!connection.requestArrived() || (!httpConnection.hasReceivedAnything() && !connection.isRefusedForMemory()))
        return false;
    // Nothing more of the client's is awaited: the connection closes at
    // once after the answer.
    if (fault == HTTPRequestFault::NONE && !httpConnection.hasUnreadBytes())
        connection.requestReadWhole();
    std::string readFailure = fault == HTTPRequestFault::NONE ? std::string() : describeUnreadableRequest(fault, incoming, options, statusCode);
    if (connection.isRefusedForMemory() || httpConnection.isRefusedForMemory()) {
        readFailure = describeRequestMemoryExhausted(requestMemory);
        statusCode = 503;
    }
    else if (httpConnection.wasStopped()) {
        // The end point stops while the request arrives: the client is told
        // why, as a request that runs would be.
        readFailure = getMessagesWithoutPlaces(RDF_STORE_EXCEPTION(FailureKind::RESOURCES, STOPPING_MESSAGE));
        statusCode = 503;
    }
    else if (httpConnection.hasGivenUpForShortage()) {
        readFailure = getMessagesWithoutPlaces(RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "The HTTP request did not arrive within ", options.m_shortageReceiveTimeout.count(), " ms, the time a request has while other connections wait for a thread of the SPARQL end point, which can start no more; its thread went to one of those."));
        statusCode = 503;
    }
    else if (httpConnection.hasTimedOut()) {
        readFailure = LATE_REQUEST_MESSAGE;
        statusCode = 400;
    }
    HTTPResponseWriter response(httpConnection, readFailure.empty() ? incoming.m_protocol : std::string(), readFailure.empty() && incoming.m_method == "HEAD", Deadline::max(), getWholeResponseMemory(), options.m_wholeResponseLimit);
    HTTPResponseSink responseSink(response);
    Request request;
    request.m_clientAddress = connection.getForeignAddress();
    request.m_clientPort = connection.getForeignPort();
    FormParameters parameters(requestMemory, options.m_maximumParameters);
    if (!readFailure.empty() || !interpretRequest(incoming, options, requestMemory, parameters, request, statusCode, readFailure)) {
        response.setDeadline(messageDeadline);
        answerWithMessage(responseSink, statusCode, getStatusText(statusCode), readFailure);
        return true;
    }
    const Deadline answerDeadline = getDeadline(options.m_requestTimeLimit);
    response.setDeadline(answerDeadline);
    const uint64_t numberOfAnswers = answerCounting(request, responseSink);
    // What the client has not taken yet goes out from the listener, within
    // the request's time limit.
    if (!connection.getHeldOutput().isEmpty()) {
        std::string cutReport;
        try {
            cutReport = describeCutAnswer(request, CutLimit::TIME_LIMIT, numberOfAnswers);
        }
        catch (...) {
            // No memory for the report: a cut goes unreported.
        }
        connection.setSendDeadline(answerDeadline, std::move(cutReport));
    }
    return true;
}
