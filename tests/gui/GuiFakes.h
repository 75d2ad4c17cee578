#pragma once
// What the window tests share: a notification area that records, save dialogs that answer at
// once, and private settings and data folders for one test.
#include <stdlib.h>

#include <gtest/gtest.h>
#include <QApplication>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gui/FileChooser.h"
#include "gui/TrayIcon.h"

namespace vantry::test {

// Records every call; the test fires the mouse.
class FakeTrayHost final : public ITrayHost {
  public:
    struct Call {
        std::string what;  // "Add", "Modify", "Delete"
        QString toolTip;
        qint64 iconKey = 0;
    };

    bool available = true;
    std::vector<Call> calls;
    // Also gets the name of every call, and outlives the host (which its owner destroys).
    std::shared_ptr<std::vector<std::string>> journal = std::make_shared<std::vector<std::string>>();

    bool Available() const override { return available; }
    void Add(const QIcon& icon, const QString& toolTip) override {
        Record({"Add", toolTip, icon.cacheKey()});
    }
    void Modify(const QIcon& icon, const QString& toolTip) override {
        Record({"Modify", toolTip, icon.cacheKey()});
    }
    void Delete() override { Record({"Delete", {}, 0}); }

    void Fire(Mouse what) {
        if (OnMouse)
            OnMouse(what);
    }
    void Record(Call call) {
        journal->push_back(call.what);
        calls.push_back(std::move(call));
    }
    int Count(const std::string& what) const {
        int n = 0;
        for (const Call& c : calls)
            n += c.what == what ? 1 : 0;
        return n;
    }
};

// Answers every file dialog with the path given (empty: cancelled) and remembers what it was asked.
class FakeFileChooser final : public IFileChooser {
  public:
    struct Asked {
        std::string folder, name, filter;
    };
    std::string answer;
    std::vector<Asked> asked;
    std::string openAnswer;           // the open dialogs' answer
    std::vector<std::string> opened;  // their filters; "executable" for the executable dialog

    std::string OpenFileName(const std::string& filter) override {
        opened.push_back(filter);
        return openAnswer;
    }
    std::string OpenExecutable() override {
        opened.push_back("executable");
        return openAnswer;
    }

    std::string SaveFileName(const std::string& folder, const std::string& name,
                             const std::string& filter) override {
        asked.push_back({folder, name, filter});
        return answer;
    }
};

// A fresh temp folder, removed with everything in it at the end.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantry-gui-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Points the settings and data folders of the program at a temp folder for one test.
class PrivateFolders {
  public:
    PrivateFolders()
        : config_(Swap("XDG_CONFIG_HOME", root_ / "config")), data_(Swap("XDG_DATA_HOME", root_ / "data")) {}
    ~PrivateFolders() {
        Restore("XDG_CONFIG_HOME", config_);
        Restore("XDG_DATA_HOME", data_);
    }
    PrivateFolders(const PrivateFolders&) = delete;
    PrivateFolders& operator=(const PrivateFolders&) = delete;

    std::string SettingsFile() const { return root_ / "config" + "/vantry/Vantry25.ini"; }
    std::string DataFile(const std::string& name) const { return root_ / "data" + "/vantry/" + name; }

    // Writes the settings file before the window reads it.
    void WriteSettings(const std::string& text) const {
        std::filesystem::create_directories(root_ / "config" + "/vantry");
        std::ofstream(SettingsFile(), std::ios::binary) << text;
    }
    std::string ReadSettings() const { return ReadFile(SettingsFile()); }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

  private:
    static std::optional<std::string> Swap(const char* name, const std::string& value) {
        const char* old = getenv(name);
        std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
        setenv(name, value.c_str(), 1);
        return saved;
    }
    static void Restore(const char* name, const std::optional<std::string>& saved) {
        if (saved) {
            setenv(name, saved->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

    TempFolder root_;
    std::optional<std::string> config_, data_;
};

// Runs `answer` on the modal dialog of type T as soon as the event loop of its exec() runs. A
// dialog of another type (or none) is a failure, and whatever modal window is up is closed, so
// that no test ever waits on a window nobody answers.
template <class T>
void AnswerModal(std::function<void(T&)> answer) {
    QTimer::singleShot(0, [answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<T*>(modal)) {
            answer(*dialog);
            return;
        }
        ADD_FAILURE() << "no modal " << T::staticMetaObject.className() << " is up";
        if (modal)
            modal->close();
    });
}

}  // namespace vantry::test
