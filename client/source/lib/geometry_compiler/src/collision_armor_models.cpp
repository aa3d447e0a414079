// Collision and armor models of a model's companion files (.collision, .armor, .armorvisual).
#include "compiler_log.hpp"
#include "cstdrq/guard.hpp"
#include "geometry_compiler/geometry_compiler.hpp"
#include "resmgr/bin_section.hpp"
#include "section_names.hpp"

bool GeometryCompiler::loadCollisionArmorModels(const std::string& path, const std::string& modelName) {
    ZQ_GUARD;
    BinFile binFile;
    if (!readFile(path, binFile)) {
        return false;
    }

    SmartPointer<DataSection> modelSection;
    for (const SmartPointer<DataSection>& child : binFile.children) {
        if (child->sectionName() == modelName) {
            modelSection = child;
            break;
        }
    }
    if (!modelSection) {
        return true; // the file has nothing for this model
    }

    // The model section is itself a container of the model's parts. Each part gets its own copy
    // of its bytes, so that the companion file is released once it has been read.
    std::vector<SmartPointer<DataSection>> parts;
    const bool wellFormed = BinSection::visitEntries(modelSection->asBinary(), [&](std::string_view name,
                                                                                   std::span<char> bytes) {
        SmartPointer<BinaryBlock> copy(new BinaryBlock(bytes.data(), int64_t(bytes.size()), ""));
        parts.push_back(DataSection::createAppropriateSection(std::string(name), copy, true, BinSection::creator()));
    });
    if (!wellFormed || parts.empty()) {
        return true;
    }

    for (const SmartPointer<DataSection>& part : parts) {
        const std::string name = part->sectionName();
        const std::optional<std::string_view> role = geometry_compiler::roleAfterLastDot(name);
        if (role == "cmodl") {
            GC_LOG(ZQ::LogLevel::TRACE, "GeometryCompiler::loaded %s model: %s\n",
                   name == "hit_locations.cmodl" ? "armor" : "collision", name.c_str());
            m_collisionModels.push_back(part);
        } else if (role == "armor") {
            GC_LOG(ZQ::LogLevel::TRACE, "GeometryCompiler::loaded visual armor model: %s\n", name.c_str());
            m_armorData.push_back(part);
        }
    }
    return true;
}
