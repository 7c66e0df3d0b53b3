/*
 * Shows message boxes, file and folder choosers and text prompts as modal Qt dialogs that live on
 * the stack until exec() returns. Message texts have their line breaks normalised, are split or
 * kept whole, and then set the width of the box; file requests are turned into Qt's filters and
 * start folder by one shared helper. Values passed by reference for editing change only when the
 * user accepts, except the check box state, which is written back after any answer. TEngineHost
 * forwards the engine's messages to the same boxes.
 */
#include "dialog_host.h"

#include "text.h"

#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace backup {

namespace {

QString CaptionOf(TMsgDlgType type)
{
    switch (type) {
    case TMsgDlgType::mtWarning: return QStringLiteral("Warning");
    case TMsgDlgType::mtError: return QStringLiteral("Error");
    case TMsgDlgType::mtInformation: return QStringLiteral("Information");
    case TMsgDlgType::mtConfirmation: return QStringLiteral("Confirm");
    case TMsgDlgType::mtCustom: break;
    }
    // Reached for mtCustom, which has no caption of its own.
    return QApplication::applicationDisplayName();
}

QMessageBox::Icon IconOf(TMsgDlgType type)
{
    switch (type) {
    case TMsgDlgType::mtWarning: return QMessageBox::Warning;
    case TMsgDlgType::mtError: return QMessageBox::Critical;
    case TMsgDlgType::mtInformation: return QMessageBox::Information;
    case TMsgDlgType::mtConfirmation: return QMessageBox::Question;
    case TMsgDlgType::mtCustom: break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

TModalResult TQtDialogHost::MessageDlg(QWidget* parent, const QString& msg, TMsgDlgType type,
                                       TMsgDlgButtons buttons)
{
    bool unused = false;
    // With an empty check text no check box is made, so the flag is neither shown nor written.
    return MessageDlgWithCheck(parent, msg, type, buttons, {}, unused);
}

namespace {

// Messages separate paragraphs with bare carriage returns; a label breaks
// lines only at line feeds.
QString LabelText(const QString& msg)
{
    QString text = msg;
    // The pair goes first: replacing single carriage returns before it would turn "a\r\nb" into
    // two line feeds and show a blank line.
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

// The first line is the box's main text; the lines under it (the file and
// the reason, what was not done) go into the informative text, so that a long
// list does not make the box wider than the screen.
void SetBoxText(QMessageBox& box, const QString& text)
{
    // "Cannot read\n/a/b\nDenied" gives the main text "Cannot read" and the informative text
    // "/a/b\nDenied". Without a line feed the informative text stays empty, and FitWidth then goes
    // by the title alone.
    const qsizetype split = text.indexOf(QLatin1Char('\n'));
    if (split < 0) {
        box.setText(text);
        return;
    }
    box.setText(text.left(split));
    box.setInformativeText(text.mid(split + 1));
}

// A message box is as wide as its first line: a short one would cut the
// title in the frame, and wrap the lines under it (a path, a list) word by
// word. Wide enough for the title and the frame's buttons, and for the
// longest line under the first as far as most of the screen allows.
void FitWidth(QMessageBox& box)
{
    // Relies on QMessageBox arranging its parts in a grid; with another layout the box keeps its
    // own width. Title and informative text are measured here, so both must be set before the
    // call.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr)
        return;
    const QFontMetrics metrics = box.fontMetrics();
    int width = metrics.horizontalAdvance(box.windowTitle()) + 8 * metrics.height();
    int longest = 0;
    for (const QString& line : box.informativeText().split(QLatin1Char('\n')))
        longest = std::max(longest, metrics.horizontalAdvance(line));
    if (longest > 0) {
        const QScreen* screen = box.screen();
        // Three fifths of the usable width: 1920 pixels leave room for 1152. The fixed 640 serves
        // when the box has no screen.
        const int room = screen != nullptr ? screen->availableGeometry().width() * 3 / 5 : 640;
        // The icon's column and the margins come before the text.
        const int before = box.iconPixmap().deviceIndependentSize().toSize().width() + 3 * metrics.height();
        // The limit holds for the text lines, not for the title: with a room of 1152, a line
        // needing 2080 is cut back to 1152 and wraps, while a wider title would still win.
        width = std::max(width, std::min(longest + before, room));
    }
    // A spacer of no height in a new last row, across all columns, forces the grid to at least
    // this width. The layout takes ownership of it.
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

}  // namespace

// Returns the position of the clicked button in the list, so the caller's order carries meaning:
// the first button is the default and the last one answers Esc. For "Retry", "Skip", "Stop",
// closing the box gives 2. An empty list gives -1, since no button can match.
int TQtDialogHost::Choose(QWidget* parent, const QString& msg, TMsgDlgType type, const QStringList& buttons)
{
    QMessageBox box(IconOf(type), CaptionOf(type), QString(), QMessageBox::NoButton, parent);
    SetBoxText(box, LabelText(msg));
    std::vector<QAbstractButton*> added;
    for (const QString& text : buttons)
        added.push_back(box.addButton(text, QMessageBox::ActionRole));
    if (!added.empty()) {
        box.setDefaultButton(qobject_cast<QPushButton*>(added.front()));
        box.setEscapeButton(added.back());
    }
    FitWidth(box);
    box.exec();
    for (std::size_t i = 0; i < added.size(); ++i)
        if (box.clickedButton() == added[i])
            return static_cast<int>(i);
    return -1;
}

TModalResult TQtDialogHost::MessageDlgWithCheck(QWidget* parent, const QString& msg, TMsgDlgType type,
                                                TMsgDlgButtons buttons, const QString& checkText, bool& checked)
{
    struct TButton {
        TMsgDlgBtn flag;
        QMessageBox::StandardButton button;
        TModalResult result;
    };
    // The order of the rows matters: the first requested one becomes the default button, the last
    // one the answer to Esc. Yes with No makes Esc mean No; adding Cancel makes it mean Cancel.
    static const TButton kButtons[] = {
        {mbYes, QMessageBox::Yes, TModalResult::mrYes},
        {mbNo, QMessageBox::No, TModalResult::mrNo},
        {mbOK, QMessageBox::Ok, TModalResult::mrOk},
        {mbCancel, QMessageBox::Cancel, TModalResult::mrCancel},
    };

    const QString text = LabelText(msg);
    QMessageBox box(IconOf(type), CaptionOf(type), text, QMessageBox::NoButton, parent);
    // A long first line is the fixed text with its detail below: keep them apart.
    if (type == TMsgDlgType::mtError || type == TMsgDlgType::mtCustom)
        SetBoxText(box, text);
    if (!checkText.isEmpty()) {
        auto* check = new QCheckBox(checkText, &box);
        // The caller's value is the initial state of the box.
        check->setChecked(checked);
        box.setCheckBox(check);
    }
    // Closing the box (Esc, the frame) counts as its most negative answer.
    TModalResult escapeResult = TModalResult::mrCancel;
    for (const TButton& b : kButtons) {
        if ((buttons & b.flag) == 0)
            continue;
        QAbstractButton* added = box.addButton(b.button);
        // Null only until the first requested button is added, so later rows do not take the
        // default over.
        if (box.defaultButton() == nullptr)
            box.setDefaultButton(b.button);
        // Overwritten on each match, together with escapeResult, so that both end at the last
        // requested row.
        box.setEscapeButton(added);
        escapeResult = b.result;
    }
    // No known flag was set: the box still gets an OK button, and either way of leaving it gives
    // mrOk.
    if (box.buttons().isEmpty()) {
        box.addButton(QMessageBox::Ok);
        escapeResult = TModalResult::mrOk;
    }
    FitWidth(box);
    box.exec();
    // Written back whatever the answer was, Cancel and Esc included.
    if (box.checkBox() != nullptr)
        checked = box.checkBox()->isChecked();
    QAbstractButton* clicked = box.clickedButton();
    // button() gives null for a button that was not added. Without the test for null, a box closed
    // with no clicked button would match the first absent row, and a plain OK box could answer
    // mrYes.
    for (const TButton& b : kButtons)
        if (clicked != nullptr && clicked == box.button(b.button))
            return b.result;
    return escapeResult;
}

// Translates "description|masks" pairs into Qt's form: "Sets (*.bfs)|*.bfs|All files|*.*" becomes
// "Sets (*.bfs)" and "All files (*)". An empty filter gives an empty list.
QStringList QtNameFilters(const QString& filter)
{
    QStringList result;
    const QStringList parts = filter.split(QLatin1Char('|'));
    // Matches only the last bracketed group, which would otherwise appear twice once the masks are
    // appended: "Sets (old) (*.bfs)" is cut to "Sets (old)".
    static const QRegularExpression trailingMasks(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
    // Steps over pairs; a last description without masks is dropped.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i];
        description.remove(trailingMasks);
        QStringList masks = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        // As a plain wildcard "*.*" needs a dot and would hide a file such as "README".
        for (QString& mask : masks)
            if (mask == QLatin1String("*.*"))
                mask = QStringLiteral("*");
        // Both values go in with one call, so a "%2" inside the description is not taken for a
        // placeholder.
        result << QStringLiteral("%1 (%2)").arg(description, masks.join(QLatin1Char(' ')));
    }
    return result;
}

namespace {

void Prepare(QFileDialog& dialog, const TFileDialogRequest& request)
{
    if (!request.title.isEmpty())
        dialog.setWindowTitle(request.title);
    if (!request.directory.isEmpty())
        dialog.setDirectory(request.directory);
    const QStringList filters = QtNameFilters(request.filter);
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    if (!request.defaultExt.isEmpty())
        dialog.setDefaultSuffix(request.defaultExt);
    if (!request.fileName.isEmpty()) {
        // An absolute proposal overrides the requested directory: with "/a" as directory and
        // "/b/x.bck" as file name, the dialog opens in "/b" with "x.bck" selected. A relative one
        // keeps the directory, but loses any folder part of its own.
        const QFileInfo proposal(request.fileName);
        if (proposal.isAbsolute())
            dialog.setDirectory(proposal.absolutePath());
        dialog.selectFile(proposal.fileName());
    }
}

}  // namespace

QStringList TQtDialogHost::GetOpenFileNames(QWidget* parent, const TFileDialogRequest& request)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // mustExist is tested first: when it is off, multiSelect has no effect and a single name is
    // chosen.
    dialog.setFileMode(!request.mustExist       ? QFileDialog::AnyFile
                       : request.multiSelect    ? QFileDialog::ExistingFiles
                                                : QFileDialog::ExistingFile);
    Prepare(dialog, request);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

QString TQtDialogHost::GetSaveFileName(QWidget* parent, const TFileDialogRequest& request)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Qt's option is the negative of the request's, hence the inversion.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.overwritePrompt);
    Prepare(dialog, request);
    // Cancelling and an empty selection look the same to the caller: an empty string.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

bool TQtDialogHost::InputQuery(QWidget* parent, const QString& caption, const QString& prompt, QString& value)
{
    QInputDialog dialog(parent);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setTextValue(value);
    if (auto* edit = dialog.findChild<QLineEdit*>()) {
        edit->setMaxLength(255);
        // Wide enough for a typical path and mask.
        edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 60);
        // Comes after the text is set, so that typing replaces the whole proposal.
        edit->selectAll();
    }
    if (dialog.exec() != QDialog::Accepted)
        return false;
    value = dialog.textValue();
    return true;
}

namespace {

// The folder dialog: a folder tree and an edit for the folder's name, in
// which the user may also type a folder that does not exist yet. OK on such a
// name asks whether to create it; No keeps the dialog open.
class TFolderDialog : public QDialog {
public:
    TFolderDialog(QWidget* parent, const QString& start) : QDialog(parent)
    {
        setWindowTitle(QStringLiteral("Select Directory"));
        model_ = new QFileSystemModel(this);
        model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
        model_->setRootPath(QDir::rootPath());
        tree_ = new QTreeView(this);
        tree_->setModel(model_);
        // Column 0 holds the folder names; the model's other columns are hidden.
        for (int column = 1; column < model_->columnCount(); ++column)
            tree_->hideColumn(column);
        tree_->setHeaderHidden(true);
        tree_->setRootIndex(model_->index(QDir::rootPath()));
        edit_ = new QLineEdit(this);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(QStringLiteral("Directory &name:"), this));
        layout->addWidget(edit_);
        layout->addWidget(tree_);
        layout->addWidget(buttons);
        // The label must stay the first item of the layout, as it is fetched back by position. As
        // its buddy, the edit gets the focus on the label's "&n" shortcut.
        qobject_cast<QLabel*>(layout->itemAt(0)->widget())->setBuddy(edit_);
        resize(fontMetrics().averageCharWidth() * 60, fontMetrics().height() * 24);

        // Moving through the tree writes the full path into the edit, the only place accept()
        // reads the name from.
        connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this](const QModelIndex& index) { edit_->setText(model_->filePath(index)); });
        connect(buttons, &QDialogButtonBox::accepted, this, &TFolderDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

        const QString folder = QDir::cleanPath(start.isEmpty() ? QDir::currentPath() : start);
        tree_->setCurrentIndex(model_->index(folder));
        // Set after the tree, whose change of current folder may just have written a path here:
        // without a start folder the edit is to begin empty, although the tree stands on the
        // current directory.
        edit_->setText(start.isEmpty() ? QString() : folder);
        edit_->setFocus();
        // The model reads and sorts folders in the background: show the start
        // folder again as its way comes in, up to the sort that follows the
        // reading of its parent, or until the user takes over.
        const auto place = [this, folder](bool last) {
            // Deferred to the event loop, so that the model finishes its own change first. The
            // index is looked up anew each time, because a plain QModelIndex must not be kept
            // across model changes.
            QTimer::singleShot(0, this, [this, folder] {
                const QModelIndex index = model_->index(folder);
                // Opens the way up to the root: for "/home/u/data" these are "/home/u", "/home"
                // and "/".
                for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
                    tree_->expand(parent);
                tree_->setCurrentIndex(index);
                tree_->scrollTo(index, QAbstractItemView::PositionAtCenter);
            });
            // Only the signal connections go; the placing queued just above still runs.
            if (last)
                StopPlacing();
        };
        const QString parentFolder = QFileInfo(folder).absolutePath();
        placing_ = {connect(model_, &QFileSystemModel::directoryLoaded, this,
                            [this, place, parentFolder](const QString& loaded) {
                                // Stays true once the parent has been read ("/home/u" for
                                // "/home/u/data"), whichever folders load later. The next layout
                                // change is then the last one to place the folder; earlier ones,
                                // from folders further up, are not.
                                parentRead_ = parentRead_ || loaded == parentFolder;
                                place(false);
                            }),
                    connect(model_, &QAbstractItemModel::layoutChanged, this, [this, place] { place(parentRead_); })};
        connect(tree_, &QAbstractItemView::pressed, this, &TFolderDialog::StopPlacing);
        // textEdited reports typing only, not setText, so the path written while placing does not
        // end the placing.
        connect(edit_, &QLineEdit::textEdited, this, &TFolderDialog::StopPlacing);
    }

    // Empty until accept() has taken a name.
    QString Folder() const { return folder_; }

    // May be called repeatedly: by the last placing, a press in the tree and each edit. The
    // cleared list makes further calls do nothing.
    void StopPlacing()
    {
        for (const QMetaObject::Connection& c : placing_)
            disconnect(c);
        placing_.clear();
    }

    // Runs on OK. Each early return leaves the dialog open with the typed text in place; only the
    // end stores the folder and closes.
    void accept() override
    {
        QString typed = edit_->text().trimmed();
        if (typed.isEmpty())
            return;
        // A relative name counts from the tree's current folder: "data" under "/home/u" gives
        // "/home/u/data", and ".." gives "/home" after the cleaning below.
        if (QDir::isRelativePath(typed))
            typed = QDir(model_->filePath(tree_->currentIndex())).absoluteFilePath(typed);
        typed = QDir::cleanPath(typed);
        const QFileInfo info(typed);
        if (!info.isDir()) {
            if (info.exists())
                return;  // a file of that name: not a folder
            const auto answer = QMessageBox::question(this, windowTitle(),
                                                      QStringLiteral("The specified directory does not exist. Create it?"),
                                                      QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
            if (answer != QMessageBox::Yes)
                return;  // the dialog stays open
        }
        // Yes only accepts the path; no folder is made in this class, so the result may not exist
        // yet.
        folder_ = typed;
        QDialog::accept();
    }

private:
    QFileSystemModel* model_;
    QTreeView* tree_;
    QLineEdit* edit_;
    QString folder_;
    std::vector<QMetaObject::Connection> placing_;  // while the start folder is being shown
    bool parentRead_ = false;
};

}  // namespace

bool TQtDialogHost::SelectDirectory(QWidget* parent, QString& folder)
{
    // A folder that does not exist is not offered as the start: the dialog then opens on the
    // current directory with an empty edit. On Cancel the caller's value stays as it was.
    TFolderDialog dialog(parent, QFileInfo(folder).isDir() ? folder : QString());
    if (dialog.exec() != QDialog::Accepted)
        return false;
    folder = dialog.Folder();
    return true;
}

void TQtDialogHost::ProcessMessages(TPumpMode mode)
{
    // Outside pmAll, clicks and keys are held back rather than lost: Qt delivers them at a later
    // call that admits them, while repaints and timers go on.
    QCoreApplication::processEvents(mode == TPumpMode::pmAll ? QEventLoop::AllEvents
                                                              : QEventLoop::ExcludeUserInputEvents);
}

bool TQtDialogHost::EditLines(QWidget* parent, const QString& caption, const QString& prompt, QStringList& lines)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(caption);
    auto* edit = new QPlainTextEdit(&dialog);
    edit->setPlainText(lines.join(QLatin1Char('\n')));
    // Without wrapping, one row on the screen is one entry of the list.
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* label = new QLabel(prompt, &dialog);
    label->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    layout->addWidget(edit);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    dialog.resize(dialog.fontMetrics().averageCharWidth() * 60, dialog.fontMetrics().height() * 16);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The list is replaced only after OK. Blank rows are dropped, the others keep their spaces:
    // "a", "", " b" comes back as "a", " b".
    lines.clear();
    for (const QString& line : edit->toPlainText().split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            lines << line;
    return true;
}

TModalResult TEngineHost::MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons)
{
    // The engine knows no widgets: its text is converted here, and parent_ supplies the window the
    // box belongs to.
    return host_.MessageDlg(parent_, ToQString(msg), type, buttons);
}

}  // namespace backup
