#pragma once
// Fakes of the window-side hooks: they record what the logic wrote and answer as told.
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/MainView.h"
#include "platform/Log.h"
#include "platform/MessageBox.h"

namespace vantry::test {

class FakeView final : public IMainView {
  public:
    std::vector<std::string> captions, titles, toolTips;
    std::map<int, std::vector<std::string>> statusPanels;
    std::vector<bool> icons;  // every SetAppIcon: true = busy
    bool minimized = false;
    Page page = Page::Main;
    int popUps = 0;
    int panelChanges = 0;
    std::map<std::string, int> fileImages;  // by the path's last four characters

    void SetCaption(const std::string& t) override { captions.push_back(t); }
    void SetAppTitle(const std::string& t) override { titles.push_back(t); }
    void SetTrayToolTip(const std::string& t) override { toolTips.push_back(t); }
    void SetStatusPanel(int panel, const std::string& t) override { statusPanels[panel].push_back(t); }
    void SetAppIcon(bool busy) override { icons.push_back(busy); }
    bool IsMinimized() const override { return minimized; }
    Page ActivePage() const override { return page; }
    void PopUp() override {
        minimized = false;
        ++popUps;
    }
    int FileTypeImage(const std::string& path) override;
    void InfoPanelChanged() override { ++panelChanges; }
    std::string FormatTime(TimeStamp t) const override;
    std::string FormatDate(TimeStamp t) const override;
};

class FakeMessageBox final : public IMessageBox {
  public:
    std::vector<std::pair<BoxKind, std::string>> shown;
    std::vector<BoxButtons> buttons;   // of every box shown, in step with `shown`
    std::deque<BoxAnswer> answers;     // taken in order; Ok (or Yes for questions) when empty
    std::function<void()> whileShown;  // runs while the box is "up", e.g. a timer tick

    BoxAnswer Show(BoxKind kind, const std::string& text) override;
    // Boxes that ask take the next answer too; Yes when none is left.
    BoxAnswer ShowWith(BoxKind kind, BoxButtons buttons, const std::string& text) override;
    std::vector<std::string> Texts() const;
};

class FakeAppControl final : public IAppControl {
  public:
    bool timerStopped = false;
    bool terminated = false;
    void StopRefreshTimer() override { timerStopped = true; }
    void Terminate() override { terminated = true; }
};

class FakeLog final : public ILog {
  public:
    std::vector<std::string> lines;
    void Line(const std::string& text) override { lines.push_back(text); }
};

}  // namespace vantry::test
