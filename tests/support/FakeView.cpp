/*
 * Gives the view and the message box fixed answers that a test can compare as exact text. Show
 * only picks the buttons; ShowWith logs the box, runs the hook and then takes an answer.
 */
#include "support/FakeView.h"

#include <cmath>
#include <cstdio>

namespace vantry::test {

int FakeView::FileTypeImage(const std::string& path) {
    // "a.txt" gives ".txt", but "a.jpeg" gives "jpeg" without the dot.
    const std::string ext = path.size() >= 4 ? path.substr(path.size() - 4) : path;
    auto it = fileImages.find(ext);
    return it == fileImages.end() ? 4 : it->second;
}

std::string FakeView::FormatTime(TimeStamp t) const {
    // Only the day's fraction counts: 2.75 gives 64800 seconds, "18:00:00". The last modulo turns
    // a fraction rounded up to 86400 into "00:00:00".
    const long long secs = std::llround((t - std::floor(t)) * 86400.0) % 86400;
    char text[16];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", secs / 3600, (secs / 60) % 60, secs % 60);
    return text;
}

std::string FakeView::FormatDate(TimeStamp t) const {
    return "day " + std::to_string(static_cast<long>(t));
}

BoxAnswer FakeMessageBox::Show(BoxKind kind, const std::string& text) {
    return ShowWith(kind, kind == BoxKind::Question ? BoxButtons::YesNo : BoxButtons::Ok, text);
}

BoxAnswer FakeMessageBox::ShowWith(BoxKind kind, BoxButtons with, const std::string& text) {
    shown.emplace_back(kind, text);
    buttons.push_back(with);
    // Runs before an answer is taken, so the hook can still queue one for this box.
    if (whileShown)
        whileShown();
    if (answers.empty())
        return with == BoxButtons::Ok ? BoxAnswer::Ok : BoxAnswer::Yes;
    BoxAnswer a = answers.front();
    answers.pop_front();
    return a;
}

std::vector<std::string> FakeMessageBox::Texts() const {
    std::vector<std::string> texts;
    for (const auto& [kind, text] : shown)
        texts.push_back(text);
    return texts;
}

}  // namespace vantry::test
