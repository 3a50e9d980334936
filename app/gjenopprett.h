#pragma once

#include "mirror/moments.h"
#include "mirror/restore.h"

#include <QWidget>

#include <atomic>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QThread;
class QTreeWidget;
class QTreeWidgetItem;

// The restore window: a mirror, its moments, the files of the chosen moment and a file's
// versions; the chosen files (all without a choice) go back where they were, or into a folder.
class TGjenopprettForm : public QWidget
{
    Q_OBJECT
public:
    explicit TGjenopprettForm(QWidget *parent = nullptr);
    ~TGjenopprettForm() override;

    // The mirrors the user has: the targets in the settings and in the tool's record that hold a
    // mark, and the mirrors inside them; a target on another computer as it is, to be opened over
    // SSH when chosen.
    static QStringList knownMirrors();

    void OpenMirror(const QString &folder);
    void SpeilChange();
    void AapneSpeilClick();
    void TidspunktChange();
    void VisSlettedeClick();
    void FilChange();
    void FilerExpand(QTreeWidgetItem *item);
    void GjenopprettClick();
    void GjenopprettTilClick();
    void AvbrytClick();

    // The relative paths of the chosen files and folders; empty for the whole moment.
    QStringList chosenPaths() const;
    bool isRestoring() const { return m_worker != nullptr; }
    // Whether a mirror on another computer is being opened.
    bool isOpening() const { return m_opening != nullptr; }

    QComboBox *Speil;
    QPushButton *AapneSpeil;
    QListWidget *Tidspunkt;
    QTreeWidget *Filer;
    QCheckBox *VisSlettede;
    QTreeWidget *Versjoner;
    QPushButton *Gjenopprett;
    QPushButton *GjenopprettTil;
    QProgressBar *Fremdrift;
    QPushButton *Avbryt;
    QLabel *Resultat;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void fillTree();
    void fillFolder(QTreeWidgetItem *parent);
    void startRestore(const QString &into);
    void restoreDone(const synk32::RestoreResult &result);
    // Opens the chosen mirror, one on another computer in a thread of its own, and then shows
    // `moment` and `note` (the problems or why it could not be opened, without one).
    void openChosen(int moment, const QString &note);
    void showMirror(const synk32::MirrorHistory &history, const QString &failed, int moment,
                    const QString &note);
    void giveUpOpening();
    void updateButtons();
    // Whether to trust a server that known_hosts does not know: a closed question is a no.
    bool askAboutServer(const QString &host, const QStringList &fingerprints);

    synk32::MirrorHistory m_history;
    QThread *m_worker = nullptr;
    std::atomic<bool> m_cancelled = false;
    // The opening under way, set to give it up; none when none is.
    std::shared_ptr<std::atomic<bool>> m_opening;
};

// Opens the restore window on top of `parent`, on `mirror` when one is given.
void showRestoreWindow(QWidget *parent = nullptr, const QString &mirror = {});

// From now on SIGTERM (the session ends) and SIGINT close the restore windows as the user would:
// a restore under way is cancelled as "Avbryt" cancels it, what it wrote whole takes its place,
// and the program ends.
void closeOnStopSignals();
