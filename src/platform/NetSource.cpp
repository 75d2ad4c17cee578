/*
 * The default text readers: TextOf goes through the virtual ReadText, so an override of ReadText
 * needs a matching TextIs.
 */
#include "platform/NetSource.h"

#include "platform/NetString.h"

namespace vantry {

std::string INetSource::TextOf(NetString s) const {
    std::string text;
    ReadText(s, text);
    return text;
}

void INetSource::ReadText(NetString s, std::string& into) const {
    AssignFromNetString(into, s);
}

bool INetSource::TextIs(NetString s, std::string_view text) const {
    return NetStringIs(s, text);
}

}  // namespace vantry
