#ifndef ZARVO_PARTITION_PARTITIONPASSFILTER_H
#define ZARVO_PARTITION_PARTITIONPASSFILTER_H

// PartitionPassFilter: stands between the parser and the builder of one pass
// of the partition command. It does two things:
//
// - Blank nodes keep one identity across both passes, the part files and the
//   occurrence file. Every parse names a document's blank nodes anew, so
//   the filter renames them to shared labels (formats/BlankNodeLabels.h) of
//   one document name chosen for the run, numbered in the order in which
//   the pass meets them; both passes read the same statements in the same
//   order and so give every node the same label. A parser keeps shared
//   labels, so the node that imports a part file names the node alike.
// - Faulty statements are counted and the first is remembered for the
//   message: those the parser skips, and those with a resource that the
//   dictionary refuses (a literal of an unknown datatype or with a lexical
//   form that its datatype does not accept, an IRI with a NUL byte), which
//   the filter skips before the builder interns anything of them. An import
//   skips such a statement as well, so both passes and the parts hold what
//   an import of the whole file stores.
//
// Threading: one thread; the dictionary must serve that thread only.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "formats/InputOutput.h"
#include "util/ResourceText.h"

class Dictionary;

class PartitionPassFilter : public InputConsumer {

public:

    // The target and the dictionary are not owned; the dictionary is the
    // run's, into which the filter adds nothing. The document name is that
    // of the run.
    PartitionPassFilter(InputConsumer& target, Dictionary& dictionary, const std::string& documentName);

    void start() override;

    void reportError(uint64_t line, uint64_t column, const char* errorDescription) override;

    void consumeTriple(uint64_t line, uint64_t column, const ResourceText& subject, const ResourceText& predicate, const ResourceText& object) override;

    void finish() override;

    uint64_t getNumberOfErrors() const noexcept { return m_numberOfErrors; }

    // The first error as "line L and column C: <description>"; empty when none.
    const std::string& getFirstError() const noexcept { return m_firstError; }

    // True once the parser has read the input to its end.
    bool isFinished() const noexcept { return m_finished; }

private:

    // The resource, or its copy under a shared label when it is a blank node.
    const ResourceText& share(const ResourceText& resource, ResourceText& copy);

    // Returns true iff the dictionary refuses the resource; the statement is
    // then reported as faulty.
    bool isRefused(uint64_t line, uint64_t column, const ResourceText& resource);

    InputConsumer& m_target;
    Dictionary& m_dictionary;
    const std::string m_documentName;
    std::unordered_map<std::string, uint64_t> m_blankNodeNumbers;     // the parse's label to its number
    ResourceText m_subject;                                          // scratch copies
    ResourceText m_predicate;
    ResourceText m_object;
    uint64_t m_numberOfErrors;
    std::string m_firstError;
    bool m_finished;

};

#endif // ZARVO_PARTITION_PARTITIONPASSFILTER_H
