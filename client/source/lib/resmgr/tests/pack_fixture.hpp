// Shared pieces of the pack-file tests: the hashes that the fixture writers need, and a
// temporary directory with index and package files written by those writers.
#pragma once

#include <string>
#include <string_view>

#include "platform/text_conversion.hpp"
#include "resmgr/murmur_hash3.hpp"
#include "resmgr/pack_files/pack_file_system_index.hpp"
#include "testing/pack_writer.hpp"
#include "testing/temp_dir.hpp"

namespace pack_fixture {

inline meshfold::testing::PackIndexHashes hashes() {
    return {[](const void* data, std::size_t size) { return resmgr::murmurHash3_x86_32(data, size, 0); },
            [](std::string_view path) { return pfs::evalResourceID(path).value; }};
}

inline std::u16string wide(std::string_view text) { return platform::toUtf16(text); }

inline ResourceID id(std::string_view path) { return pfs::evalResourceID(path); }

} // namespace pack_fixture
