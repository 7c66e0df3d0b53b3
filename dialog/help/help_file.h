// The help file: plain UTF-8 text beside the program, topics by number.
//
//   # a comment line
//   @title Backup Help             the help window's caption (optional, first)
//   @topic 10090 Start Backup      a topic: its number and title
//   Paragraphs follow, separated by blank lines; lines of a paragraph
//   are joined. A line beginning with "- " starts a list item, which the
//   next lines continue. [[10100|Close]] links to topic 10100.
//
// Topic 0 is the contents page. Anything else is an error naming its line,
// so a damaged file is told rather than shown half.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <map>

namespace backup {

struct THelpSpan {
    QString text;
    int link = -1;  // the topic it leads to; -1: plain text
};

struct THelpBlock {
    bool listItem = false;
    QList<THelpSpan> spans;
};

struct THelpTopic {
    int number = 0;
    QString title;
    QList<THelpBlock> blocks;
};

struct THelpFile {
    QString title;
    std::map<int, THelpTopic> topics;

    const THelpTopic* Find(int number) const;
};

inline constexpr int kContentsTopic = 0;
// Larger files are not help files; the bound keeps a wrong file from being read whole.
inline constexpr qint64 kMaxHelpFileSize = 4 * 1024 * 1024;

// False with error set (in words for the user) when the text is no help file.
bool ParseHelpText(const QByteArray& text, THelpFile& file, QString& error);
// Reads and parses the file; false with error set when it cannot.
bool ReadHelpFile(const QString& path, THelpFile& file, QString& error);

// The topic as HTML: its title as a heading, then its paragraphs and lists.
// Links become "topic:N" anchors, or plain text without withLinks.
QString TopicHtml(const THelpTopic& topic, bool withLinks);

}  // namespace backup
