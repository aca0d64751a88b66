#ifndef ZARVO_QUERYING_ITERATORPRINTING_H
#define ZARVO_QUERYING_ITERATORPRINTING_H

// IteratorPrinting: writes a compiled plan as indented text, one line per
// iterator: its name, then its arguments in parentheses, each with a mark
// telling how it is bound:
//   (none)  an input surely bound when the iterator is opened
//   +       an input possibly bound when the iterator is opened
//   *       an output bound in every tuple the iterator returns
//   #       an output bound in some tuples and left unbound in others
// A buffer slot without a term (the root's slot for a constant answer)
// prints the resource the buffer holds there, "UNDEF" for 0, without mark.
// Children follow their parent, indented by four more spaces.
//
// Threading: only reads; the plan must not run on another thread while it
// is printed. The prefixes, the term array and the dictionary outlive the
// printer.

#include <cstddef>
#include <ostream>

class Dictionary;
class Prefixes;
class TermArray;
class TupleIterator;

class IteratorPrinting {

public:

    IteratorPrinting(const Prefixes& prefixes, const TermArray& termArray, const Dictionary& dictionary) noexcept;

    // The line of one iterator, without indentation or line end.
    void printIterator(const TupleIterator& tupleIterator, std::ostream& output) const;

    // 4 x depth spaces, the line and a line end (flushed), then the
    // subtrees of the children with depth + 1.
    void printIteratorSubtree(const TupleIterator& tupleIterator, std::ostream& output, size_t depth) const;

    void printIteratorSubtree(const TupleIterator& tupleIterator, std::ostream& output) const;

private:

    const Prefixes& m_prefixes;
    const TermArray& m_termArray;
    const Dictionary& m_dictionary;

};

#endif // ZARVO_QUERYING_ITERATORPRINTING_H
