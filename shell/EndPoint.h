#ifndef ZARVO_SHELL_ENDPOINT_H
#define ZARVO_SHELL_ENDPOINT_H

// ShellSPARQLEndPoint: the SPARQL endpoint (endpoint/SPARQLEndPoint.h) as
// the shell runs it: it serves the shell's active store and prints its
// reports (a thread the system refused, a cut answer) in the shell.
//
// Threading: as SPARQLEndPoint; its reports take the shell's output lock.

#include <cstdint>
#include <string>

#include "shell/endpoint/EndPointOptions.h"
#include "shell/endpoint/SPARQLEndPoint.h"
#include "storage/DataStoreHolds.h"

class Shell;

class ShellSPARQLEndPoint : public SPARQLEndPoint {

public:

    // The name of the running endpoint among the shell's objects.
    static constexpr char SHELL_OBJECT_NAME[] = "SPARQLEndPoint";

    // The shell variables that set the request limits when the endpoint
    // starts.
    static constexpr char TIME_LIMIT_VARIABLE[] = "endpoint-time-limit";
    static constexpr char ANSWER_LIMIT_VARIABLE[] = "endpoint-answer-limit";

    // Serves the shell's active store with the options; the shell outlives
    // the endpoint.
    explicit ShellSPARQLEndPoint(Shell& shell, const EndPointOptions& options = EndPointOptions());

    // Stops the server, cancelling the requests in progress.
    ~ShellSPARQLEndPoint() override;

protected:

    DataStoreSlot* getDataStoreSlot() const override;

    // Prints the message in the shell.
    void reportFailure(const std::string& message) noexcept override;

    // Prints which request was cut and why in the shell.
    void reportCutAnswer(const Request& request, CutLimit limit, uint64_t numberOfAnswers) const noexcept override;

    std::string describeCutAnswer(const Request& request, CutLimit limit, uint64_t numberOfAnswers) const override;

    // Prints the line in the shell; a line that cannot be printed is lost.
    void printLine(const std::string& line) const noexcept;

private:

    Shell& m_shell;

};

#endif // ZARVO_SHELL_ENDPOINT_H
