/*
 * Fills the two figure lists of one base-information reply. Each call builds a key from the ids
 * and the reply's own server number and type, appends the figure and takes the matching count anew
 * from the list's size.
 */
#include "status/StatusInfo.h"

#include <limits>

namespace MMORPG {

uint32_t BaseInfoReply::Key(uint32_t id, uint32_t sub) const {
    return StatusInfoKey(id, sub, static_cast<uint32_t>(m_Number), static_cast<uint32_t>(m_Type));
}

void BaseInfoReply::AddNumber(uint32_t id, uint32_t sub, int64_t value) {
    // The count is cast to 16 bits, where a 65536th figure would wrap it to 0.
    if (m_Reply.Dw.size() >= std::numeric_limits<uint16_t>::max()) return;
    tagSrvBaseInfoDw figure;
    figure.Key = Key(id, sub);
    figure.Value = value;
    m_Reply.Dw.push_back(figure);
    m_Reply.DwCount = static_cast<uint16_t>(m_Reply.Dw.size());
}

void BaseInfoReply::AddText(uint32_t id, uint32_t sub, std::string text) {
    if (m_Reply.Str.size() >= std::numeric_limits<uint16_t>::max()) return;
    // Cut before TextLen is taken, so that both agree: 70000 bytes become 65535.
    if (text.size() > std::numeric_limits<uint16_t>::max()) text.resize(std::numeric_limits<uint16_t>::max());
    tagSrvBaseInfoStr figure;
    figure.Key = Key(id, sub);
    figure.TextLen = static_cast<uint16_t>(text.size());
    figure.Text = std::move(text);
    m_Reply.Str.push_back(std::move(figure));
    m_Reply.StrCount = static_cast<uint16_t>(m_Reply.Str.size());
}

}  // namespace MMORPG
