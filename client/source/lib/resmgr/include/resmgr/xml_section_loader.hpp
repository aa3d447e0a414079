// Resource manager: where the XML section kind plugs into the section factory
// (DataSection::createAppropriateSection). The XML kind installs its loader, which parses a
// block as XML text and returns the top section (its tag set to the given tag when that is not
// empty), or null when the bytes are not valid XML. Until one is installed no bytes parse as XML.
#pragma once

#include <string>

#include "resmgr/binary_block.hpp"
#include "resmgr/datasection.hpp"

namespace resmgr {

using XmlSectionLoader = DataSectionPtr (*)(std::string tag, BinaryBlockPtr block);

// Installs the loader (null removes it); returns the one installed before.
XmlSectionLoader setXmlSectionLoader(XmlSectionLoader loader);
XmlSectionLoader xmlSectionLoader();

} // namespace resmgr
