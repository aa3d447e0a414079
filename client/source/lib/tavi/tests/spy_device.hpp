// Test support: a scriptable device behind the init job's factory hook. It is the null device,
// and besides it records the labels it was given and the threads it ran on, can report an error
// while processing a list, can be told that a reset needs every unmanaged object re-created, and
// can hold a submission back until the test lets it go. SpyDeviceFactory puts it in place for
// its lifetime; creation can be made to fail.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../src/device/device_factory.hpp"
#include "ari/command_list.hpp"
#include "ari_device_null/interface.hpp"
#include "cstdrq/concurrency/thread.hpp"

struct SpyDeviceScript {
    // Reported through the error callback for every list submitted, with the list's first
    // command.
    std::optional<ari::OpStatus> submitError;
    bool requiresFullRecreation = false;
    // Runs at the start of every submission (for instance to hold it back).
    std::function<void()> beforeSubmit;
};

struct SpyDeviceRecord {
    std::mutex mutex;
    std::vector<std::string> labels;
    std::atomic<int> idleCalls{0};
    std::atomic<uint32_t> destroyedOnThread{0};

    std::vector<std::string> submittedLabels() {
        std::lock_guard lock(mutex);
        return labels;
    }
};

class SpyDevice final : public ari::device::null::Interface {
public:
    SpyDevice(const SpyDeviceScript& script, SpyDeviceRecord& record) : script_(script), record_(record) {}
    ~SpyDevice() override { record_.destroyedOnThread = core::threading::getCurrentThreadId(); }

    void submitList(const char* label, const ari::CommandList& list,
                    ari::device::SubmitErrorCallback errorCallback) override {
        {
            std::lock_guard lock(record_.mutex);
            record_.labels.emplace_back(label);
        }
        if (script_.beforeSubmit) {
            script_.beforeSubmit();
        }
        if (script_.submitError) {
            errorCallback(*script_.submitError, "spy device error", list.empty() ? nullptr : list.front());
        }
        Interface::submitList(label, list, errorCallback);
    }

    bool requiresUnmanagedRecreation() const override { return script_.requiresFullRecreation; }

    void onIdle() override { ++record_.idleCalls; }

private:
    const SpyDeviceScript& script_;
    SpyDeviceRecord& record_;
};

// Makes the spy the device of every init job while it lives; with `failCreation` no device can
// be made.
class SpyDeviceFactory {
public:
    explicit SpyDeviceFactory(bool failCreation = false) {
        Tavi::detail::setDeviceFactoryForTesting([this, failCreation]() -> std::unique_ptr<ari::device::Interface> {
            if (failCreation) {
                return nullptr;
            }
            return std::make_unique<SpyDevice>(script, record);
        });
    }
    ~SpyDeviceFactory() { Tavi::detail::setDeviceFactoryForTesting({}); }
    SpyDeviceFactory(const SpyDeviceFactory&) = delete;
    SpyDeviceFactory& operator=(const SpyDeviceFactory&) = delete;

    SpyDeviceScript script;
    SpyDeviceRecord record;
};
