/*
 * Lists one directory, or walks a whole tree depth first with each directory reported before its
 * contents. DirectoryIterator reads the complete listing in rewind() and then only moves an index
 * through it. RecursiveDirectoryIterator keeps a stack of such iterators, the deepest last, and a
 * walker that decides whether a directory may be entered. After each move settle() restores the
 * rule that the stack is either empty or has a current entry on top, and then rebuilds the
 * relative path that current() returns.
 */
#include "xj/directory_iterator.hpp"

#include <utility>

#include "file_path_check.hpp"
#include "xj/path.hpp"
#include "xj/hooks.hpp"
#include "platform/directory_walker.hpp"
#include "platform/file_system.hpp"
#include "platform/path_component.hpp"

namespace XJ::FileSystem {

// The listing is a snapshot: changes on disk show up only after another rewind().
struct DirectoryIterator::InternalData {
    std::vector<platform::fs::DirEntry> entries; // the sorted listing
    std::size_t index = 0;                       // the current entry

    // The current entry, or null when the listing is done.
    const platform::fs::DirEntry* current() const { return index < entries.size() ? &entries[index] : nullptr; }
};

DirectoryIterator::DirectoryIterator(std::string_view path) : internalData_(std::make_unique<InternalData>()) {
    if (isAbsolute(path)) {
        directoryPath_ = path;
    } else {
        // A relative path is fixed against the current directory now, so a later change of that
        // directory does not alter what rewind() lists.
        directoryPath_ = getCurrentDirectory() + "/" + std::string(path);
    }
    XJ_ASSERT(isAbsolute(directoryPath_));
    rewind();
}

DirectoryIterator::~DirectoryIterator() = default;

// The new object starts with no InternalData and swaps that state into the source, which isDone()
// then reports as finished.
DirectoryIterator::DirectoryIterator(DirectoryIterator&& other) noexcept { *this = std::move(other); }

// Assignment swaps, so the source is left holding this object's former path and listing instead of
// being emptied.
DirectoryIterator& DirectoryIterator::operator=(DirectoryIterator&& other) noexcept {
    std::swap(directoryPath_, other.directoryPath_);
    std::swap(internalData_, other.internalData_);
    return *this;
}

void DirectoryIterator::rewind() {
    close();
    // A moved-from iterator has no InternalData, so it is allocated again here.
    if (!internalData_)
        internalData_ = std::make_unique<InternalData>();
    // Separators are converted in a copy; directoryPath_ keeps the spelling the caller gave.
    std::string osPath = directoryPath_;
    toForwardSlashes(osPath);
    // A directory that cannot be listed has no entries; an entry whose name is not one path
    // component is never listed.
    platform::fs::listDirectory(osPath, internalData_->entries);
    internalData_->index = 0;
}

void DirectoryIterator::next() {
    XJ_ASSERT(!isDone());
    if (isDone())
        return;
    // Stepping past the last entry frees the listing, so references from currentName() and
    // pointers from currentComponent() do not survive that step.
    if (++internalData_->index >= internalData_->entries.size())
        close();
}

bool DirectoryIterator::isDone() const { return !internalData_ || internalData_->current() == nullptr; }

void DirectoryIterator::close() {
    if (internalData_) {
        internalData_->entries.clear();
        internalData_->index = 0;
    }
}

const std::string& DirectoryIterator::currentName() const {
    // Allocated once and never destroyed, so the returned reference holds even during program
    // exit.
    static const std::string& kNone = *new std::string();
    // current() is non-null whenever isDone() is false.
    return isDone() ? kNone
                    : internalData_->current()->name.text(); // NOLINT(clang-analyzer-core.uninitialized.UndefReturn)
}

const platform::fs::PathComponent* DirectoryIterator::currentComponent() const {
    return isDone() ? nullptr : &internalData_->current()->name;
}

FileType DirectoryIterator::currentType() const {
    if (isDone())
        return FileType::None;
    // Whatever is not a directory is reported as a file.
    return internalData_->current()->kind == platform::fs::Kind::Directory ? FileType::Directory : FileType::File;
}

std::uint64_t DirectoryIterator::currentFileSize() const {
    XJ_ASSERT(!isDone());
    if (isDone())
        return 0;
    return internalData_->current()->size;
}

std::int64_t DirectoryIterator::currentCreationTime() const {
    XJ_ASSERT(!isDone());
    if (isDone())
        return 0;
    return internalData_->current()->creationTime;
}

bool DirectoryIterator::currentIsSymlink() const {
    if (isDone())
        return false;
    return internalData_->current()->isSymlink;
}

RecursiveDirectoryIterator::RecursiveDirectoryIterator(std::string_view path) : rootPath_(path) {
    XJ_ASSERT(isAbsolute(path));
    rewind();
}

RecursiveDirectoryIterator::RecursiveDirectoryIterator(RecursiveDirectoryIterator&& other) noexcept {
    std::swap(rootPath_, other.rootPath_);
    std::swap(current_, other.current_);
    std::swap(stack_, other.stack_);
    std::swap(walker_, other.walker_);
}

RecursiveDirectoryIterator::~RecursiveDirectoryIterator() = default;

void RecursiveDirectoryIterator::rewind() {
    stack_.clear();
    // A new walker has no memory of directories entered earlier; the old one would refuse them on
    // a second walk.
    walker_ = std::make_unique<platform::fs::DirectoryWalker>();
    std::string osPath = rootPath_;
    toForwardSlashes(osPath);
    // The root is entered first so that a directory deeper down leading back to it is recognised.
    // The result is not needed: a root that cannot be listed is popped by settle().
    walker_->enterNative(osPath);
    stack_.emplace_back(rootPath_);
    settle();
}

// A parent still stands on the directory whose level has just ended, so it has to step on after
// the pop. If /r holds a and b, and a holds only x, then finishing x pops a's level and moves /r's
// from a to b. An empty directory leaves the same way.
void RecursiveDirectoryIterator::settle() {
    while (!stack_.empty() && stack_.back().isDone()) {
        stack_.pop_back();
        if (!stack_.empty())
            stack_.back().next();
    }
    updateCurrent();
}

void RecursiveDirectoryIterator::next() {
    XJ_ASSERT(!isDone());
    if (isDone())
        return;
    {
        const DirectoryIterator& deepest = stack_.back();
        // A linked directory is reported but not entered: the walk stays inside the tree. A
        // directory this walk has been in before (a bind mount of a directory above it) is
        // reported but not entered again, so the walk cannot loop.
        if (deepest.currentType() == FileType::Directory && !deepest.currentIsSymlink()) {
            // child is a string of its own because emplace_back may reallocate the stack and leave
            // deepest dangling.
            std::string child = platform::fs::joinPath(deepest.directoryPath(), *deepest.currentComponent());
            std::string osPath = child;
            toForwardSlashes(osPath);
            if (walker_->enterNative(osPath)) {
                stack_.emplace_back(child);
                settle();
                // The parent is not advanced here; settle() does that once the new level is
                // finished.
                return;
            }
        }
    }
    stack_.back().next();
    settle();
}

// The reference is to a member that next() rewrites, so a caller that needs the path longer has to
// copy it.
const std::string& RecursiveDirectoryIterator::current() const {
    XJ_ASSERT(!isDone());
    return current_;
}

FileType RecursiveDirectoryIterator::currentType() const {
    XJ_ASSERT(!isDone());
    if (isDone())
        return FileType::None;
    return stack_.back().currentType();
}

void RecursiveDirectoryIterator::updateCurrent() {
    if (stack_.empty()) {
        current_.clear();
        return;
    }
    // settle() has ensured that the top level has a current entry, so currentComponent() below is
    // not null.
    const DirectoryIterator& deepest = stack_.back();
    std::string_view rest = deepest.directoryPath();
    // With the root "/data" and a level at "/data/sub", this leaves "/sub", and then "sub" once
    // the separator is dropped. The min keeps remove_prefix within the view, since removing more
    // than its length is undefined.
    rest.remove_prefix(std::min(rootPath_.size(), rest.size()));
    if (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
        rest.remove_prefix(1);
    current_ = platform::fs::joinPath(rest, *deepest.currentComponent());
}

} // namespace XJ::FileSystem
