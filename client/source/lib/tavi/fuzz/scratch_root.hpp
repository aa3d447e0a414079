// Shared by the renderer's harnesses that read their input through the resource manager: the
// resource root on the scratch directory, the input opened as a section, and prototype records
// released as the database releases them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "red/data/destroy_arrays.hpp"
#include "resmgr/binary_block.hpp"
#include "resmgr/zqresource.hpp"

namespace tavi_fuzz {

// Starts the resource root on the scratch directory with its prototype database, with the folder
// of `path` made; the id of `path`.
inline ResourceID mountScratchRoot(const std::string& path) {
    const std::filesystem::path root = meshfold::fuzz::scratchDirectory();
    std::filesystem::create_directories((root / path).parent_path());
    if (!ZQResource::init(std::vector<std::string>{root.native()}) ||
        !ZQResource::borrow()->initPrototypeDatabase(true)) {
        std::abort();
    }
    return resmgr::getResourceId(path.c_str(), path.size());
}

// The input opened as the resource manager opens a section: XML when it parses as XML, binary
// otherwise; null when it is neither.
inline DataSectionPtr sectionOf(const std::uint8_t* data, std::size_t size) {
    const BinaryBlockPtr block(new BinaryBlock(data, static_cast<std::int64_t>(size), "fuzz"));
    return DataSection::createAppropriateSection("root", block, false, nullptr);
}

// A loaded or refused record must always be releasable.
template <typename Record>
void release(Record& record) {
    red::ppa::Traceback tb;
    if (!red::data::destroyArrays(tb, record)) {
        std::abort();
    }
}

} // namespace tavi_fuzz
