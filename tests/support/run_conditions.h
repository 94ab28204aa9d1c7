// run_conditions.h - what a test run is: whether a sanitizer is compiled
// in (every thread is then slower), and numbers the environment sets.
#pragma once

#include <cstdlib>

namespace velqo_test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// An integer from the environment, or fallback when unset or not a number.
inline long EnvInt(const char* name, long fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end != nullptr && *end == '\0' ? value : fallback;
}

} // namespace velqo_test
