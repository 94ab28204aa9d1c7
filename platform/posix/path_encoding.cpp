/*
 * Copies the bytes as they are; null is tested first because std::string(nullptr) is undefined.
 */
#include "platform/path_encoding.h"

std::string PathForFfmpeg(const char* path)
{
    return path != nullptr ? std::string(path) : std::string();
}
