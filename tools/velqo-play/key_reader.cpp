// key_reader.cpp - see key_reader.h.
#include "key_reader.h"

#include <unistd.h>

namespace {

const char kEscape = '\x1b';

bool is_parameter_byte(char c)
{
    return c >= 0x20 && c <= 0x3f;
}

} // namespace

std::vector<Key> KeyDecoder::feed(const std::string& bytes)
{
    const std::string in = pending_ + bytes;
    pending_.clear();
    std::vector<Key> keys;
    size_t i = 0;
    while (i < in.size()) {
        if (in[i] != kEscape) {
            if (in[i] == ' ')
                keys.push_back(Key::PauseResume);
            if (in[i] == 'q' || in[i] == 'Q')
                keys.push_back(Key::Quit);
            ++i;
            continue;
        }
        if (i + 1 == in.size()) { // Escape at the end: wait for the rest
            pending_ = in.substr(i);
            break;
        }
        if (in[i + 1] != '[' && in[i + 1] != 'O') { // a lone Esc press
            ++i;
            continue;
        }
        // ESC [ or ESC O, optional parameters (e.g. "1;5" for Ctrl), then
        // one final byte that names the key.
        size_t end = i + 2;
        while (end < in.size() && is_parameter_byte(in[end]))
            ++end;
        if (end == in.size()) {
            pending_ = in.substr(i);
            break;
        }
        switch (in[end]) {
        case 'A':
            keys.push_back(Key::VolumeUp);
            break;
        case 'B':
            keys.push_back(Key::VolumeDown);
            break;
        case 'C':
            keys.push_back(Key::SeekForward);
            break;
        case 'D':
            keys.push_back(Key::SeekBack);
            break;
        default:
            break; // some other function key: ignored
        }
        i = end + 1;
    }
    return keys;
}

std::vector<Key> read_keys(int fd, KeyDecoder& decoder)
{
    std::string bytes;
    char buffer[64];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.empty())
        return {};
    return decoder.feed(bytes);
}
