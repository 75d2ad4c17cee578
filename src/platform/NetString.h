#pragma once
// Texts handed to and taken from the network-management source. Both are UTF-8 here; the empty
// text is the null net string, which as a computer name means the local computer.
#include <string>
#include <string_view>

#include "platform/NetSource.h"

namespace vantry {

// Null for an empty text, else the text's own characters (valid while the text lives).
NetString ToNetString(const std::string& text);
// The empty text for null or for bytes that are not valid UTF-8.
std::string FromNetString(NetString s);
// The same into `into`, whose buffer is reused.
void AssignFromNetString(std::string& into, NetString s);
// Whether FromNetString(s) is `text`, without copying anything.
bool NetStringIs(NetString s, std::string_view text);

}  // namespace vantry
