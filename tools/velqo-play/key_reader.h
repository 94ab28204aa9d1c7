// key_reader.h - turns the bytes a terminal sends for key presses into the
// player's commands. Arrow keys arrive as escape sequences (ESC [ A, or
// ESC O A when the terminal is in application cursor mode), possibly split
// over two reads, so the decoder keeps an unfinished sequence for later.
#pragma once

#include <string>
#include <vector>

enum class Key { PauseResume, SeekBack, SeekForward, VolumeUp, VolumeDown, Quit };

class KeyDecoder {
  public:
    // Decodes `bytes` together with what was left over from the last call.
    std::vector<Key> feed(const std::string& bytes);

  private:
    std::string pending_;
};

// Reads whatever is waiting on fd (non-blocking terminal) and decodes it.
std::vector<Key> read_keys(int fd, KeyDecoder& decoder);
