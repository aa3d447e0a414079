// Test support: the base of renderer tests that run in both submission modes, each test with a
// started renderer and its device in the parameter's mode, and the instantiation of such a suite.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "testing/headless_renderer.hpp"

namespace meshfold::testing {

class HeadlessRendererTest : public ::testing::TestWithParam<Tavi::GPUSubmissionThreadMode> {
protected:
    HeadlessRendererTest() : renderer_(options()) {}

    // The options of this test's renderer: the parameter's mode, the rest as the defaults.
    Tavi::GPUSubmissionThreadMode threadMode() const { return GetParam(); }
    bool threadEnabled() const { return GetParam() == Tavi::GPUSubmissionThreadMode::ENABLED; }

    HeadlessRenderer& renderer() { return renderer_; }
    Tavi::RenderContext& rc() { return renderer_.rc(); }

private:
    HeadlessRenderer::Options options() const {
        HeadlessRenderer::Options result;
        result.threadMode = GetParam();
        return result;
    }

    HeadlessRenderer renderer_;
};

// "Thread" or "NoThread": names the parameterised tests after the submission mode.
inline std::string submissionModeName(const ::testing::TestParamInfo<Tavi::GPUSubmissionThreadMode>& info) {
    return info.param == Tavi::GPUSubmissionThreadMode::ENABLED ? "Thread" : "NoThread";
}

} // namespace meshfold::testing

// Instantiates a HeadlessRendererTest suite in both submission modes.
#define MESHFOLD_HEADLESS_RENDERER_SUITE(suite)                                                                        \
    INSTANTIATE_TEST_SUITE_P(                                                                                          \
        BothModes, suite,                                                                                              \
        ::testing::Values(::Tavi::GPUSubmissionThreadMode::ENABLED, ::Tavi::GPUSubmissionThreadMode::DISABLED),        \
        ::meshfold::testing::submissionModeName)
