// FakeDialogs: the Dialogs of the window in tests. Every call is recorded; file dialogs take
// their answers from a queue that the test fills ahead (an empty queue means "cancelled"), the
// questions from another (empty: No).
// The save dialog appends the default suffix to a name without extension, as the real one does.
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "app/dialogs.h"

namespace tarvelin {

struct DialogCall {
    enum class Kind { Info, Error, OpenFile, SaveFile, Ask };
    Kind kind;
    QString title;
    QString text;                     // message boxes
    std::vector<FileFilter> filters;  // file dialogs
    QString default_suffix;           // save dialog
    QString start_folder;             // file dialogs: the folder they start in
};

class FakeDialogs final : public Dialogs {
  public:
    std::vector<DialogCall> calls;
    std::deque<std::optional<QString>> file_answers;
    std::deque<bool> ask_answers;  // an empty queue answers No

    void info(QWidget*, const QString& title, const QString& text) override {
        calls.push_back({DialogCall::Kind::Info, title, text, {}, {}, {}});
    }
    void error(QWidget*, const QString& title, const QString& text) override {
        calls.push_back({DialogCall::Kind::Error, title, text, {}, {}, {}});
    }
    bool ask(QWidget*, const QString& title, const QString& text) override {
        calls.push_back({DialogCall::Kind::Ask, title, text, {}, {}, {}});
        if (ask_answers.empty()) return false;
        const bool answer = ask_answers.front();
        ask_answers.pop_front();
        return answer;
    }
    std::optional<QString> open_file(QWidget*, const QString& title,
                                     const std::vector<FileFilter>& filters) override {
        calls.push_back({DialogCall::Kind::OpenFile, title, {}, filters, {}, start_folder()});
        return next_answer();
    }
    std::optional<QString> save_file(QWidget*, const QString& title, const QString& default_suffix,
                                     const std::vector<FileFilter>& filters) override {
        calls.push_back(
            {DialogCall::Kind::SaveFile, title, {}, filters, default_suffix, start_folder()});
        const std::optional<QString> answer = next_answer();
        if (!answer) return std::nullopt;
        return apply_default_suffix(*answer, default_suffix);
    }

  private:
    std::optional<QString> next_answer() {
        if (file_answers.empty()) return std::nullopt;
        std::optional<QString> answer = file_answers.front();
        file_answers.pop_front();
        return answer;
    }
};

}  // namespace tarvelin
