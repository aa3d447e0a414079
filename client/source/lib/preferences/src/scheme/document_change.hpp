// The library's one road of writes into a preferences document (a change of it, storage_tinyxml2_item_io.cpp)
// as the rest of the library reaches it.
#pragma once

#include <tinyxml2.h>

namespace preferences::storage::tinyxml2::item {

// The document's root element of the name, made (as one change) when the document has none, its one
// root element otherwise; null when the name is refused or the change fails.
::tinyxml2::XMLElement* makeRootElement(::tinyxml2::XMLDocument& document, const char* name);

// The nodes the document made that stand in no tree yet: a change makes its nodes only through one
// maker, which leaves this count as it found it when a make fails.
int unlinkedNodeCount(::tinyxml2::XMLDocument& document);

} // namespace preferences::storage::tinyxml2::item
