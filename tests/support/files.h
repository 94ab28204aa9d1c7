// files.h - reading the files the tests serve, compare and cut up.
#pragma once

#include <string>

namespace velqo_test {

// Every byte of the file, in contents. False when it cannot be opened.
bool ReadWholeFile(const std::string& path, std::string& contents);

} // namespace velqo_test
