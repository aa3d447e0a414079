// Resource manager: what saving a section under a new name (DataSection::splitSaveAsFileName)
// needs of the resource root: its root section, and opening a section by resource path. The
// resource root installs itself here while it lives.
#pragma once

#include <string_view>

#include "resmgr/datasection.hpp"

namespace resmgr {

class SectionRoot {
public:
    virtual DataSectionPtr rootSection() = 0;
    virtual DataSectionPtr openSection(std::string_view path, bool makeNewSection, DataSectionCreator* creator) = 0;

protected:
    ~SectionRoot() = default;
};

// Installs the root (null removes it); returns the one installed before.
SectionRoot* setSectionRoot(SectionRoot* root);
// The installed root; a fatal assertion when there is none, as using the resource root before
// it was created is.
SectionRoot& sectionRoot();

} // namespace resmgr
