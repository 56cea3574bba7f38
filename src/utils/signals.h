#pragma once

#include <functional>
#include <string_view>
#include <thread>

namespace telvorn {

// Subscribes SIGINT and SIGTERM before it returns: from then on neither ends
// the process by its default action. A task of its own waits for the first
// one after the call and calls `action` once with the signal's name ("interrupt" or
// "terminated"); any later signal has no effect. Destroying the returned
// thread stops the wait without calling `action`; the subscription stays.
std::jthread HandleSignals(std::function<void(std::string_view signal)> action);

}  // namespace telvorn
