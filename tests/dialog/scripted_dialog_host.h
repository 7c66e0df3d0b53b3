// A dialog host for tests: answers message boxes, file dialogs and input
// queries from queues, records everything shown, and pumps Qt's events with a
// hook, so a test can act in the middle of an operation.
#pragma once

#include "dialog_host.h"

#include <QCoreApplication>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace backup {

class TScriptedDialogHost : public IDialogHost {
public:
    enum class TKind { Message, OpenFiles, SaveFile, Input, Folder, Choice, Lines };
    struct TShown {
        TKind kind;
        QString text;  // message, input prompt
        TMsgDlgType type = TMsgDlgType::mtCustom;
        TMsgDlgButtons buttons = 0;
        TFileDialogRequest request;  // file dialogs
        QString proposal;            // input query: the text offered
        QString caption;             // input query
        QStringList choices;         // Choose: the buttons; EditLines: the lines offered
    };

    std::deque<TModalResult> answers;            // message boxes; empty: the negative answer
    std::deque<QStringList> openAnswers;         // open dialogs; empty list: cancelled
    std::deque<QString> saveAnswers;             // save dialogs; empty string: cancelled
    std::deque<std::optional<QString>> inputAnswers;  // input queries; nullopt: cancelled
    std::deque<std::optional<QString>> folderAnswers;  // folder dialogs; nullopt: cancelled
    std::deque<int> choiceAnswers;               // Choose; empty: the last button
    std::deque<bool> checkAnswers;               // the check box of MessageDlgWithCheck; empty: as offered
    std::deque<std::optional<QStringList>> linesAnswers;  // EditLines; nullopt: cancelled
    std::vector<TShown> shown;
    std::function<void(const TShown&)> onShow;   // runs as something is shown
    std::function<void()> onPump;                // runs inside ProcessMessages
    int pumps = 0;
    std::vector<TPumpMode> pumpModes;            // of every ProcessMessages call

    TModalResult MessageDlg(QWidget*, const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons) override
    {
        Record({TKind::Message, msg, type, buttons, {}, {}, {}});
        if (answers.empty())
            return backup::NegativeAnswer(buttons);
        const TModalResult answer = answers.front();
        answers.pop_front();
        return answer;
    }

    QStringList GetOpenFileNames(QWidget*, const TFileDialogRequest& request) override
    {
        Record({TKind::OpenFiles, {}, TMsgDlgType::mtCustom, 0, request, {}, {}});
        return Take(openAnswers, QStringList{});
    }

    QString GetSaveFileName(QWidget*, const TFileDialogRequest& request) override
    {
        Record({TKind::SaveFile, {}, TMsgDlgType::mtCustom, 0, request, {}, {}});
        return Take(saveAnswers, QString{});
    }

    bool InputQuery(QWidget*, const QString& caption, const QString& prompt, QString& value) override
    {
        Record({TKind::Input, prompt, TMsgDlgType::mtCustom, 0, {}, value, caption});
        const std::optional<QString> answer = Take(inputAnswers, std::optional<QString>{});
        if (!answer)
            return false;
        value = *answer;
        return true;
    }

    // The start folder is recorded as the text shown.
    bool SelectDirectory(QWidget*, QString& folder) override
    {
        Record({TKind::Folder, folder, TMsgDlgType::mtCustom, 0, {}, {}, {}});
        const std::optional<QString> answer = Take(folderAnswers, std::optional<QString>{});
        if (!answer)
            return false;
        folder = *answer;
        return true;
    }

    int Choose(QWidget*, const QString& msg, TMsgDlgType type, const QStringList& buttons) override
    {
        TShown s{TKind::Choice, msg, type, 0, {}, {}, {}};
        s.choices = buttons;
        Record(s);
        return Take(choiceAnswers, static_cast<int>(buttons.size()) - 1);
    }

    // Shown as a message box; its answer comes from answers.
    TModalResult MessageDlgWithCheck(QWidget* parent, const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons,
                                     const QString& checkText, bool& checked) override
    {
        lastCheckText = checkText;
        checked = Take(checkAnswers, checked);
        return MessageDlg(parent, msg, type, buttons);
    }

    bool EditLines(QWidget*, const QString& caption, const QString& prompt, QStringList& lines) override
    {
        TShown s{TKind::Lines, prompt, TMsgDlgType::mtCustom, 0, {}, {}, caption};
        s.choices = lines;
        Record(s);
        const std::optional<QStringList> answer = Take(linesAnswers, std::optional<QStringList>{});
        if (!answer)
            return false;
        lines = *answer;
        return true;
    }
    QString lastCheckText;

    void ProcessMessages(TPumpMode mode) override
    {
        ++pumps;
        pumpModes.push_back(mode);
        QCoreApplication::processEvents(mode == TPumpMode::pmAll ? QEventLoop::AllEvents
                                                                  : QEventLoop::ExcludeUserInputEvents);
        if (onPump)
            onPump();
    }

    // The texts of the message boxes shown, in order.
    QStringList Messages() const
    {
        QStringList texts;
        for (const TShown& s : shown)
            if (s.kind == TKind::Message)
                texts << s.text;
        return texts;
    }

    int Count(TKind kind) const
    {
        int n = 0;
        for (const TShown& s : shown)
            n += s.kind == kind ? 1 : 0;
        return n;
    }

    const TShown* Last(TKind kind) const
    {
        for (auto it = shown.rbegin(); it != shown.rend(); ++it)
            if (it->kind == kind)
                return &*it;
        return nullptr;
    }

private:
    void Record(const TShown& s)
    {
        shown.push_back(s);
        if (onShow)
            onShow(shown.back());
    }

    template <class T>
    static T Take(std::deque<T>& queue, T otherwise)
    {
        if (queue.empty())
            return otherwise;
        T value = std::move(queue.front());
        queue.pop_front();
        return value;
    }
};

}  // namespace backup
