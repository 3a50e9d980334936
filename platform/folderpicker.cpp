/*
 * Shows a modal dialog with a QFileSystemModel tree of folders from the root, showing only the
 * name column; OK accepts, Avbryt rejects, and folder() reads the tree's current row afterwards.
 * When `start` is an existing folder it becomes current during construction, and because the model
 * fills in the background, several model signals scroll back to it as rows arrive. showEvent calls
 * centreOver with the parent widget and centres the current row on shows the program triggers.
 */
#include "platform/folderpicker.h"

#include "platform/qtui.h"

#include <QBoxLayout>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeView>

namespace platform {

// CustomizeWindowHint turns off Qt's default window buttons, so only a title, system menu and
// close button remain, with no minimise or maximise.
FolderPicker::FolderPicker(const QString &text, const QString &start, QWidget *parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint)
    , Text(new QLabel(text, this))
    , Tree(new QTreeView(this))
    , Model(new QFileSystemModel(this))
    , OkButton(new QPushButton(QStringLiteral("OK"), this))
    , CancelButton(new QPushButton(QStringLiteral("Avbryt"), this))
{
    setWindowTitle(text);
    setModal(true);
    resize(320, 380);

    // Hidden folders too: the default targets lie below a hidden data folder.
    Model->setFilter(QDir::AllDirs | QDir::Drives | QDir::Hidden | QDir::NoDotAndDotDot);
    // Loading starts at the root, so any folder on the system can be reached in the tree.
    Model->setRootPath(QDir::rootPath());
    Tree->setModel(Model);
    Tree->setHeaderHidden(true);
    // Column 0 holds the names; the model's other columns are hidden.
    for (int column = 1; column < Model->columnCount(); ++column)
        Tree->hideColumn(column);
    Tree->setSortingEnabled(true);
    Tree->sortByColumn(0, Qt::AscendingOrder);
    Tree->setSelectionMode(QAbstractItemView::SingleSelection);

    // Enter presses OK.
    OkButton->setDefault(true);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Text);
    layout->addWidget(Tree);
    layout->addLayout(buttons);

    if (!start.isEmpty() && QFileInfo(start).isDir()) {
        // The path is made absolute and cleaned before it is looked up in the model.
        const QString path = QDir::cleanPath(QFileInfo(start).absoluteFilePath());
        const QModelIndex index = Model->index(path);
        Tree->setCurrentIndex(index);
        // The folders load in the background, and rows move as they come in and are sorted.
        const auto keepInView = [this] { Tree->scrollTo(Tree->currentIndex()); };
        // These connections last as long as the dialog, so each load, insertion or re-sort scrolls
        // the current row into view again.
        connect(Model, &QFileSystemModel::directoryLoaded, this, keepInView);
        connect(Model, &QAbstractItemModel::rowsInserted, this, keepInView);
        connect(Model, &QAbstractItemModel::layoutChanged, this, keepInView);
    }
}

QString FolderPicker::folder() const
{
    const QModelIndex current = Tree->currentIndex();
    // The filter lets only folders and drives into the model, so a valid current row is always one
    // of them.
    return current.isValid() ? Model->filePath(current) : QString();
}

void FolderPicker::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example on restoring the window;
    // only shows the program triggers reposition the dialog.
    if (!event->spontaneous()) {
        centreOver(this, parentWidget());
        if (Tree->currentIndex().isValid())
            Tree->scrollTo(Tree->currentIndex(), QAbstractItemView::PositionAtCenter);
    }
}

} // namespace platform
