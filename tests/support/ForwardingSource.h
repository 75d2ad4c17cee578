/*
 * Hands each call with its arguments unchanged to the wrapped source and returns the result as it
 * comes. It keeps no state but the reference, so a listing's Init call, its reads by index and its
 * Exit call all reach the same source. A subclass overrides the calls it wants to change and can
 * still reach the plain behaviour through this class.
 */
#pragma once
// A source that passes every call to another: the base of test sources that change one or two
// calls (a listing that hangs, a gate) and leave the rest as the source behind them answers.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/NetSource.h"

namespace vantry::test {

class ForwardingSource : public INetSource {
  public:
    // Only a reference is kept, so the wrapped source must outlive this object.
    explicit ForwardingSource(INetSource& inner) : inner_(inner) {}

    bool IsNT() const override { return inner_.IsNT(); }
    std::string LastProblem() const override { return inner_.LastProblem(); }
    // A subclass that hands out NetString values the inner source does not know must override
    // ReadText and TextIs as well, since both are answered there.
    void ReadText(NetString s, std::string& into) const override { inner_.ReadText(s, into); }
    bool TextIs(NetString s, std::string_view text) const override { return inner_.TextIs(s, text); }
    std::int32_t SharesInit(NetString computer) override { return inner_.SharesInit(computer); }
    // The index is passed on untouched. An override that hides or reorders shares therefore has to
    // change each share call that takes i, or name, path, remark and type would come from
    // different rows.
    NetString ShareName(std::int32_t i) override { return inner_.ShareName(i); }
    NetString SharePath(std::int32_t i) override { return inner_.SharePath(i); }
    NetString ShareRemark(std::int32_t i) override { return inner_.ShareRemark(i); }
    std::uint16_t ShareType(std::int32_t i) override { return inner_.ShareType(i); }
    std::int32_t SharesExit() override { return inner_.SharesExit(); }
    std::int32_t ConnectionsInit(NetString c, NetString s) override { return inner_.ConnectionsInit(c, s); }
    NetString ConnectionName(std::int32_t i) override { return inner_.ConnectionName(i); }
    NetString ConnectionUserName(std::int32_t i) override { return inner_.ConnectionUserName(i); }
    std::int32_t ConnectionsExit() override { return inner_.ConnectionsExit(); }
    std::int32_t FilesInit(NetString c, NetString u, NetString p) override {
        return inner_.FilesInit(c, u, p);
    }
    NetString FilePath(std::int32_t i) override { return inner_.FilePath(i); }
    NetString FileUser(std::int32_t i) override { return inner_.FileUser(i); }
    NetString FileShare(std::int32_t i) override { return inner_.FileShare(i); }
    std::int32_t FilesExit() override { return inner_.FilesExit(); }
    std::int32_t SessionsInit(NetString c) override { return inner_.SessionsInit(c); }
    std::int32_t SessionId(std::int32_t i) override { return inner_.SessionId(i); }
    NetString SessionUser(std::int32_t i) override { return inner_.SessionUser(i); }
    NetString SessionUserName(std::int32_t i) override { return inner_.SessionUserName(i); }
    std::int32_t SessionsExit() override { return inner_.SessionsExit(); }
    std::int32_t KickUser(NetString c, NetString cl, NetString u, std::int16_t k) override {
        return inner_.KickUser(c, cl, u, k);
    }

  protected:
    INetSource& inner_;
};

}  // namespace vantry::test
