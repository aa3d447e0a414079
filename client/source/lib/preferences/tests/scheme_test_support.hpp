// Test support: schemes loaded from inline texts and their items found by path; a scheme that does
// not load or a path that names no item fails the test that asked for it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "preferences/scheme/scheme_item.hpp"
#include "preferences/scheme/storage_tinyxml2_item.hpp"

namespace preferences::test_support {

inline SchemeItemList load(std::string_view text, const SchemeNamespaces& namespaces = {}) {
    auto items = storage::tinyxml2::loadSchemeFromText(namespaces, text);
    EXPECT_TRUE(items.has_value()) << text;
    return items ? *items : SchemeItemList();
}

inline SchemeItemPtr at(const SchemeItemList& items, const std::string& path) {
    SchemeItemPtr item = findItemByPath(items, path);
    EXPECT_NE(item, nullptr) << path;
    return item;
}

} // namespace preferences::test_support
