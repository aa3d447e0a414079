// Tavi::setCallbackGraphicsSetting: ties a member function that takes an option index to the
// graphics setting of a label, so that the object hears of every option that becomes active.
#pragma once

#include <string>

#include "cstdrq/guard.hpp"
#include "preferences/graphics/factory_graphics.hpp"
#include "tavi/settings/graphics_settings.hpp"

namespace Tavi {

// Finds the setting through the preference factories (a WARNING when the label is not registered)
// and adds a callback that calls `function` on `object` with the option index. The callback holds
// no reference on the object, which must outlive the setting's use of it. Answers the setting, or
// null.
template <typename T>
GraphicsSettingPtr setCallbackGraphicsSetting(const std::string& label, T* object, void (T::*function)(int)) {
    ZQ_GUARD;
    const preferences::graphics::GraphicsSettingPtr found = preferences::factory::graphics::setting::get(label);
    GraphicsSettingPtr setting(dynamic_cast<GraphicsSetting*>(found.get()));
    if (setting)
        setting->addCallback([object, function](int index) { (object->*function)(index); });
    return setting;
}

} // namespace Tavi
