#include "resmgr/file_system.hpp"

IFileSystem::~IFileSystem() = default;

bool IFileSystem::reservedQuery() { return false; }

bool IFileSystem::writeFile(std::string_view, SmartPointer<BinaryBlock> block, bool) {
    block = nullptr;
    return false;
}

bool IFileSystem::writeFileFromStreamer(std::string_view, const SmartPointer<IFileStreamer>&) { return false; }

std::FILE* IFileSystem::posixFileOpen(std::string_view, const char*) { return nullptr; }

bool IFileSystem::isReadOnly() const { return false; }

std::vector<std::string> IFileSystem::getBasePaths() const { return {mountPath_}; }

bool IFileSystem::tryResolveCustomizedAbsolutePath(std::string_view, std::string&) { return false; }
