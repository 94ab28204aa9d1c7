#include "engine/icy_metadata.h"

#include <cstring>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace {

// An option of the HTTP layer under input, or "" when it has none.
std::string HttpOption(AVIOContext& input, const char* name)
{
    uint8_t* value = nullptr;
    if (av_opt_get(&input, name, AV_OPT_SEARCH_CHILDREN, &value) < 0 || value == nullptr) {
        return std::string();
    }
    std::string copy(reinterpret_cast<const char*>(value));
    av_free(value);
    return copy;
}

bool IsUtf8(const std::string& text)
{
    size_t index = 0;
    while (index < text.size()) {
        const auto lead = static_cast<unsigned char>(text[index]);
        const size_t length = lead < 0x80           ? 1
                              : (lead >> 5) == 0x6  ? 2
                              : (lead >> 4) == 0xE  ? 3
                              : (lead >> 3) == 0x1E ? 4
                                                    : 0;
        if (length == 0 || index + length > text.size()) {
            return false;
        }
        for (size_t next = 1; next < length; ++next) {
            if ((static_cast<unsigned char>(text[index + next]) & 0xC0) != 0x80) {
                return false;
            }
        }
        index += length;
    }
    return true;
}

// Many stations send their titles in Latin-1 rather than UTF-8: text that is
// not valid UTF-8 is read as Latin-1.
std::string AsUtf8(const std::string& text)
{
    if (IsUtf8(text)) {
        return text;
    }
    std::string converted;
    for (const char byte : text) {
        const auto code = static_cast<unsigned char>(byte);
        if (code < 0x80) {
            converted += byte;
        } else {
            converted += static_cast<char>(0xC0 | (code >> 6));
            converted += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return converted;
}

// The value of StreamTitle='...'; in a metadata block. A title may hold an
// apostrophe itself, so it ends at the "';" that closes it, or at the end of
// the block. False when the block has no title.
bool TitleIn(const std::string& packet, std::string& title)
{
    static const char kStart[] = "StreamTitle='";
    const size_t start = packet.find(kStart);
    if (start == std::string::npos) {
        return false;
    }
    const size_t from = start + std::strlen(kStart);
    const size_t end = packet.find("';", from);
    title = packet.substr(from, end == std::string::npos ? std::string::npos : end - from);
    if (end == std::string::npos && !title.empty() && title.back() == '\'') {
        title.pop_back();
    }
    return true;
}

// The value of "icy-name: ..." among the headers the HTTP layer kept, one
// "name: value" a line.
std::string StationName(const std::string& headers)
{
    static const char kName[] = "icy-name: ";
    const size_t start = headers.find(kName);
    if (start == std::string::npos) {
        return std::string();
    }
    const size_t from = start + std::strlen(kName);
    const size_t end = headers.find_first_of("\r\n", from);
    return headers.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

} // namespace

void IcyMetadataWatch::Forget()
{
    m_nameLooked = false;
    m_lastPacket.clear();
    m_titleSeen = false;
    m_lastTitle.clear();
}

void IcyMetadataWatch::Look(AVIOContext& input, std::vector<MetadataChange>& changes)
{
    if (!m_nameLooked) {
        m_nameLooked = true;
        const std::string name = StationName(HttpOption(input, "icy_metadata_headers"));
        if (!name.empty()) {
            changes.emplace_back("icy-name", AsUtf8(name));
        }
    }
    std::string packet = HttpOption(input, "icy_metadata_packet");
    if (packet.empty() || packet == m_lastPacket) {
        return;
    }
    m_lastPacket = std::move(packet);
    std::string title;
    if (TitleIn(m_lastPacket, title) && (!m_titleSeen || title != m_lastTitle)) {
        m_titleSeen = true;
        m_lastTitle = title;
        changes.emplace_back("StreamTitle", AsUtf8(title));
    }
}
