// exit_codes.h - what velqo-play's exit status means; listed in --help too.
#pragma once

enum ExitCode {
    kExitOk = 0,           // every source played (or the user quit with q)
    kExitSourceFailed = 1, // at least one source could not be played
    kExitBadUsage = 2,     // the command line was wrong
    kExitNoDevice = 3,     // no audio device could be opened
};
