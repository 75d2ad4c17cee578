#pragma once
// The options the network tools read live and the two they turn off themselves. The program's
// settings object stands behind it; the options dialog edits the same values.
#include <string>

namespace vantry {

class INetToolSettings {
  public:
    virtual ~INetToolSettings() = default;
    virtual bool Whois() const = 0;  // "Execute Whois on new connection"
    virtual void SetWhois(bool on) = 0;
    virtual bool TraceRoute() const = 0;  // "TraceRoute new connection"
    virtual std::string WhoisServer() const = 0;
    virtual bool NetBusNetScan() const = 0;  // "Check for network NetBus attempts"
    virtual void SetNetBusNetScan(bool on) = 0;
};

}  // namespace vantry
