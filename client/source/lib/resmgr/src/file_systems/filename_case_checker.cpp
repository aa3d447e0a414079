#include "resmgr/filename_case_checker.hpp"

#include <algorithm>
#include <vector>

#include "cstdrq/guard.hpp"
#include "cstdrq/zq_util.hpp"
#include "file_system_log.hpp"
#include "platform/debugger.hpp"
#include "platform/file_system.hpp"

namespace {
void toBackslashes(std::string& text) { std::replace(text.begin(), text.end(), '/', '\\'); }

std::string foldAsciiCase(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

// Whether something (a dangling link included) is found under exactly this spelling.
bool existsAsWritten(const std::string& path) {
    platform::fs::Status status;
    return platform::fs::queryStatus(path, false, status) == 0;
}
} // namespace

FilenameCaseChecker::FilenameCaseChecker() : bypassed_(platform::isDebuggerPresent()) {}

bool FilenameCaseChecker::check(std::string_view path, bool log) {
    ZQ_GUARD;
    if (bypassed_)
        return true;
    bool alreadyCached = false;
    const Spelling spelling = spellingOf(path, log, &alreadyCached);
    const bool result = compare(spelling.onDisk, path);
    if (!alreadyCached && log && !result) {
        const std::string pathText(path);
        resmgr::fs_detail::logFsPrintf(ZQ::LogLevel::WARNING, resmgr::fs_detail::CATEGORY_OTHER,
                                       "Case in filename %s does not match case on disk %s\n", pathText.c_str(),
                                       spelling.onDisk.c_str());
    }
    return result;
}

std::string FilenameCaseChecker::filenameOnDisk(std::string_view path) {
    ZQ_GUARD;
    return spellingOf(path, true, nullptr).onDisk;
}

FilenameCaseChecker::Spelling FilenameCaseChecker::spellingOf(std::string_view path, bool search, bool* alreadyCached) {
    const std::string key(path);
    {
        ZQ::CriticalSectionMutex::ScopedLock lock(mutex_);
        if (const auto found = cache_.find(key); found != cache_.end()) {
            if (alreadyCached)
                *alreadyCached = true;
            if (found->second.searched || !search)
                return found->second;
        }
    }
    // Worked out without the lock: other threads' checks go on meanwhile. Two threads that work
    // out one new path at once both find the same; the first to store it is the one that reports.
    Spelling spelling;
    spelling.onDisk = spellingOnDisk(ZQUtil::normalisePath(path), search);
    toBackslashes(spelling.onDisk);
    spelling.searched = search;

    ZQ::CriticalSectionMutex::ScopedLock lock(mutex_);
    const auto [entry, inserted] = cache_.try_emplace(key, spelling);
    if (alreadyCached)
        *alreadyCached = !inserted;
    if (!inserted && !entry->second.searched && search)
        entry->second = spelling;
    return entry->second;
}

std::string FilenameCaseChecker::spellingOnDisk(const std::string& normalised, bool search) {
    if (existsAsWritten(normalised) || !search)
        return normalised;

    // The components of the path, after its leading separators.
    std::string onDisk;
    size_t position = 0;
    while (position < normalised.size() && normalised[position] == '/')
        onDisk += normalised[position++];
    std::vector<std::string_view> components;
    while (position < normalised.size()) {
        size_t end = normalised.find('/', position);
        if (end == std::string::npos)
            end = normalised.size();
        if (end > position)
            components.emplace_back(normalised.data() + position, end - position);
        position = end + 1;
    }

    // The deepest directory that exists as written: its part of the path needs no search.
    size_t exact = components.size();
    std::string prefix;
    while (exact > 0) {
        --exact;
        prefix = onDisk;
        for (size_t i = 0; i < exact; ++i) {
            prefix.append(components[i]);
            if (i + 1 < exact)
                prefix += '/';
        }
        if (exact == 0 || existsAsWritten(prefix))
            break;
    }
    onDisk = prefix;

    // The rest, one component at a time: as written when it exists so, else the one entry of its
    // directory that matches without regard to ASCII case.
    for (size_t i = exact; i < components.size(); ++i) {
        const std::string directory = onDisk.empty() ? std::string(".") : onDisk;
        std::string candidate = onDisk;
        if (!candidate.empty() && candidate.back() != '/')
            candidate += '/';
        const std::string written = candidate + std::string(components[i]);
        if (existsAsWritten(written)) {
            onDisk = written;
            continue;
        }
        const std::shared_ptr<const DirectoryIndex> index = directoryIndex(directory);
        if (!index)
            return normalised;
        const auto found = index->byFoldedName.find(foldAsciiCase(components[i]));
        if (found == index->byFoldedName.end())
            return normalised;
        onDisk = candidate + found->second;
    }
    return onDisk;
}

std::shared_ptr<const FilenameCaseChecker::DirectoryIndex>
FilenameCaseChecker::directoryIndex(const std::string& directory) {
    // The index is kept under the directory's absolute path and the directory is read through it,
    // so a relative directory's index serves it for as long as it names the same directory (a
    // change of the working directory leads to another key).
    std::string absolute = directory;
    if (absolute.empty() || absolute.front() != '/') {
        absolute = platform::fs::currentDirectory();
        if (absolute.empty())
            return nullptr;
        if (directory != ".") {
            if (absolute.back() != '/')
                absolute += '/';
            absolute += directory;
        }
    }
    platform::fs::Status status;
    if (platform::fs::queryStatus(absolute, true, status) != 0 || status.kind != platform::fs::Kind::Directory)
        return nullptr;
    {
        ZQ::CriticalSectionMutex::ScopedLock lock(indexMutex_);
        const auto found = indexes_.find(absolute);
        if (found != indexes_.end() && found->second->lastWriteTime == status.lastWriteTime)
            return found->second;
    }

    std::vector<platform::fs::DirEntry> entries;
    if (platform::fs::listDirectory(absolute, entries) != 0)
        return nullptr;
    listings_.fetch_add(1, std::memory_order_relaxed);
    auto index = std::make_shared<DirectoryIndex>();
    index->lastWriteTime = status.lastWriteTime;
    index->byFoldedName.reserve(entries.size());
    for (platform::fs::DirEntry& entry : entries)
        index->byFoldedName.try_emplace(foldAsciiCase(entry.name.text()), entry.name.text());
    ZQ::CriticalSectionMutex::ScopedLock lock(indexMutex_);
    indexes_[absolute] = index;
    return index;
}

bool FilenameCaseChecker::compare(std::string_view onDisk, std::string_view path) {
    if (onDisk.empty() && path.empty())
        return true;
    if (onDisk.empty() || path.empty())
        return false;
    const auto prepare = [](std::string_view text) {
        std::string out(text);
        if (out.size() >= 2 && out[1] == ':' && out[0] >= 'A' && out[0] <= 'Z')
            out[0] = static_cast<char>(out[0] - 'A' + 'a');
        toBackslashes(out);
        if (!out.empty() && out.back() == '.')
            out.pop_back();
        if (!out.empty() && out.back() == '\\')
            out.pop_back();
        return out;
    };
    return prepare(onDisk) == prepare(path);
}
