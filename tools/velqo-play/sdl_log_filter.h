// sdl_log_filter.h - SDL's disk driver, which --output chooses on purpose,
// announces itself with two "CRITICAL:" lines on stderr at every open. SDL
// prints them through its log, which the library shares with this process,
// so the tool drops them there and passes every other SDL message on as SDL
// would print it.
#pragma once

// Installs the filter; call before the first open.
void hide_disk_driver_banner();
