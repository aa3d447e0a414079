/*
 * Lowers the soft RLIMIT_FSIZE while the object lives, so that oversized writes fail with an
 * error, and puts back the old limits and SIGXFSZ handler on destruction.
 */
#include "testing/file_size_limit.hpp"

#include <csignal>

#include <sys/resource.h>

namespace meshfold::testing {

ScopedFileSizeLimit::ScopedFileSizeLimit(std::uint64_t bytes) {
    rlimit old{};
    if (::getrlimit(RLIMIT_FSIZE, &old) != 0)
        return;
    oldSoft_ = old.rlim_cur;
    oldHard_ = old.rlim_max;
    // Without this the first write past the limit would end the process (SIGXFSZ).
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Starting from the old values keeps the hard limit, which an unprivileged process could not
    // raise again.
    rlimit limit = old;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    active_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    if (!active_)
        std::signal(SIGXFSZ, oldHandler_);
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
    if (!active_)
        return;
    rlimit old{};
    old.rlim_cur = static_cast<rlim_t>(oldSoft_);
    old.rlim_max = static_cast<rlim_t>(oldHard_);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler_);
}

} // namespace meshfold::testing
