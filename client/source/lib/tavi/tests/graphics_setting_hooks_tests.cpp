#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/watcher.hpp"
#include "preferences/graphics/factory_texture.hpp"
#include "preferences/graphics/factory_graphics.hpp"
#include "preferences/scheme/storage_tinyxml2_item.hpp"
#include "spy_device.hpp"
#include "tavi/init.hpp"
#include "tavi/render_context.hpp"
#include "tavi/settings/graphics_settings_callback.hpp"
#include "testing/headless_renderer_test.hpp"
#include "testing/log_capture.hpp"
#include "windowing/win32_window.hpp"

namespace {

using meshfold::testing::HeadlessRenderer;
using meshfold::testing::LogCapture;
using Tavi::GPUSubmissionThreadMode;
using Tavi::GraphicsSetting;
using Tavi::GraphicsSettingPtr;

constexpr const char* kFilteringScheme = R"(<s>
  <LOW/>
  <HIGH><filtering><mip>LINEAR</mip><minMag>POINT</minMag><maxAnisotropy>8</maxAnisotropy></filtering></HIGH>
  <EXTREME><filtering><mip>ANISOTROPIC</mip><minMag>ANISOTROPIC</minMag><maxAnisotropy>32</maxAnisotropy></filtering></EXTREME>
</s>)";

// The setting of the label with these options (scheme items from the scheme's top-level items by
// option name) and active index. The registry cannot forget a setting, so a later test in the same
// process gets the one registered first with its options replaced.
GraphicsSettingPtr provideSetting(const std::string& label, const std::vector<std::string>& names, int32_t active,
                                  std::string_view scheme = "<s/>") {
    const auto items = preferences::storage::tinyxml2::loadSchemeFromText({}, scheme);
    EXPECT_TRUE(items.has_value());
    GraphicsSetting::OptionList options;
    for (const std::string& name : names) {
        GraphicsSetting::Option& option = options.emplace_back();
        option.m_label = name;
        option.m_supported = true;
        option.m_item = items ? preferences::findItemByPath(*items, name) : nullptr;
    }
    if (!GraphicsSetting::getFromLabel(label))
        GraphicsSetting::add(GraphicsSettingPtr(new GraphicsSetting(nullptr, label, "", "", 0, false, false)));
    GraphicsSettingPtr setting = GraphicsSetting::getFromLabel(label);
    setting->replaceOptions(options, active);
    return setting;
}

std::string watcher(const char* path) { return Watchers::rootWatcher()->getAsString(nullptr, path); }

// The device resets the spy has seen since its events were last cleared.
size_t resets(SpyDeviceFactory& spy) {
    const std::vector<std::string> events = spy.record.recordedEvents();
    return static_cast<size_t>(std::count_if(events.begin(), events.end(),
                                             [](const std::string& event) { return event.starts_with("reset "); }));
}

HeadlessRenderer::Options rendererOptions(GPUSubmissionThreadMode mode) {
    HeadlessRenderer::Options options;
    options.threadMode = mode;
    return options;
}

// A renderer on the spy device, made after the two settings the render context follows exist:
// "MSAA_MODE" with no, 2, 4 and 8 samples and "TEXTURE_FILTERING" with three filterings, the last
// beyond the device's maximum anisotropy of 16.
class GraphicsSettingHooks : public ::testing::TestWithParam<GPUSubmissionThreadMode> {
protected:
    GraphicsSettingHooks()
        : msaa_(provideSetting("MSAA_MODE", {"OFF", "SAMPLES_2", "SAMPLES_4", "SAMPLES_8"}, 0)),
          filtering_(provideSetting("TEXTURE_FILTERING", {"LOW", "HIGH", "EXTREME"}, 1, kFilteringScheme)),
          renderer_(std::make_unique<HeadlessRenderer>(rendererOptions(GetParam()))) {}

    Tavi::RenderContext& rc() { return renderer_->rc(); }

    SpyDeviceFactory spy_;
    GraphicsSettingPtr msaa_;
    GraphicsSettingPtr filtering_;
    std::unique_ptr<HeadlessRenderer> renderer_;
};

