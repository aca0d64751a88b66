#ifndef ZARVO_TESTS_SUPPORT_STOREFAMILYMESSAGE_H
#define ZARVO_TESTS_SUPPORT_STOREFAMILYMESSAGE_H

// What a hash table says when its section holds the other kind of table,
// which only an unformatted file saved by a store of the other family puts
// there: into a parallel table (a "par-" store) or a sequential one.

#include <string>

inline std::string getOtherFamilySectionMessage(bool intoParallelTable) {
    if (intoParallelTable)
        return "Unformatted files load only into a store of the same family: this file was saved by a store of type \"seq\" or \"seq-tail\", and this store is of a parallel type; "
            "load it into a store made with 'init seq' or 'init seq-tail'.";
    return "Unformatted files load only into a store of the same family: this file was saved by a store of a parallel type (\"par-complex-nn\", \"par-complex-nw\", "
        "\"par-complex-ww\", \"par-simple-nn\", \"par-simple-nw\" or \"par-simple-ww\"), and this store is of type \"seq\" or \"seq-tail\"; load it into a store of a parallel type.";
}

#endif // ZARVO_TESTS_SUPPORT_STOREFAMILYMESSAGE_H
