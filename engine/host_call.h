// A call of one of the host's callbacks. A host written in C++ may throw
// from a callback; the exception goes no further than this call, and the
// library goes on as if the callback had returned, so no operation is left
// half done and no thread of the library ends through std::terminate.
#pragma once

template <typename Function, typename... Arguments>
void CallHostCallback(Function function, Arguments... arguments) noexcept
{
    try {
        function(arguments...);
    } catch (...) {
        // Nothing to tell: the callback has returned, by throwing.
    }
}