// Device creation gives every "MSAA_MODE" option its multisample type and takes over the active
// one. Each activation of an option sets the type and asks the window controller for exactly one
// device reset (also for the same type again, when forced); selecting the active option again
// unforced calls nothing. A second renderer's device creation does not double the callbacks.
TEST_P(GraphicsSettingHooks, AnMsaaOptionRequestsExactlyOneDeviceReset) {
    ASSERT_TRUE(renderer_->deviceCreated());
    std::vector<int32_t> values;
    for (const GraphicsSetting::Option& option : msaa_->options())
        values.push_back(option.m_value);
    EXPECT_EQ(values, (std::vector<int32_t>{0, 2, 4, 8}));
    EXPECT_EQ(rc().multisamplingType(), 0u);
    EXPECT_FALSE(rc().isMultisampling());

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        spy_.record.clearEvents();
        EXPECT_TRUE(msaa_->selectOption(2, false));
        EXPECT_EQ(rc().multisamplingType(), 4u);
        EXPECT_TRUE(rc().isMultisampling());
        EXPECT_EQ(watcher("Render/Multisampling Type"), "4");
        EXPECT_EQ(resets(spy_), 1u);

        EXPECT_FALSE(msaa_->selectOption(2, false));
        EXPECT_EQ(resets(spy_), 1u);
        EXPECT_TRUE(msaa_->selectOption(2, true));
        EXPECT_EQ(resets(spy_), 2u);

        EXPECT_TRUE(msaa_->selectOption(0, false));
        EXPECT_EQ(rc().multisamplingType(), 0u);
        EXPECT_EQ(resets(spy_), 3u);

        renderer_.reset();
        renderer_ = std::make_unique<HeadlessRenderer>(rendererOptions(GetParam()));
        ASSERT_TRUE(renderer_->deviceCreated());
    }
    EXPECT_EQ(msaa_->callbackCount(), 1u);
}

// A filtering option replaces the record that the three configurable getters answer at once; it
// asks for no reset. Device creation took the active option's record and marked the option beyond
// the device's anisotropy as not supported.
TEST_P(GraphicsSettingHooks, AFilteringOptionChangesTheGettersWithoutAReset) {
    ASSERT_TRUE(renderer_->deviceCreated());
    EXPECT_EQ(rc().configurableMipFilter(), static_cast<uint32_t>(ari::SamplerFilterType::LINEAR));
    EXPECT_EQ(rc().configurableMinMagFilter(), static_cast<uint32_t>(ari::SamplerFilterType::POINT));
    EXPECT_EQ(rc().configurableMaxAnisotropy(), 8u);
    EXPECT_FALSE(filtering_->options()[2].m_supported);

    spy_.record.clearEvents();
    EXPECT_TRUE(filtering_->selectOption(0, false));
    EXPECT_EQ(rc().getTextureFilteringParams().mip, ari::SamplerFilterType::NONE);
    EXPECT_EQ(rc().configurableMaxAnisotropy(), 1u);
    EXPECT_TRUE(filtering_->selectOption(2, true));
    EXPECT_EQ(rc().configurableMipFilter(), static_cast<uint32_t>(ari::SamplerFilterType::ANISOTROPIC));
    EXPECT_EQ(rc().configurableMaxAnisotropy(), 32u);
    EXPECT_EQ(resets(spy_), 0u);

    // An index the options no longer hold is reported by the setting and changes nothing here.
    LogCapture log;
    filtering_->activateOption(7);
    EXPECT_EQ(rc().configurableMaxAnisotropy(), 32u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "ERROR: [Other] The 'TEXTURE_FILTERING' setting has invalid selected index '7'\n"});
}

// A selection by name on a worker thread waits in the deferred list; the main thread's run applies
// it with its one reset. A selection by name on the main thread applies at once.
TEST_P(GraphicsSettingHooks, ADeferredSelectionAppliesOnTheMainThread) {
    ASSERT_TRUE(renderer_->deviceCreated());
    spy_.record.clearEvents();
    bool queued = false;
    std::thread worker([&] { queued = msaa_->selectOption("SAMPLES_8", false); });
    worker.join();
    EXPECT_TRUE(queued);
    EXPECT_EQ(rc().multisamplingType(), 0u);
    EXPECT_EQ(resets(spy_), 0u);

    GraphicsSetting::runDeferredOptions();
    EXPECT_EQ(rc().multisamplingType(), 8u);
    EXPECT_EQ(resets(spy_), 1u);

    EXPECT_TRUE(GraphicsSetting::getFromLabel("MSAA_MODE")->selectOption("SAMPLES_2", false));
    EXPECT_EQ(rc().multisamplingType(), 2u);
    EXPECT_EQ(resets(spy_), 2u);
}

