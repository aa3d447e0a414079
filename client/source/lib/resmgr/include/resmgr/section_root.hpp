// Resource manager: what saving a section under a new name (DataSection::splitSaveAsFileName)
// needs of the resource root: its root section, and opening a section by resource path. The
// resource root installs itself here while it lives. Sections outlive the root and may be saved on
// any thread: each use borrows the installed root, and removing it waits for the uses under way.
#pragma once

#include <string_view>

#include "cstdrq/borrowed_instance.hpp"
#include "resmgr/datasection.hpp"

namespace resmgr {

class SectionRoot {
public:
    virtual DataSectionPtr rootSection() = 0;
    virtual DataSectionPtr openSection(std::string_view path, bool makeNewSection, DataSectionCreator* creator) = 0;

protected:
    ~SectionRoot() = default;
};

// A use of the installed root, or of none; the root stays installed and whole while it lives.
using SectionRootUse = BorrowedInstance<SectionRoot>::Borrow;

// Installs the root (null removes it) and returns the one installed before, once no use of that
// one is under way any more. Fatal when the calling thread holds a use of the root.
SectionRoot* setSectionRoot(SectionRoot* root);
// A use of the installed root; empty when none is installed (before the resource root is made
// or once it has ended).
SectionRootUse sectionRoot();
// Whether the calling thread holds a use of the installed root (which removing it would wait for).
bool sectionRootUsedByThisThread();

} // namespace resmgr
