/*
 * Turns help text into numbered topics, and a topic into HTML. ReadHelpFile loads the bytes within
 * a size limit and ParseHelpText feeds them line by line to a TParser, which gathers a paragraph
 * or list item until something ends it; ParseSpans then cuts its text into plain runs and links.
 * Finish has to follow the last line, or a paragraph still open there would be lost. The first
 * fault stops the parse and is passed back through error.
 */
#include "help_file.h"

#include <QFile>
#include <QStringList>

namespace backup {

namespace {

constexpr int kMaxTopicDigits = 9;  // every such number fits an int

// Accepts ASCII digits and nothing else, so a sign, a space or an empty text fails, and number
// then keeps its old value.
bool ParseNumber(const QString& digits, int& number)
{
    if (digits.isEmpty() || digits.size() > kMaxTopicDigits)
        return false;
    for (QChar c : digits)
        if (c < u'0' || c > u'9')
            return false;
    number = digits.toInt();
    return true;
}

// Splits one paragraph's text into plain runs and [[N|text]] links.
bool ParseSpans(const QString& text, QList<THelpSpan>& spans, QString& error)
{
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype open = text.indexOf(QLatin1String("[["), at);
        if (open < 0) {
            spans.append({text.mid(at), -1});
            break;
        }
        // No empty run is added when a link opens the text or directly follows another link.
        if (open > at)
            spans.append({text.mid(at, open - at), -1});
        const qsizetype close = text.indexOf(QLatin1String("]]"), open + 2);
        if (close < 0) {
            error = QStringLiteral("a link that does not end with \"]]\"");
            return false;
        }
        // For "See [[10100|Close]]." open is 4 and close is 17, inside is "10100|Close", and the
        // scan resumes at 19 with the full stop.
        const QString inside = text.mid(open + 2, close - open - 2);
        const qsizetype bar = inside.indexOf(u'|');
        int target = 0;
        if (bar < 0 || !ParseNumber(inside.left(bar), target) || inside.mid(bar + 1).trimmed().isEmpty()) {
            error = QStringLiteral("a link that is not [[number|text]]");
            return false;
        }
        spans.append({inside.mid(bar + 1), target});
        at = close + 2;
    }
    return true;
}

class TParser {
public:
    explicit TParser(THelpFile& file) : file_(file) {}

    bool Line(int lineNo, const QString& line, QString& error)
    {
        line_ = lineNo;
        // Skipped before Take sees it, so a comment line in the middle of a paragraph does not end
        // the paragraph.
        if (line.startsWith(u'#'))
            return true;
        return Take(line) || Fail(error);
    }

    bool Finish(QString& error)
    {
        if (!EndBlock())
            return Fail(error);
        if (file_.topics.empty()) {
            error = QStringLiteral("it holds no topics");
            return false;
        }
        return true;
    }

private:
    bool Fail(QString& error) const
    {
        // why_ goes in last, so a percent sign in text quoted from the file is not taken for a
        // place marker.
        error = QStringLiteral("line %1: %2").arg(errorLine_).arg(why_);
        return false;
    }

    bool Wrong(const QString& why)
    {
        why_ = why;
        errorLine_ = line_;
        return false;
    }

    bool Take(const QString& line)
    {
        if (line.startsWith(u'@'))
            return Directive(line);
        if (line.trimmed().isEmpty())
            return EndBlock();
        if (topic_ == nullptr)
            return Wrong(QStringLiteral("text before the first topic"));
        // The marker counts at the very start of a line; an indented one is ordinary text and
        // joins the paragraph or item that is open.
        const bool item = line.startsWith(QLatin1String("- "));
        if (item || pending_.isEmpty()) {
            if (!EndBlock())
                return false;
            pendingIsItem_ = item;
            pendingLine_ = line_;
            pending_ = item ? line.mid(2).trimmed() : line.trimmed();
        } else {
            pending_ += u' ' + line.trimmed();
        }
        return true;
    }

