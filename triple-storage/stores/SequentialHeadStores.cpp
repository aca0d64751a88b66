// The instantiations of store type "seq": its triple table with managers,
// proxy and iterators, and its store, whose static store type registers
// "seq" while the program starts. No other unit instantiates them.

#include "triple-storage/stores/SequentialHeadStore.h"

template class TwoKeysManagerGroupByTwoHead<SequentialHeadTripleTableConfiguration::TwoKeysManager1Configuration>;
template class TwoKeysManagerGroupByOneHead<SequentialHeadTripleTableConfiguration::TwoKeysManager2Configuration>;
template class TwoKeysManagerGroupByTwoHead<SequentialHeadTripleTableConfiguration::TwoKeysManager3Configuration>;
template class ThreeKeysManager<SequentialThreeKeysManagerConfiguration<SequentialTripleList>>;
template class TripleTable<SequentialHeadTripleTableConfiguration>;
// The 120 scan and 40 run-time-pattern iterator classes, built by the factory.
template std::unique_ptr<TupleIterator> newTripleTableIterator<SequentialHeadTripleTable>(const SequentialHeadTripleTable& tripleTable, const TripleTableIteratorShape& shape, TupleIndexLimit tupleIndexLimit, TupleIteratorMonitor* tupleIteratorMonitor, const TupleIndex* limitTupleIndex, std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, TupleStatus statusMask, TupleStatus statusValue);
template class TripleTableProxy<SequentialHeadTripleTable>;
template class RDFStore<SequentialHeadTripleTable>;
