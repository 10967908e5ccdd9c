#pragma once

// The JSON of a command's "ok:" reply read as a record, for the graph tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "json/codec.h"

namespace graph_testing {

template <typename T>
T reply_as(const std::string& reply) {
  EXPECT_TRUE(reply.starts_with("ok:")) << reply;
  auto parsed = json::from_text<T>(reply.substr(std::min<std::size_t>(3, reply.size())));
  EXPECT_TRUE(parsed) << parsed.error();
  return parsed ? *parsed : T{};
}

}  // namespace graph_testing
