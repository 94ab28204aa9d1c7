// Plays one file through the public interface as a host would, bounded in
// time: open, read the total time, maybe seek, play until the end of the
// stream or the time limit, close. Shared by the fuzz target and by the
// replay of the saved regression inputs.
#pragma once

#include <string>

namespace velqo_fuzz {

// Plays path on a player of the process (made on first use), on whatever
// audio driver the caller chose before the first call. seekHint picks
// whether and where to seek before playing. Returns what PlayerOpen
// answered; aborts the process if a call breaks the interface's promises
// (an undocumented result, or a call that does not return).
int PlayFile(const std::string& path, unsigned seekHint, int waitMs = 2000);

} // namespace velqo_fuzz