// The background-updater thread counts as a main thread in some threading checks, but it is not the
// thread the render context's hooks belong to: the deferred choices it runs stay queued for the main
// thread proper, and an MSAA option it selects by index is refused by the hook (an ERROR, the type
// stays, no reset). The main thread's run then applies the queued choice with its one reset.
TEST_P(GraphicsSettingHooks, TheBackgroundUpdaterThreadLeavesDeferredChoicesToTheMainThread) {
    ASSERT_TRUE(renderer_->deviceCreated());
    spy_.record.clearEvents();
    bool queued = false;
    std::vector<std::string> lines;
    std::thread updater([&] {
        core::threading::setBackgroundUpdaterThreadId(core::threading::getCurrentThreadId());
        queued = msaa_->selectOption("SAMPLES_4", false);
        GraphicsSetting::runDeferredOptions();
        {
            LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
            msaa_->selectOption(3, false);
            lines = log.lines();
        }
        core::threading::clearBackgroundUpdaterThreadId();
    });
    updater.join();
    EXPECT_TRUE(queued);
    EXPECT_EQ(lines, std::vector<std::string>{"ERROR: Tavi::RenderContext::onMultisamplingTypeChanged: asked off "
                                              "the main thread; the multisample type stays 0\n"});
    EXPECT_EQ(rc().multisamplingType(), 0u);
    EXPECT_EQ(resets(spy_), 0u);

    GraphicsSetting::runDeferredOptions();
    EXPECT_EQ(rc().multisamplingType(), 4u);
    EXPECT_EQ(resets(spy_), 1u);
}

// The filtering record is one value: recording threads read it through a borrow (as the effects'
// shared constants do) while the main thread's choices replace it, and every reading is the
// record of one option.
TEST_P(GraphicsSettingHooks, FilteringRecordsReadConcurrentlyWithChoicesAreWhole) {
    ASSERT_TRUE(renderer_->deviceCreated());
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread recorder([&] {
        while (!stop.load()) {
            if (const Tavi::RenderContextUse context = Tavi::borrowRenderContext()) {
                const preferences::factory::texture::FilteringParams params = context->getTextureFilteringParams();
                const bool low = params.mip == ari::SamplerFilterType::NONE && params.maxAnisotropy == 1;
                const bool high = params.mip == ari::SamplerFilterType::LINEAR && params.maxAnisotropy == 8;
                const bool extreme = params.mip == ari::SamplerFilterType::ANISOTROPIC && params.maxAnisotropy == 32;
                if (!low && !high && !extreme)
                    torn.fetch_add(1);
            }
        }
    });
    for (int round = 0; round < 300; ++round)
        filtering_->selectOption(round % 3, true);
    stop.store(true);
    recorder.join();
    EXPECT_EQ(torn.load(), 0);
}

// A type the device does not support (in the window mode of the moment) is refused with an ERROR and
// the type stays; before a device exists any type is stored.
TEST_P(GraphicsSettingHooks, AnUnsupportedTypeIsRefused) {
    ASSERT_TRUE(renderer_->deviceCreated());
    rc().setMultisamplingType(8);
    EXPECT_EQ(rc().multisamplingType(), 8u);
    spy_.script.multisamplingSupported = false;
    LogCapture log;
    rc().setMultisamplingType(4);
    EXPECT_EQ(rc().multisamplingType(), 8u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "ERROR: [Tavi] RenderContext::multisamplingType: not supported multisample type 4\n"});

    Tavi::RenderContext unstarted(GPUSubmissionThreadMode::DISABLED);
    unstarted.setMultisamplingType(123);
    EXPECT_EQ(unstarted.multisamplingType(), 123u);
    unstarted.setMultisamplingQuality(3);
    EXPECT_EQ(unstarted.multisamplingQuality(), 3u);
}

