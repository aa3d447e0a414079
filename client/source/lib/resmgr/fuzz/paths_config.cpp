// Fuzz harness of the paths configuration: the input is read as a paths file (XML) and loaded by
// a file-systems manager, in the normal mode and in safe mode, for the empty realm and for one
// named realm. Relative entries resolve inside the scratch directory; directories are made only
// there, so mutated paths never create anything elsewhere.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "resmgr/binary_block.hpp"
#include "resmgr/file_system_host.hpp"
#include "resmgr/file_systems_manager.hpp"
#include "resmgr/xml_section.hpp"

namespace {
// The default host's services, with directory creation kept inside the scratch directory.
class ScratchHost final : public FileSystemHost {
public:
    explicit ScratchHost(std::string root) : root_(std::move(root)) {}

    IFileSystemPtr nativeFileSystem() override {
        if (!native_)
            native_ = NativeFileSystem::create("", false, false);
        return native_;
    }
    bool ensurePathToFileExists(std::string_view path, bool keepDrivePrefix) override {
        const std::string text(path);
        if (text.compare(0, root_.size(), root_) != 0 || text.find("..") != std::string::npos)
            return false;
        return resmgr::ensurePathToFileExistsThrough(*nativeFileSystem(), path, keepDrivePrefix);
    }
    void checkAccessFromCallingThread(std::string_view, std::string_view, std::string_view) override {}
    std::string currentDirectory() override { return root_; }

private:
    std::string root_;
    IFileSystemPtr native_;
};

ScratchHost* s_host = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    s_host = new ScratchHost(meshfold::fuzz::scratchDirectory().native() + "/");
    setFileSystemHost(s_host);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const BinaryBlockPtr block(new BinaryBlock(data, static_cast<int64_t>(size), "fuzz"));
    const DataSectionPtr config = XMLSection::createFromBinary("root", block);
    if (!config)
        return 0;
    const std::string base = s_host->currentDirectory();
    for (const bool safeMode : {false, true}) {
        for (const std::string_view realm : {std::string_view(), std::string_view("eu")}) {
            SmartPointer<FileSystemsManager> manager = FileSystemsManager::create(s_host->nativeFileSystem());
            if (safeMode)
                manager->disableUnsignedFilesystems();
            manager->loadConfig(config, base, realm);
            if (manager->fileSystemCount() > FileSystemsManager::MAX_FILE_SYSTEMS)
                std::abort();
            SmartPointer<FileSystemsManager::MultiFileSystem> facade = manager->createMultiFileSystem();
            static_cast<void>(facade->getFileType("a/b.txt", nullptr));
            static_cast<void>(facade->readDirectory(""));
            static_cast<void>(manager->resolveDlcPath("a", ""));
        }
    }
    meshfold::fuzz::clearScratchDirectory();
    return 0;
}
