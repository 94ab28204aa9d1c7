// The public header declares each export of the list of exports
// (api/velqo_player.exports, included as the table the build writes from it)
// with the argument bytes that its 32-bit decoration carries. On 32-bit
// Windows every argument of a __stdcall function takes a multiple of four
// bytes of the stack: four for each pointer and each int.
#include <type_traits>

#include "velqo_player.h"

namespace {

template <typename Argument> constexpr int StackBytesOn32BitWindows()
{
    static_assert(std::is_pointer_v<Argument> || std::is_integral_v<Argument>,
                  "the exports take pointers and integers only");
    return std::is_pointer_v<Argument> ? 4 : static_cast<int>((sizeof(Argument) + 3) / 4 * 4);
}

template <typename Result, typename... Arguments>
constexpr int ArgumentBytesOn32BitWindows(Result(PLAYER_CALL*)(Arguments...))
{
    return (0 + ... + StackBytesOn32BitWindows<Arguments>());
}

} // namespace

#define VELQO_EXPORT(ordinal, name, bytes)                                                                   \
    static_assert(ArgumentBytesOn32BitWindows(&name) == (bytes),                                             \
                  #name " (ordinal " #ordinal ") takes other arguments than the " #bytes                     \
                        " bytes of the list of exports");
#include "velqo_export_table.h"
#undef VELQO_EXPORT