// An option's type and the reset for it are judged on one reading of the device: a device that
// takes draws and refuses the type is not reset for it (the type stays); a released device keeps
// the type for its creation walk and is not reset; a device that takes it is reset once.
TEST_P(GraphicsSettingHooks, AnMsaaOptionResetsOnlyADeviceThatTookItsType) {
    ASSERT_TRUE(renderer_->deviceCreated());
    struct Case {
        const char* name;
        bool supported;
        bool released;
        bool windowGone;
        int option;
        uint32_t type;
        size_t resets;
    };
    // The last case keeps the type the device was reset for: no reset runs without the window.
    const Case cases[] = {
        {"refused by the device", false, false, false, 2, 0, 0},
        {"released", true, true, false, 3, 8, 0},
        {"taken", true, false, false, 1, 2, 1},
        {"the window gone", true, false, true, 3, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spy_.script.multisamplingSupported = c.supported;
        if (c.released)
            rc().releaseDevice();
        if (c.windowGone)
            dynamic_cast<ZQ::Windowing::Win32Window&>(renderer_->window()).destroyWindow();
        spy_.record.clearEvents();
        EXPECT_TRUE(msaa_->selectOption(c.option, false));
        EXPECT_EQ(rc().multisamplingType(), c.type);
        EXPECT_EQ(resets(spy_), c.resets);
        if (c.released)
            rc().createAllDeviceObjects();
        EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::USABLE);
    }
}

// The settings outlive the renderer: a choice made after shut-down reaches no render context (and
// no destroyed one), and the next renderer hears the choices again.
TEST_P(GraphicsSettingHooks, ChoicesAfterShutDownAreIgnored) {
    ASSERT_TRUE(renderer_->deviceCreated());
    renderer_.reset();
    EXPECT_TRUE(msaa_->selectOption(3, false));
    EXPECT_TRUE(filtering_->selectOption(0, false));
    EXPECT_EQ(watcher("Render/Multisampling Type"), "0");

    renderer_ = std::make_unique<HeadlessRenderer>(rendererOptions(GetParam()));
    ASSERT_TRUE(renderer_->deviceCreated());
    EXPECT_EQ(rc().multisamplingType(), 8u);
    spy_.record.clearEvents();
    EXPECT_TRUE(msaa_->selectOption(1, false));
    EXPECT_EQ(rc().multisamplingType(), 2u);
    EXPECT_EQ(resets(spy_), 1u);
}

// The four read-only watchers under "Render": gamma 1, the aspect ratio 0 until device creation sets
// it, multisampling type and quality; writes are refused.
TEST_P(GraphicsSettingHooks, RenderWatchers) {
    renderer_.reset();
    HeadlessRenderer::Options options = rendererOptions(GetParam());
    options.createDevice = false;
    renderer_ = std::make_unique<HeadlessRenderer>(options);
    ASSERT_TRUE(renderer_->initialized());
    EXPECT_EQ(watcher("Render/User gamma correction"), "1");
    EXPECT_EQ(watcher("Render/Full Screen Aspect Ratio"), "0");
    EXPECT_EQ(watcher("Render/Multisampling Quality"), "0");
    ASSERT_TRUE(renderer_->createDevice());
    EXPECT_GT(rc().fullscreenAspectRatio(), 0.0f);
    EXPECT_NEAR(std::stof(watcher("Render/Full Screen Aspect Ratio")), rc().fullscreenAspectRatio(), 1e-4);
    rc().setMultisamplingQuality(2);
    EXPECT_EQ(watcher("Render/Multisampling Quality"), "2");
    EXPECT_EQ(watcher("Render/Multisampling Type"), "0");
    for (const char* path : {"Render/User gamma correction", "Render/Full Screen Aspect Ratio",
                             "Render/Multisampling Type", "Render/Multisampling Quality"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(Watchers::rootWatcher()->setFromString(nullptr, path, "3"));
    }
    EXPECT_EQ(Watchers::rootWatcher()->getChild("Render/User gamma correction")->comment(),
              "User gamma correction factor.");
    EXPECT_EQ(watcher("Render/Multisampling Quality"), "2");
}

// The render watchers read the context's scalars through a borrow on a tool thread while the main
// thread changes the multisampling (each a reset, which writes the fullscreen ratio) and its quality.
TEST_P(GraphicsSettingHooks, RenderWatchersReadBesideTheMainThreadsWrites) {
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            for (const char* path : {"Render/User gamma correction", "Render/Full Screen Aspect Ratio",
                                     "Render/Multisampling Type", "Render/Multisampling Quality"}) {
                EXPECT_FALSE(watcher(path).empty());
            }
        }
    });
    for (uint32_t round = 0; round < 8; ++round) {
        msaa_->selectOption(round % 2 == 0 ? 1 : 0, false);
        rc().setMultisamplingQuality(round);
        rc().checkDevice();
    }
    stop.store(true);
    reader.join();
    EXPECT_EQ(watcher("Render/Multisampling Quality"), "7");
}

INSTANTIATE_TEST_SUITE_P(BothModes, GraphicsSettingHooks,
                         ::testing::Values(GPUSubmissionThreadMode::ENABLED, GPUSubmissionThreadMode::DISABLED),
                         meshfold::testing::submissionModeName);

