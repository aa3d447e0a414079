/*
 * Gives tests a scratch directory that is created on construction and removed with its contents on
 * destruction. The file helpers resolve their argument against that directory, but an absolute
 * path is used as it stands and may lie outside it. A separate function lists a tree in a stable
 * order for comparison.
 */
#include "testing/temp_dir.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace meshfold::testing {
namespace stdfs = std::filesystem;

namespace {

stdfs::path resolve(const std::string& root, std::string_view relative) {
    stdfs::path p{std::string(relative)};
    return p.is_absolute() ? p : stdfs::path(root) / p;
}

} // namespace

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    const stdfs::path base = stdfs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        // The random part separates processes and the counter separates objects within one
        // process.
        name << "meshfold-test-" << std::hex << rd() << '-' << counter++;
        const stdfs::path candidate = base / name.str();
        std::error_code ec;
        // Returns false for a name that already exists, so an existing directory is never adopted
        // and the loop tries another name.
        if (stdfs::create_directory(candidate, ec)) {
            path_ = candidate.generic_string();
            return;
        }
    }
    throw std::runtime_error("TempDir: cannot create a temporary directory");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only entries behind; give the owner write access back first.
    for (auto it = stdfs::recursive_directory_iterator(path_, ec); !ec && it != stdfs::recursive_directory_iterator();
         it.increment(ec)) {
        // Changing permissions follows links, so a link is skipped to leave its target alone. A
        // directory gets its access back before the increment descends into it.
        if (!it->is_symlink()) {
            std::error_code ignored;
            stdfs::permissions(it->path(), stdfs::perms::owner_all, stdfs::perm_options::add, ignored);
        }
    }
    stdfs::remove_all(path_, ec);
}

// Plain text joining: unlike the other helpers, an absolute argument still ends up below the
// directory.
std::string TempDir::join(std::string_view relative) const { return path_ + "/" + std::string(relative); }

std::string TempDir::makeDir(std::string_view relative) const {
    const stdfs::path p = resolve(path_, relative);
    stdfs::create_directories(p);
    return p.generic_string();
}

std::string TempDir::writeFile(std::string_view relative, std::string_view bytes) const {
    const stdfs::path p = resolve(path_, relative);
    if (p.has_parent_path())
        stdfs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also lands here, since the stream keeps its error state through the write.
    if (!out)
        throw std::runtime_error("TempDir: cannot write " + p.string());
    return p.generic_string();
}

// A file that cannot be opened and an empty file both give an empty string.
std::string TempDir::readFile(std::string_view relative) const {
    std::ifstream in(resolve(path_, relative), std::ios::binary);
    if (!in)
        return {};
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string TempDir::makeSymlink(std::string_view target, std::string_view relative) const {
    const stdfs::path p = resolve(path_, relative);
    // The target is stored as given, so a relative one is resolved from the link's own directory.
    // Missing parent directories are not created.
    stdfs::create_symlink(stdfs::path(std::string(target)), p);
    return p.generic_string();
}

bool TempDir::exists(std::string_view relative) const {
    std::error_code ec;
    // Looks at the link itself, so a dangling link counts as existing. An error gives false.
    return stdfs::exists(stdfs::symlink_status(resolve(path_, relative), ec));
}

std::vector<std::string> entriesBelow(const std::string& root) {
    std::vector<std::string> entries;
    for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
        entries.push_back(stdfs::relative(entry.path(), root).generic_string() + (entry.is_directory() ? "/" : ""));
    }
    // Directory iteration order is unspecified, so sorting makes results comparable: a file b in
    // directory a gives "a/", "a/b".
    std::sort(entries.begin(), entries.end());
    return entries;
}

} // namespace meshfold::testing
