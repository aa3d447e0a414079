// Auto-configuration values: static objects that name a key path of the engine's configuration
// and hold the value found there, or their default. Each enters a process-wide registry at the end
// of its (final) class's constructor, whole; one configure-all pass fills every registered object
// from a data section, a list of sections, or every copy of one configuration file in the mounted
// file systems, and then dissolves the registry. Objects made after a pass wait for the next one.
//
// The registry has no lock: objects are made during static initialisation, and a pass runs on
// one thread while none is being made or destroyed.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "resmgr/datasection.hpp"

class AutoConfig {
public:
    virtual ~AutoConfig();
    AutoConfig(const AutoConfig&) = delete;
    AutoConfig& operator=(const AutoConfig&) = delete;

    virtual void configure(DataSectionPtr section) = 0;

    // Configures every registered object from the section, in registration order, and
    // dissolves the registry. Nothing without a registry.
    static void configureAll(DataSectionPtr section);
    // Configures every registered object from each section, the last section first, so that
    // the first section that has a value decides it; then dissolves the registry. True without a
    // registry; false for an empty list, which keeps the registry.
    static bool configureAll(const std::vector<DataSectionPtr>& sections);
    // The sections are every mounted file system's copy of the file, in search order. False
    // when no file system has a readable copy (the registry stays).
    static bool configureAll(const std::string& filePath);

    // The number of objects waiting for a pass.
    static size_t registeredCount();

protected:
    AutoConfig() = default;
    // Joins the registry, whose passes call `configure`: from the constructor of a final class,
    // handing `*this`, so the object joins whole. The class is deduced from it: one that may be
    // derived from (whose derived part would not exist yet) does not compile.
    template <class Self>
    void joinConfigured(Self& self) {
        static_assert(std::is_base_of_v<AutoConfig, Self>);
        static_assert(std::is_final_v<Self>, "a configured value joins the registry only if its class is final");
        join(static_cast<AutoConfig&>(self));
    }

private:
    static void join(AutoConfig& whole);

    static inline std::vector<AutoConfig*>* s_pAll = nullptr;
};

template <typename T>
class BasicAutoConfig;

// A text value.
template <>
class BasicAutoConfig<std::string> final : public AutoConfig {
public:
    // `path` is not copied: it must outlive the object.
    BasicAutoConfig(const char* path, std::string defaultValue = std::string())
        : m_path(path), m_value(std::move(defaultValue)) {
        joinConfigured(*this);
    }

    std::string& value() { return m_value; }
    const std::string& value() const { return m_value; }

    // The text of the section's descendant at the key path; unchanged when there is none.
    void configure(DataSectionPtr section) override;

private:
    const char* m_path;
    std::string m_value;
};

// A list of texts: the items of the key path's section, collected over every pass and section.
class AutoConfigStrings final : public AutoConfig {
public:
    // Neither text is copied: both must outlive the object.
    AutoConfigStrings(const char* path, const char* itemTag) : m_path(path), m_itemTag(itemTag) {
        joinConfigured(*this);
    }

    const std::vector<std::string>& value() const { return m_values; }

    // Appends the texts of the items; values collected earlier stay.
    void configure(DataSectionPtr section) override;

private:
    const char* m_path;
    const char* m_itemTag;
    std::vector<std::string> m_values;
};

// The configuration values of the engine: the resource path of the texture that stands in for
// an unreadable one, and the section of the texture detail level rules. Never destroyed: a texture
// loaded on a thread the exit does not join still reads them.
extern BasicAutoConfig<std::string>& s_notFoundBmp;
extern BasicAutoConfig<std::string>& s_textureDetailLevels;
