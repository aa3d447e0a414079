// Fuzz harness of the prototype database file "content/assets.bin": the input is the file, read
// through a resource root mounted on the scratch directory, checked, unpacked and adopted; the
// texts and paths of the seed files are then asked for, each path's components checked, and the
// paths' records requested as either type, one of them reloaded. The database is saved and
// loaded again as the next process would: every text, path and record a request gave must come
// back the same. The header checksum is set right for the fuzzed image (a wrong one only ever
// reaches the first check).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_prototype_types.hpp"
#include "fuzz_support.hpp"
#include "platform/path_component.hpp"
#include "resmgr/murmur_hash3.hpp"
#include "resmgr/prototype_requests.hpp"
#include "resmgr/resmgr_prototype_database.hpp"
#include "resmgr/zqresource.hpp"

namespace {
using fuzz_prototypes::kPaths;
using fuzz_prototypes::Record;

constexpr std::size_t kPathCount = std::size(kPaths);
constexpr std::size_t kTextCount = std::size(fuzz_prototypes::kTexts);

// What the requests of one path answer as each type: a record's tag, 0 for none.
struct Answers {
    std::string path;
    std::uint32_t tags[2] = {};
};

template <int N>
std::uint32_t ask(ResourceID id, bool reload) {
    return resmgr::withPrototype<Record<N>>(
        id, reload, [](const Record<N>* record) { return record == nullptr ? 0 : fuzz_prototypes::tagOf(record); });
}

bool startDatabase() {
    return ZQResource::init(std::vector<std::string>{meshfold::fuzz::scratchDirectory().native()}) &&
           ZQResource::borrow()->initPrototypeDatabase(true);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    fuzz_prototypes::registerTypes();
    const std::filesystem::path root = meshfold::fuzz::scratchDirectory();
    std::filesystem::create_directories(root / "content");
    for (std::size_t i = 0; i < fuzz_prototypes::kPresent; ++i) {
        const std::filesystem::path file = root / kPaths[i];
        const std::string tag = std::to_string(i + 1);
        std::filesystem::create_directories(file.parent_path());
        if (!meshfold::fuzz::writeFile(file, reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size())) {
            std::abort();
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file(data, data + size);
    if (size >= resmgr::PrototypeDatabase::HEADER_SIZE) {
        const std::uint32_t sum = resmgr::murmurHash3_x86_32(file.data() + resmgr::PrototypeDatabase::HEADER_SIZE,
                                                             size - resmgr::PrototypeDatabase::HEADER_SIZE, 0);
        std::memcpy(file.data() + 8, &sum, sizeof sum);
    }
    const std::filesystem::path root = meshfold::fuzz::scratchDirectory();
    if (!meshfold::fuzz::writeFile(root / resmgr::PrototypeDatabase::databaseFileName(), file.data(), file.size())) {
        std::abort();
    }

    if (ZQResource::init(std::vector<std::string>{root.native()})) {
        ZQResource& resources = *ZQResource::borrow();
        resources.initPrototypeDatabase(true);
        StringID textIds[kTextCount];
        std::string texts[kTextCount];
        bool textKept[kTextCount] = {};
        for (std::size_t i = 0; i < kTextCount; ++i) {
            const std::optional<StringID> kept = resmgr::makeStringId(fuzz_prototypes::kTexts[i]);
            if (!kept) {
                continue; // the file holds another text under this text's identifier: refused
            }
            std::optional<std::string> text = resmgr::getString(*kept);
            if (!text) {
                std::abort(); // a text just made has its identifier
            }
            textIds[i] = *kept;
            texts[i] = std::move(*text);
            textKept[i] = true;
        }
        Answers answers[kPathCount];
        for (std::size_t i = 0; i < kPathCount; ++i) {
            const ResourceID id = resmgr::getResourceId(kPaths[i], std::strlen(kPaths[i]));
            // A caller joins and opens the path rebuilt from the loaded records: below its first
            // component (empty for an absolute path, or a drive) each one is one path component.
            const std::string rebuilt = resmgr::getResourcePath(id);
            const std::size_t first = rebuilt.find('/');
            for (std::size_t start = first; start != std::string::npos && start < rebuilt.size();) {
                const std::size_t end = std::min(rebuilt.find('/', start + 1), rebuilt.size());
                if (!platform::fs::PathComponent::check(rebuilt.substr(start + 1, end - start - 1)))
                    std::abort(); // the check of the loaded names let a joined name through
                start = end;
            }
            static_cast<void>(resources.existInStaticDatabase(id));
            answers[i].path = rebuilt;
            answers[i].tags[0] = ask<0>(id, i == 1);
            answers[i].tags[1] = ask<1>(id, false);
        }

        // The next process finds every text, path and record given as it was.
        if (!resources.savePrototypeDatabase("")) {
            std::abort(); // a database in use could not be saved
        }
        if (ZQResource::fini() != StepAnswer::DONE) {
            std::abort(); // nothing here holds a use of the root
        }
        if (!startDatabase()) {
            std::abort(); // the saved file does not load
        }
        for (std::size_t i = 0; i < kTextCount; ++i) {
            if (!textKept[i]) {
                continue;
            }
            if (resmgr::getString(textIds[i]) != texts[i]) {
                std::abort(); // the text was lost or came back another
            }
        }
        for (std::size_t i = 0; i < kPathCount; ++i) {
            const Answers& before = answers[i];
            const ResourceID id = resmgr::getResourceId(kPaths[i], std::strlen(kPaths[i]));
            const std::uint32_t after[2] = {ask<0>(id, false), ask<1>(id, false)};
            if (resmgr::getResourcePath(id) != before.path) {
                std::abort(); // the path came back another
            }
            for (int type = 0; type < 2; ++type) {
                if (before.tags[type] != 0 && after[type] != before.tags[type]) {
                    std::abort(); // the id answers another record, or none
                }
            }
        }
    }
    if (ZQResource::fini() != StepAnswer::DONE) {
        std::abort(); // nothing here holds a use of the root
    }
    return 0;
}
