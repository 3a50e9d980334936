#pragma once

#include <QDialog>

class QFileSystemModel;
class QLabel;
class QPushButton;
class QTreeView;

namespace platform {

// The folder picker: a text above the tree of every folder from the file-system root, and
// "OK" and "Avbryt". Only folders are shown and chosen; nothing can be typed or created.
class FolderPicker : public QDialog
{
    Q_OBJECT
public:
    // `start` is selected and scrolled into view when it is an existing folder.
    FolderPicker(const QString &text, const QString &start, QWidget *parent = nullptr);

    // The selected folder; empty while none is selected.
    QString folder() const;

    QLabel *Text;
    QTreeView *Tree;
    QFileSystemModel *Model;
    QPushButton *OkButton;
    QPushButton *CancelButton;

protected:
    void showEvent(QShowEvent *event) override;
};

} // namespace platform
