// The help file's reader and the program's help viewer: the help window with
// its links and Back, the pop-up, and what they tell when the file or a topic
// is missing.
#include "help/help_file.h"
#include "help/help_popup.h"
#include "help/help_viewer.h"
#include "help/help_window.h"

#include <QFile>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

using namespace backup;

namespace {

// Two topics and one case for each reading rule: Windows line ends, a paragraph and a list item
// that run over two lines, characters that are special in HTML, and a link to topic 6, which is
// absent on purpose. Tests rely on the exact texts and on the numbers 0, 5 and 6.
const QByteArray kSample =
    "# a comment\r\n"
    "@title Sample Help\r\n"
    "@topic 0 Contents\r\n"
    "Start with [[5|the first topic]] or\r\n"
    "[[6|a missing one]].\r\n"
    "\r\n"
    "- one item\r\n"
    "  running on\r\n"
    "- two <b>\r\n"
    "@topic 5 First & foremost\r\n"
    "Back to [[0|the contents]].\r\n";

// A failed check returns from this helper only, so the calling test goes on without the file. The
// file is closed, and so written out, when f goes out of scope.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

}  // namespace

// The folder and the sample file are made once and shared by all tests, so no test may change the
// sample. Each test that needs a viewer makes its own and thus starts with an empty history.
class THelpViewerTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString sample;

    // Finds the window's parts by object name. A name that does not match gives null, which the
    // callers do not check.
    static QTextBrowser* View(THelpWindow* w) { return w->findChild<QTextBrowser*>(QStringLiteral("HelpTopicView")); }
    static QPushButton* Button(THelpWindow* w, const char* name)
    {
        return w->findChild<QPushButton*>(QLatin1String(name));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        sample = dir.filePath("sample.hlp");
        WriteFile(sample, kSample);
    }

    void readsTopicsParagraphsListsAndLinks()
    {
        THelpFile file;
        QString error;
        QVERIFY2(ParseHelpText(kSample, file, error), qPrintable(error));
        QCOMPARE(file.title, QStringLiteral("Sample Help"));
        QCOMPARE(file.topics.size(), std::size_t(2));
        const THelpTopic* contents = file.Find(0);
        QVERIFY(contents != nullptr);
        // One paragraph and two list items: the blank line ends the paragraph, and each "- "
        // starts an item.
        QCOMPARE(contents->blocks.size(), 3);
        const THelpBlock& first = contents->blocks[0];
        QVERIFY(!first.listItem);
        // "Start with ", the link to 5, " or ", the link to 6 and the closing full stop. The
        // missing topic 6 is no error for the reader; that shows only when the link is followed.
        QCOMPARE(first.spans.size(), 5);
        QCOMPARE(first.spans[1].text, QStringLiteral("the first topic"));
        QCOMPARE(first.spans[1].link, 5);
        QCOMPARE(first.spans[2].text, QStringLiteral(" or "));  // lines joined by a blank
        QVERIFY(contents->blocks[1].listItem && contents->blocks[2].listItem);
        QCOMPARE(contents->blocks[1].spans[0].text, QStringLiteral("one item running on"));
        QCOMPARE(file.Find(5)->title, QStringLiteral("First & foremost"));

        // The second argument decides whether links become anchors or plain text: the help window
        // needs the former, the pop-up the latter.
        const QString html = TopicHtml(*contents, true);
        QVERIFY(html.contains(QLatin1String("<a href=\"topic:5\">the first topic</a>")));
        QVERIFY(html.contains(QLatin1String("two &lt;b&gt;")));  // text, not markup
        QVERIFY(!TopicHtml(*contents, false).contains(QLatin1String("<a ")));
    }

    void tellsWhereAFileIsDamaged_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << QByteArray() << "it holds no topics";
        // Lines are counted from 1, and the line named is the one where the trouble is found, as
        // the rows with a second line show.
        QTest::newRow("text before a topic") << QByteArray("hello\n@topic 1 A\n") << "line 1: text before the first topic";
        QTest::newRow("unknown directive") << QByteArray("@topic 1 A\n@image x\n") << "line 2: \"@image\" is not known";
        QTest::newRow("topic without title") << QByteArray("@topic 1\n") << "line 1: a topic needs a number and a title";
        QTest::newRow("negative number") << QByteArray("@topic -1 A\n") << "line 1: a topic needs a number and a title";
        // The number has ten digits. Here and in some rows below only the start of the message is
        // given, which is all that is compared.
        QTest::newRow("number over nine digits") << QByteArray("@topic 1234567890 A\n") << "line 1: a topic needs";
        QTest::newRow("topic twice") << QByteArray("@topic 1 A\n@topic 1 B\n") << "line 2: topic 1 is there twice";
        QTest::newRow("title after a topic") << QByteArray("@topic 1 A\n@title T\n") << "line 2: \"@title\" belongs once";
        QTest::newRow("link without end") << QByteArray("@topic 1 A\nsee [[2|B\n") << "line 2: a link that does not end";
        QTest::newRow("link without number") << QByteArray("@topic 1 A\nsee [[B]]\n\n") << "line 2: a link that is not";
        // A blank after the bar does not count as text. This row also has no line end, so the last
        // line has to be checked without one.
        QTest::newRow("link without text") << QByteArray("@topic 1 A\nsee [[2| ]]") << "line 2: a link that is not";
    }

    void tellsWhereAFileIsDamaged()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        THelpFile file;
        QString why;
        QVERIFY(!ParseHelpText(text, file, why));
        QVERIFY2(why.startsWith(error), qPrintable(why));
    }

    void refusesAFileTooLargeToBeHelp()
    {
        const QString path = dir.filePath("huge.hlp");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // One byte over the limit, the smallest size to be refused. resize sets the length
            // without writing any contents, and the inner block closes the file before it is read.
            QVERIFY(f.resize(kMaxHelpFileSize + 1));
        }
        THelpFile file;
        QString error;
        QVERIFY(!ReadHelpFile(path, file, error));
        QVERIFY2(error.contains(QLatin1String("too large")), qPrintable(error));
    }

    void theHelpWindowFollowsLinksAndGoesBack()
    {
        THelpViewer viewer;
        viewer.ShowContents(sample);
        // Fetched once and used to the end, so later calls have to reuse this window and not open
        // another.
        THelpWindow* window = viewer.Window();
        QVERIFY(window != nullptr && window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("Sample Help"));
        QCOMPARE(window->CurrentTopic(), 0);
        QVERIFY(!Button(window, "HelpBackButton")->isEnabled());

        // Stands for a click on a link. The address has the form that TopicHtml writes, "topic:"
        // and the number.
        emit View(window)->anchorClicked(QUrl(QStringLiteral("topic:5")));
        QCOMPARE(window->CurrentTopic(), 5);
        QVERIFY(window->Text().startsWith(QLatin1String("First & foremost")));
        emit View(window)->anchorClicked(QUrl(QStringLiteral("topic:6")));  // not in the file
        // -1 means that a message is shown in place of a topic.
        QCOMPARE(window->CurrentTopic(), -1);
        QVERIFY2(window->Text().contains(QStringLiteral("The help file %1 has no topic 6.").arg(sample)),
                 qPrintable(window->Text()));

        // The message about topic 6 was a step of its own: from 0, 5, 6 the first Back leads to 5,
        // the second to 0, and then there is nothing left to go back to.
        Button(window, "HelpBackButton")->click();
        QCOMPARE(window->CurrentTopic(), 5);
        Button(window, "HelpBackButton")->click();
        QCOMPARE(window->CurrentTopic(), 0);
        QVERIFY(!Button(window, "HelpBackButton")->isEnabled());

        // A topic asked for by the dialog, then Contents.
        viewer.ShowTopic(sample, 5);
        QCOMPARE(window->CurrentTopic(), 5);
        Button(window, "HelpContentsButton")->click();
        QCOMPARE(window->CurrentTopic(), 0);
        // Contents adds a step like any link, so Back returns to the topic shown before it.
        Button(window, "HelpBackButton")->click();
        QCOMPARE(window->CurrentTopic(), 5);
    }

    void aMissingOrDamagedFileIsToldNotShown()
    {
        THelpViewer viewer;
        const QString missing = dir.filePath("missing.hlp");
        viewer.ShowContents(missing);
        THelpWindow* window = viewer.Window();
        QVERIFY(window->isVisible());
        // The window opens even without a file, so that the user is told why there is no help.
        QCOMPARE(window->CurrentTopic(), -1);
        QVERIFY2(window->Text().contains(QStringLiteral("The help file %1 cannot be opened").arg(missing)),
                 qPrintable(window->Text()));
        // Without a readable file there are no contents to go to.
        QVERIFY(!Button(window, "HelpContentsButton")->isEnabled());

        const QString damaged = dir.filePath("damaged.hlp");
        WriteFile(damaged, "@topic 1 A\nsee [[2|B\n");
        // Topic 1 is there, but the link on its second line does not end. One error makes the
        // whole file count as damaged, and the pop-up tells the line.
        viewer.ShowPopup(damaged, 1);
        QVERIFY2(viewer.Popup()->Text().contains(QLatin1String("is damaged: line 2")), qPrintable(viewer.Popup()->Text()));
        viewer.Popup()->close();
        viewer.ShowPopup(sample, 77);
        QVERIFY(viewer.Popup()->Text().contains(QStringLiteral("has no topic 77")));
        viewer.Popup()->close();
    }

    void aPopupStandsAtItsPointAndClosesOnAClickOrAKey()
    {
        THelpViewer viewer;
        // The position is set before the pop-up is asked for, the same order in which the dialog
        // makes the two calls.
        viewer.SetPopupPos(QPoint(40, 30));
        viewer.ShowPopup(sample, 5);
        THelpPopup* popup = viewer.Popup();
        QVERIFY(popup->isVisible());
        QCOMPARE(popup->pos(), QPoint(40, 30));
        // The pop-up's text is HTML, hence "&amp;", while the help window's Text() gives the plain
        // "&".
        QVERIFY(popup->Text().contains(QLatin1String("First &amp; foremost")));
        QVERIFY(!popup->Text().contains(QLatin1String("<a ")));  // links are plain text in a pop-up
        QTest::keyClick(popup, Qt::Key_Space);
        QVERIFY(!popup->isVisible());

        // Near the screen's corner it moves in; the point holds for one pop-up only.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // From the corner the pop-up would run off the screen to the right and below. It has to be
        // moved until its whole frame lies inside the area left free by task bars. The pointer
        // from above is used again, so the viewer must keep one pop-up for all calls.
        viewer.SetPopupPos(screen.bottomRight());
        viewer.ShowPopup(sample, 5);
        QVERIFY(screen.contains(popup->frameGeometry()));
        QTest::mouseClick(popup, Qt::LeftButton);
        QVERIFY(!popup->isVisible());
    }
};

QTEST_MAIN(THelpViewerTest)
#include "help_viewer_test.moc"
