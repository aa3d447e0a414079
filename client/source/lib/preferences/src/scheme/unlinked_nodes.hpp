// The nodes a preferences document made that stand in no tree yet: a change of the document makes
// its nodes only through one maker, which leaves this count as it found it when a make fails.
#pragma once

#include <tinyxml2.h>

namespace preferences::storage::tinyxml2::item {

int unlinkedNodeCount(::tinyxml2::XMLDocument& document);

} // namespace preferences::storage::tinyxml2::item