    bool Directive(const QString& line)
    {
        // What is pending belongs to the topic before, so it must be stored before topic_ moves
        // on.
        if (!EndBlock())
            return false;
        const qsizetype space = line.indexOf(u' ');
        const QString word = line.left(space < 0 ? line.size() : space);
        const QString rest = space < 0 ? QString() : line.mid(space + 1).trimmed();
        if (word == QLatin1String("@title")) {
            if (topic_ != nullptr || !file_.title.isEmpty() || rest.isEmpty())
                return Wrong(QStringLiteral("\"@title\" belongs once before the first topic, with a text"));
            file_.title = rest;
            return true;
        }
        if (word != QLatin1String("@topic"))
            return Wrong(QStringLiteral("\"%1\" is not known").arg(word));
        const qsizetype gap = rest.indexOf(u' ');
        int number = 0;
        const QString title = gap < 0 ? QString() : rest.mid(gap + 1).trimmed();
        // "10090 Start Backup" has its gap at 5. With no gap, left(-1) yields the whole text, but
        // the title is empty then and the line is refused.
        if (!ParseNumber(rest.left(gap), number) || title.isEmpty())
            return Wrong(QStringLiteral("a topic needs a number and a title"));
        if (file_.topics.count(number) != 0)
            return Wrong(QStringLiteral("topic %1 is there twice").arg(number));
        // Inserting into a std::map does not move its other entries, so topic_ stays valid until
        // the next topic replaces it.
        topic_ = &file_.topics[number];
        topic_->number = number;
        topic_->title = title;
        return true;
    }

    // A paragraph or list item ends at a blank line, a new item or a topic;
    // a fault in it is told at the line where it began.
    bool EndBlock()
    {
        if (pending_.isEmpty())
            return true;
        THelpBlock block;
        block.listItem = pendingIsItem_;
        const bool ok = ParseSpans(pending_, block.spans, why_);
        pending_.clear();
        if (!ok) {
            errorLine_ = pendingLine_;
            return false;
        }
        // topic_ is set here, because Take refuses text before the first topic and so nothing can
        // be pending without one.
        topic_->blocks.append(block);
        return true;
    }

    THelpFile& file_;
    THelpTopic* topic_ = nullptr;
    QString pending_;
    bool pendingIsItem_ = false;
    int pendingLine_ = 0;
    int line_ = 0;
    int errorLine_ = 0;
    QString why_;
};

QString Escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

}  // namespace

// Null when there is no such topic. The pointer leads into topics, so it must not be kept across
// another parse into the same file.
const THelpTopic* THelpFile::Find(int number) const
{
    const auto it = topics.find(number);
    return it == topics.end() ? nullptr : &it->second;
}

bool ParseHelpText(const QByteArray& text, THelpFile& file, QString& error)
{
    // Clears what an earlier parse left. After a failure, file holds whatever was read before the
    // fault.
    file = THelpFile{};
    TParser parser(file);
    const QStringList lines = QString::fromUtf8(text).split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (!parser.Line(static_cast<int>(i + 1), line, error))
            return false;
    }
    return parser.Finish(error);
}

bool ReadHelpFile(const QString& path, THelpFile& file, QString& error)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("The help file %1 cannot be opened: %2.").arg(path, in.errorString());
        return false;
    }
    if (in.size() > kMaxHelpFileSize) {
        error = QStringLiteral("The file %1 is too large to be a help file.").arg(path);
        return false;
    }
    // Reads one byte past the limit, which catches a file that grew after the size check while one
    // of exactly the limit still passes.
    const QByteArray text = in.read(kMaxHelpFileSize + 1);
    if (text.size() > kMaxHelpFileSize) {
        error = QStringLiteral("The file %1 is too large to be a help file.").arg(path);
        return false;
    }
    QString why;
    if (!ParseHelpText(text, file, why)) {
        error = QStringLiteral("The help file %1 is damaged: %2.").arg(path, why);
        return false;
    }
    return true;
}

QString TopicHtml(const THelpTopic& topic, bool withLinks)
{
    QString html = QStringLiteral("<h3>%1</h3>").arg(Escaped(topic.title));
    bool inList = false;
    for (const THelpBlock& block : topic.blocks) {
        // The list opens at its first item and closes at the next paragraph; a list that ends the
        // topic is closed after the loop.
        if (block.listItem != inList) {
            html += block.listItem ? QStringLiteral("<ul>") : QStringLiteral("</ul>");
            inList = block.listItem;
        }
        QString text;
        for (const THelpSpan& span : block.spans) {
            // Zero is a valid target, the contents page; plain runs carry -1.
            if (span.link >= 0 && withLinks)
                text += QStringLiteral("<a href=\"topic:%1\">%2</a>").arg(span.link).arg(Escaped(span.text));
            else
                text += Escaped(span.text);
        }
        html += block.listItem ? QStringLiteral("<li>%1</li>").arg(text) : QStringLiteral("<p>%1</p>").arg(text);
    }
    if (inList)
        html += QStringLiteral("</ul>");
    return html;
}

}  // namespace backup
