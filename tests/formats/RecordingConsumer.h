#ifndef ZARVO_TESTS_FORMATS_RECORDINGCONSUMER_H
#define ZARVO_TESTS_FORMATS_RECORDINGCONSUMER_H

// A consumer that records what it receives as lines of text, for comparing
// parser output with expected tables; rules are also kept as objects. Blank-node labels are shown without
// the document name the parser gives them: "_:<k>_x" for a written _:x and
// "_:<k>n<n>" for a generated node, where k numbers the documents in the
// order the recorder met them. Other resources are printed with the standard
// prefixes and ex: for http://e/.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "formats/InputOutput.h"
#include "logic/Rule.h"
#include "util/Prefixes.h"
#include "util/ResourceText.h"

class RecordingConsumer : public InputConsumer {

public:

    RecordingConsumer() : m_display(Prefixes::StandardPrefixesTag{}) {
        (void)m_display.declarePrefix("ex:", "http://e/");
    }

    void start() override {
        m_events.push_back("start");
    }

    void reportError(uint64_t line, uint64_t column, const char* errorDescription) override {
        m_events.push_back("error " + std::to_string(line) + ":" + std::to_string(column) + " " + errorDescription);
    }

    void consumePrefixMapping(const std::string& prefixName, const std::string& prefixIRI) override {
        m_events.push_back("prefix " + prefixName + " <" + prefixIRI + ">");
    }

    void consumeTriple(uint64_t line, uint64_t column, const ResourceText& subject, const ResourceText& predicate, const ResourceText& object) override {
        m_triples.push_back(show(subject) + " " + show(predicate) + " " + show(object));
        m_events.push_back("triple " + std::to_string(line) + ":" + std::to_string(column) + " " + m_triples.back());
    }

    void consumeRule(uint64_t line, uint64_t column, const SmartPointer<const _Rule>& rule) override {
        m_rules.push_back(rule);
        m_events.push_back("rule " + std::to_string(line) + ":" + std::to_string(column) + " " + rule->toString(m_display));
    }

    void finish() override {
        m_events.push_back("finish");
    }

    // The resource as printed with the standard prefixes, blank nodes
    // shown as described above.
    std::string show(const ResourceText& resource) {
        if (resource.m_resourceType != BLANK_NODE)
            return resource.toString(m_display);
        const std::string& label = resource.m_lexicalForm;
        size_t end = 0;
        if (label.size() > 14 && label[0] == 'b' && label[13] == 'd') {
            end = 14;
            while (end < label.size() && label[end] >= '0' && label[end] <= '9')
                ++end;
        }
        if (end == 0 || end == label.size())
            return "_:?" + label;
        const std::string document = label.substr(0, end);
        auto iterator = m_documents.find(document);
        if (iterator == m_documents.end())
            iterator = m_documents.emplace(document, m_documents.size() + 1).first;
        return "_:" + std::to_string(iterator->second) + label.substr(end);
    }

    std::vector<std::string> m_events;
    std::vector<std::string> m_triples;
    std::vector<SmartPointer<const _Rule>> m_rules;

private:

    Prefixes m_display;
    std::map<std::string, size_t> m_documents;

};

#endif // ZARVO_TESTS_FORMATS_RECORDINGCONSUMER_H
