// A help engine for tests: records each call, in order, and shows nothing.
#pragma once

#include "help/help_engine.h"

#include <QStringList>

#include <vector>

namespace backup {

class TRecordingHelpEngine : public IHelpEngine {
public:
    struct TCall {
        QString what;  // "contents", "topic N", "position", "popup N"
        QString helpFile;
        QPoint point;  // "position" only
    };
    std::vector<TCall> calls;

    void ShowContents(const QString& helpFile) override { calls.push_back({QStringLiteral("contents"), helpFile, {}}); }
    void ShowTopic(const QString& helpFile, int topic) override
    {
        calls.push_back({QStringLiteral("topic %1").arg(topic), helpFile, {}});
    }
    void SetPopupPos(QPoint screenPoint) override { calls.push_back({QStringLiteral("position"), {}, screenPoint}); }
    void ShowPopup(const QString& helpFile, int topic) override
    {
        calls.push_back({QStringLiteral("popup %1").arg(topic), helpFile, {}});
    }

    QStringList Log() const
    {
        QStringList log;
        for (const TCall& c : calls)
            log << c.what;
        return log;
    }
};

}  // namespace backup
