// The instantiations of store type "seq": its triple table with managers
// and proxy. No other unit instantiates them.

#include "triple-storage/SequentialHeadTripleTable.h"

template class TwoKeysManagerGroupByTwoHead<SequentialHeadTripleTableConfiguration::TwoKeysManager1Configuration>;
template class TwoKeysManagerGroupByOneHead<SequentialHeadTripleTableConfiguration::TwoKeysManager2Configuration>;
template class TwoKeysManagerGroupByTwoHead<SequentialHeadTripleTableConfiguration::TwoKeysManager3Configuration>;
template class ThreeKeysManager<SequentialThreeKeysManagerConfiguration<SequentialTripleList>>;
template class TripleTable<SequentialHeadTripleTableConfiguration>;
template class TripleTableProxy<SequentialHeadTripleTable>;
