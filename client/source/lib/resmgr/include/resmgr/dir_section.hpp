// Resource manager: DirSection, the data section that stands for a directory of a file system.
// Its children are the directory's entries: a subdirectory opens as another DirSection, a file is
// read whole and becomes a binary or XML section by its content. Every section it opens is
// registered in the section census and offered to the section cache under its full path, so a
// resource path opens through the root one component at a time and each component is shared.
// Nothing is ever removed from a directory section or from the disk through it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resmgr/datasection.hpp"
#include "resmgr/directory_walker.hpp"
#include "resmgr/file_system.hpp"

class DirSection : public DataSection {
public:
    // `path` is taken as given (empty for the root); the section is named "root". It keeps a
    // reference to the file system.
    DirSection(std::string path, IFileSystem* fileSystem);
    ~DirSection() override;

    // A copy of the names of the directory's entries, read on first use, each one checked path
    // component (the file system leaves out any other). An empty listing is read again at every
    // call; a listing that is not empty grows only through newSection.
    std::vector<platform::fs::PathComponent> getChildren();

    size_t countChildren() override;
    DataSectionPtr openChild(size_t index) override;
    std::string childSectionName(size_t index) override;
    DataSectionPtr newSection(std::string tag, DataSectionCreator* creator = nullptr) override;
    // `tag` is one element of a caller's resource path, joined to this directory's path as text
    // (the empty directory's first element may be a drive).
    DataSectionPtr findChild(std::string_view tag, DataSectionCreator* creator = nullptr) override;
    // The entry `name` of this directory, made as newSection makes it when missing and `make` is
    // set. This is how a name taken from other data (a copied section's) reaches a directory.
    DataSectionPtr openEntry(const platform::fs::PathComponent& name, bool make);
    void delChild(DataSectionPtr child) override;
    void delChild(std::string_view tag) override;
    void delChildren() override;
    std::string sectionName() override;
    // Always 1024: what the section cache charges for a directory.
    int64_t bytes() override;
    // Saves every child in place, a directory met again through a link once; a file name is
    // refused.
    bool save(std::string_view saveAsFileName = {}) override;
    // Writes the image's bytes as the file of its name in this directory: the name and the bytes
    // are the ones the saved section decided together. A name that is not one path component, or
    // an image without bytes, is refused with an ERROR (logged by the writer for the bytes).
    bool writeEntry(const SaveImage& image, bool isBinary) override;

    const std::string& path() const { return m_path; }
    IFileSystem* fileSystem() const { return m_fileSystem.get(); }

private:
    // m_path, one '/' when needed, and a caller's tag: the key in the census and the cache.
    std::string childPath(std::string_view tag) const;
    // The section at `path`, the child path of `tag`, from the cache, the census or the file
    // system.
    DataSectionPtr openAt(const std::string& path, std::string_view tag, DataSectionCreator* creator);
    // Makes the entry `name` (newSection once its tag is checked).
    DataSectionPtr newEntry(platform::fs::PathComponent name, DataSectionCreator* creator);
    // Reads the listing when it is empty; the caller holds m_childrenMutex.
    void fillChildrenLocked();
    // Saves every entry, walking the directories below through `walker`.
    bool saveEntries(DirectoryWalker& walker);
    // The name at `index` of the listing (read first when needed); nothing when out of range.
    std::optional<platform::fs::PathComponent> childName(size_t index);

    std::string m_path;
    std::string m_name;
    // A directory section is shared (one per path through the cache and the census), so its
    // listing is filled and extended under a lock of its own: two threads' first uses would
    // otherwise both assign it.
    std::mutex m_childrenMutex;
    std::vector<platform::fs::PathComponent> m_children;
    IFileSystemPtr m_fileSystem;
};
