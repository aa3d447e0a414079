// What the graphics preference factories need of the renderer, declared here so that the
// preferences library stays below it: a selectable graphics setting with its option records, the
// process-wide registry that finds settings by label, and the render device's capability queries.
// The renderer implements the three and installs its registry at start-up; tests give fakes.
#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ari/resource_format.hpp"
#include "ari/types.hpp"
#include "cstdrq/borrowed_instance.hpp"
#include "cstdrq/reference_count.hpp"
#include "cstdrq/smartpointer.hpp"
#include "preferences/scheme/scheme_item.hpp"

namespace preferences::graphics {

// One option of a graphics setting, copied field by field.
struct GraphicsOption {
    SchemeItemPtr m_item; // the scheme item that describes the option; may be empty
    std::string m_label;  // the option's name, which the factories look up in their name maps
    std::string m_secondText;
    std::string m_thirdText;
    bool m_supported = false;
    int32_t m_value = -1; // filled by the factories: a quality level, a multisample type
    std::any m_payload;
};

using GraphicsOptionList = std::vector<GraphicsOption>;

// A user-selectable renderer choice: a label, its options in the order they were added, and the
// index of the active one.
class GraphicsSetting : public ReferenceCountBase<StandardDeleter> {
public:
    virtual const std::string& label() const = 0;
    // The options, for reading and changing in place.
    virtual GraphicsOptionList& options() = 0;
    // Index of the active option; it may lie outside the options (the setting reports that).
    virtual int32_t activeOption() const = 0;
    // Replaces the options by a copy of the list and sets the active index, without calling the
    // setting's change callbacks.
    virtual void replaceOptions(const GraphicsOptionList& options, int32_t activeOption) = 0;
};

using GraphicsSettingPtr = SmartPointer<GraphicsSetting>;

// The process-wide settings, found by their exact label.
class GraphicsSettingRegistry {
public:
    virtual ~GraphicsSettingRegistry() = default;
    // The setting registered under the label, or null; logs nothing.
    virtual GraphicsSettingPtr getFromLabel(std::string_view label) const = 0;
};

// The registry installed now, held for as long as the borrow lives (or none: no settings at all).
// A reader on any thread looks settings up through it; the registry is not taken out, and so not
// ended, while a borrow holds it.
using GraphicsSettingRegistryBorrow = BorrowedInstance<const GraphicsSettingRegistry>::Borrow;
GraphicsSettingRegistryBorrow graphicsSettingRegistry();

// Installs the registry the factories look settings up in (null: none) in place of the one
// installed, in one step: a reader finds the one or the other. Returns the one taken out once no
// borrow holds it any more, so that the caller may end it or install it again later. The caller
// keeps `registry` alive until it is taken out. Not to be asked while this thread holds a borrow.
const GraphicsSettingRegistry* setGraphicsSettingRegistry(const GraphicsSettingRegistry* registry);
// Takes `registry` out when it is the one installed (nothing otherwise), waiting for the borrows
// that hold it: the registry's own end asks for this before its members go.
void withdrawGraphicsSettingRegistry(const GraphicsSettingRegistry* registry);

// The render device's answers the factories ask for.
class RenderCapabilities {
public:
    virtual ~RenderCapabilities() = default;
    // The display adapter's format as currently known.
    virtual ari::ResourceFormat adapterFormat() const = 0;
    // Whether a texture of the format can be made with those bind flags (false without a device).
    virtual bool supportsTextureFormat(ari::ResourceFormat format, ari::BindType bindFlags) const = 0;
    // Whether the multisample type is available for the format (false before initialisation).
    virtual bool supportsMultisamplingType(ari::ResourceFormat format, ari::MultisampleType type,
                                           bool exclusiveFullscreen) const = 0;
};

} // namespace preferences::graphics
