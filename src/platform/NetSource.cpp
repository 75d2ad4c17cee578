#include "platform/NetSource.h"

#include "platform/NetString.h"

namespace vantry {

std::string INetSource::TextOf(NetString s) const {
    return FromNetString(s);
}

}  // namespace vantry
