// The instantiations of store type "seq": its triple table with managers
// and proxy, and its store, whose static store type registers "seq" while
// the program starts. No other unit instantiates them.

#include "triple-storage/stores/SequentialHeadStore.h"

template class TwoKeysManagerGroupByTwoHead<SequentialHeadTripleTableConfiguration::TwoKeysManager1Configuration>;
template class TwoKeysManagerGroupByOneHead<SequentialHeadTripleTableConfiguration::TwoKeysManager2Configuration>;
template class TwoKeysManagerGroupByTwoHead<SequentialHeadTripleTableConfiguration::TwoKeysManager3Configuration>;
template class ThreeKeysManager<SequentialThreeKeysManagerConfiguration<SequentialTripleList>>;
template class TripleTable<SequentialHeadTripleTableConfiguration>;
template class TripleTableProxy<SequentialHeadTripleTable>;
template class RDFStore<SequentialHeadTripleTable>;