// Without "MSAA_MODE" and "TEXTURE_FILTERING" device creation warns twice about the first (the hook
// and the type) and once about the second, multisamples with type 0 and keeps the zero filtering.
TEST(GraphicsSettingHooksWithoutSettings, MissingLabelsWarnAndLeaveTheDefaults) {
    if (GraphicsSetting::getFromLabel("MSAA_MODE") || GraphicsSetting::getFromLabel("TEXTURE_FILTERING"))
        GTEST_SKIP() << "an earlier test in this process registered the settings, which cannot be undone";
    LogCapture log(ZQ::LogLevel::WARNING);
    HeadlessRenderer renderer;
    ASSERT_TRUE(renderer.deviceCreated());
    // (The texture manager warns about its own setting.)
    std::vector<std::string> lines = log.lines();
    std::erase_if(lines, [](const std::string& line) { return line.find("'TEXTURE_QUALITY'") != std::string::npos; });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "WARNING: [Other] The 'MSAA_MODE' label not found in GraphicsSetting\n",
                         "WARNING: [Other] The 'MSAA_MODE' label not found in GraphicsSetting\n",
                         "WARNING: [Other] The 'TEXTURE_FILTERING' label not found in GraphicsSetting\n",
                     }));
    EXPECT_EQ(renderer.rc().multisamplingType(), 0u);
    EXPECT_EQ(renderer.rc().getTextureFilteringParams().maxAnisotropy, 0);
    EXPECT_EQ(renderer.rc().configurableMipFilter(), 0u);
}

// The general hook: a member function of any object hears the option index; a missing label gives
// the WARNING and null.
TEST(GraphicsSettingCallback, BindsAMemberFunction) {
    struct Listener {
        std::vector<int> heard;
        void onChanged(int index) { heard.push_back(index); }
    };
    static Listener listener; // the setting keeps the callback for the rest of the process
    listener.heard.clear();
    provideSetting("callback setting", {"a", "b"}, 0);
    const GraphicsSettingPtr setting =
        Tavi::setCallbackGraphicsSetting("callback setting", &listener, &Listener::onChanged);
    ASSERT_TRUE(setting);
    setting->selectOption(1, false);
    ASSERT_FALSE(listener.heard.empty());
    EXPECT_EQ(listener.heard.front(), 1);

    LogCapture log;
    EXPECT_FALSE(Tavi::setCallbackGraphicsSetting("callback missing", &listener, &Listener::onChanged));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"WARNING: [Other] The 'callback missing' label not found in GraphicsSetting\n"});
}

// The render context marks the settings it gave its callback by holding them: a setting of a
// registry that a caller installs for a while gets the callback once over two device creations, and
// is not freed under the mark when that registry lets it go (a later setting at its address would
// be taken for one already hooked).
TEST(GraphicsSettingHooksOfAnInstalledRegistry, HookedSettingsAreHeldAndHookedOnce) {
    struct Watched final : GraphicsSetting {
        explicit Watched(std::shared_ptr<bool> gone)
            : GraphicsSetting(nullptr, "MSAA_MODE", "", "", 0, false, false), gone_(std::move(gone)) {
            addOption("OFF", "", "", true);
        }
        ~Watched() override { *gone_ = true; }
        std::shared_ptr<bool> gone_;
    };
    struct Installed final : preferences::graphics::GraphicsSettingRegistry {
        preferences::graphics::GraphicsSettingPtr getFromLabel(std::string_view label) const override {
            return label == "MSAA_MODE" ? msaa : nullptr;
        }
        GraphicsSettingPtr msaa;
    };
    const auto gone = std::make_shared<bool>(false);
    {
        Installed installed;
        installed.msaa = GraphicsSettingPtr(new Watched(gone));
        const preferences::graphics::GraphicsSettingRegistry* process =
            preferences::graphics::setGraphicsSettingRegistry(&installed);
        LogCapture log; // the other labels are missing from the installed registry
        for (int creation = 0; creation < 2; ++creation) {
            HeadlessRenderer renderer;
            EXPECT_TRUE(renderer.deviceCreated());
        }
        EXPECT_EQ(installed.msaa->callbackCount(), 1u);
        EXPECT_EQ(preferences::graphics::setGraphicsSettingRegistry(process), &installed);
    }
    EXPECT_FALSE(*gone);
}

} // namespace
