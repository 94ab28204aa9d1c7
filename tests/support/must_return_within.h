// must_return_within.h - a bound on calls that must not hang.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace velqo_test {

// Runs work on a thread of its own and waits for it at most limit. When it
// has not returned by then the process cannot go on (a thread is stuck
// inside the library): the message is printed and the process aborts, which
// fails the test instead of letting it hang until the CTest time-out.
void MustReturnWithin(std::chrono::seconds limit, const std::string& what, std::function<void()> work);

} // namespace velqo_test
