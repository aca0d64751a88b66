/*
 * Renders a plan by walking its iterators depth first, parent before children, and writing
 * straight to the stream. Labels come from the term array, or from the dictionary for buffer slots
 * beyond the terms, and the marks from the iterator's argument sets.
 */
#include "querying/IteratorPrinting.h"

#include <string>

#include "dictionary/Dictionary.h"
#include "querying/TermArray.h"
#include "storage/TupleIterator.h"
#include "util/Prefixes.h"
#include "util/ResourceText.h"

IteratorPrinting::IteratorPrinting(const Prefixes& prefixes, const TermArray& termArray, const Dictionary& dictionary) noexcept : m_prefixes(prefixes), m_termArray(termArray), m_dictionary(dictionary) {
}

void IteratorPrinting::printIterator(const TupleIterator& tupleIterator, std::ostream& output) const {
    output << tupleIterator.getName() << '(';
    bool first = true;
    for (uint32_t argumentIndex : tupleIterator.getArgumentIndexes()) {
        if (!first)
            output << ", ";
        first = false;
        if (argumentIndex < m_termArray.getNumberOfTerms()) {
            output << m_termArray.getTerm(argumentIndex)->toString(m_prefixes);
            // Inputs are tested first, so an input never gets an output mark even though it may
            // also be among all arguments.
            if (tupleIterator.getAllInputArguments().contains(argumentIndex)) {
                if (!tupleIterator.getSurelyBoundInputArguments().contains(argumentIndex))
                    output << '+';
            }
            else if (tupleIterator.getAllArguments().contains(argumentIndex))
                output << (tupleIterator.getSurelyBoundArguments().contains(argumentIndex) ? '*' : '#');
        }
        else {
            ResourceText resourceText;
            // A failed lookup may leave the fields partly set, so they are reset to the default
            // text.
            if (!m_dictionary.getResource(tupleIterator.getArgumentsBuffer()[argumentIndex], resourceText.m_resourceType, resourceText.m_lexicalForm, resourceText.m_datatypeIRI))
                resourceText = ResourceText();
            output << resourceText.toString(m_prefixes);
        }
    }
    output << ')';
}

void IteratorPrinting::printIteratorSubtree(const TupleIterator& tupleIterator, std::ostream& output, size_t depth) const {
    // Depth 2 gives 8 spaces.
    output << std::string(4 * depth, ' ');
    printIterator(tupleIterator, output);
    output << std::endl;
    // An iterator without children ends the recursion.
    for (size_t childIndex = 0; childIndex < tupleIterator.getNumberOfChildIterators(); ++childIndex)
        printIteratorSubtree(tupleIterator.getChildIterator(childIndex), output, depth + 1);
}

void IteratorPrinting::printIteratorSubtree(const TupleIterator& tupleIterator, std::ostream& output) const {
    printIteratorSubtree(tupleIterator, output, 0);
}
