// script_sink.h: where an extraction hands its script.
#pragma once

#include <functional>
#include <string_view>

namespace quibex {

// Receives the script in large blocks, in order.
using ScriptSink = std::function<void(std::string_view bytes)>;

} // namespace quibex
