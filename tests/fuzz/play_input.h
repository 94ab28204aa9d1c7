// Plays one source through the public interface as a host would, bounded in
// time: open, read the total time, maybe seek, play until the end of the
// stream or the time limit, close. Shared by the fuzz targets and by the
// replay of the saved regression inputs.
#pragma once

#include <string>

namespace velqo_fuzz {

// Plays source (a path or a URL) on a player of the process (made on first
// use), on whatever audio driver the caller chose before the first call,
// with openTimeoutSeconds as the open time-out. seekHint picks whether and
// where to seek before playing. Returns what PlayerOpen answered; aborts the
// process if a call breaks the interface's promises (an undocumented
// result, or a call that does not return in time).
int PlaySource(const std::string& source, unsigned seekHint, int waitMs = 2000, int openTimeoutSeconds = 10);

} // namespace velqo_fuzz
