#pragma once
// The disconnection engine: the mode, the rules run once a tick, the manual command, and the
// one way a session is closed.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vantry {

class ConnectionModel;
class TKickList;
class TIPFilterList;
class TProgramTrigger;
class IMainView;
class IMessageBox;
class IClock;
class ILog;
class ISecurityLog;
class TreeNode;
struct ServerNodeT;

enum class DisconnectMode { KickNobody = 0, KickList = 1, KickAll = 2 };

// "WhoToKick": a missing key is KickAll, a value outside 0..2 is KickNobody.
DisconnectMode ModeFromSetting(bool present, int value);
const char* ModeStatusText(DisconnectMode mode);

// The rule options, read live each tick.
struct KickSettings {
    int Idle = 10;       // minutes; 0 = no idle check
    int MaxNumber = 10;  // 0 = no check
    bool IPFilter = false;
    bool Quake = false;  // disconnect all while listed programs run
};

// One disconnection that happened, with the rule that asked for it.
struct KickReport {
    std::string Computer;  // empty: this computer
    std::string Client, Account, IP;
    std::vector<std::string> Shares;  // the shares the client had open
    std::string Rule;                 // the rule in words, with its limit
    std::string RuleName;             // as the journal names it (kRuleMode ...)
};

// The main log's line for it.
std::string KickLogLine(const KickReport& report);

struct KickEnv {
    ConnectionModel& Model;
    IMainView& View;
    IMessageBox& Box;
    IClock& Clock;
    ILog& Log;
};

class TKickEngine {
  public:
    TKickEngine(KickEnv env, const KickSettings& settings, TKickList* kickList = nullptr);

    DisconnectMode Mode() const { return mode_; }
    // Sets the mode and brings every view of it into line: status panel 0 here, the dialog's
    // radio buttons and the tray items through their listeners.
    void SetDisconnectMode(DisconnectMode mode);
    void AddModeListener(std::function<void(DisconnectMode)> listener);

    // Once a tick, after every computer was polled.
    void ApplyDisconnectRules();
    void KickAllUsers();
    void KickListIdle();
    void KickLastUser();
    // The user selected in the main window.
    void KickButtonClick();

    // 0 when closed; otherwise the source's error number. -1 throws DiagnosticFailure.
    std::int32_t KickUserNT95(const std::string& computer, const std::string& client, std::int32_t key);

    // The IP filter the per-user rules consult while it is switched on (none: nobody matches).
    const TIPFilterList* IPFilter = nullptr;
    // The program trigger, run first in every tick while it is switched on; set only where the
    // running programs can be listed.
    TProgramTrigger* ProgramTrigger = nullptr;
    // Every disconnection and failed disconnection, for the journal; null: none.
    ISecurityLog* Security = nullptr;
    // Told once per client of every disconnection that happened, after its log line.
    std::function<void(const KickReport&)> Disconnected;

    // The rule that fires for a client, as the logs name it.
    static constexpr const char* kRuleMode = "mode";
    static constexpr const char* kRuleList = "list";
    static constexpr const char* kRuleIdle = "idle limit";
    static constexpr const char* kRuleMaximum = "maximum";
    static constexpr const char* kRuleProgram = "program";
    static constexpr const char* kRuleIPFilter = "IP filter";
    static constexpr const char* kRuleByHand = "by hand";

  private:
    // The node a client's disconnection marks (null: the client stays), and the rule that fired.
    struct Choice {
        TreeNode* Node = nullptr;
        const char* Rule = "";
        std::string Words{};  // the rule as the main log says it
    };
    using Decide = std::function<Choice(const std::string& client)>;
    void Sweep(ServerNodeT& computer, const Decide& decide);
    // One disconnection's outcome (result 0: done) to the logs.
    void Report(const ServerNodeT& computer, const std::string& client, const TreeNode& mark,
                const char* rule, std::int32_t result);
    // A disconnection that happened, once per client: the main log's line and the listener.
    void Tell(const ServerNodeT& computer, const std::string& client, const TreeNode& mark, const char* rule,
              const std::string& words);
    // Disconnect All: by the mode, or by the program trigger that forced it.
    const char* AllRule() const;

    KickEnv env_;
    const KickSettings& settings_;
    TKickList* kickList_;
    DisconnectMode mode_ = DisconnectMode::KickAll;
    std::vector<std::function<void(DisconnectMode)>> listeners_;
};

}  // namespace vantry
