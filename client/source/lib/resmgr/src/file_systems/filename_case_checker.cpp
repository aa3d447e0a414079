#include "resmgr/filename_case_checker.hpp"

#include <algorithm>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/zq_util.hpp"
#include "file_system_log.hpp"
#include "platform/debugger.hpp"
#include "xj/file_operations.hpp"

namespace {
void toBackslashes(std::string& text) { std::replace(text.begin(), text.end(), '/', '\\'); }

// The spelling the components of a normalised path have on disk. Each component that does not
// exist exactly as written is matched against its directory's entries without regard to ASCII
// case. A path that cannot be found keeps its own text.
std::string spellingOnDisk(const std::string& normalised) {
    std::string onDisk = normalised;
    if (XJ::FileSystem::getRealPathCase(onDisk))
        return normalised;
    return onDisk;
}
} // namespace

FilenameCaseChecker::FilenameCaseChecker() : bypassed_(platform::isDebuggerPresent()) {}

bool FilenameCaseChecker::check(std::string_view path, bool log) {
    ZQ_GUARD;
    if (bypassed_)
        return true;
    ZQ::CriticalSectionMutex::ScopedLock lock(mutex_);
    bool alreadyCached = false;
    const std::string& onDisk = cachePath(path, &alreadyCached);
    const bool result = compare(onDisk, path);
    if (!alreadyCached && log && !result) {
        const std::string pathText(path);
        resmgr::fs_detail::logFsPrintf(ZQ::LogLevel::WARNING, resmgr::fs_detail::CATEGORY_OTHER,
                                       "Case in filename %s does not match case on disk %s\n", pathText.c_str(),
                                       onDisk.c_str());
    }
    return result;
}

std::string FilenameCaseChecker::filenameOnDisk(std::string_view path) {
    ZQ_GUARD;
    ZQ::CriticalSectionMutex::ScopedLock lock(mutex_);
    return cachePath(path, nullptr);
}

const std::string& FilenameCaseChecker::cachePath(std::string_view path, bool* alreadyCached) {
    const std::string key(path);
    if (const auto found = cache_.find(key); found != cache_.end()) {
        if (alreadyCached)
            *alreadyCached = true;
        return found->second;
    }
    const std::string normalised = ZQUtil::normalisePath(path);
    std::string onDisk = spellingOnDisk(normalised);
    toBackslashes(onDisk);
    const auto res = cache_.emplace(key, std::move(onDisk));
    RQ_ASSERT(res.second);
    if (alreadyCached)
        *alreadyCached = false;
    return res.first->second;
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
