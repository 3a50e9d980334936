/*
 * Runs the restore window: the user picks a mirror, a moment in its history and files or folders,
 * and those are copied back to where they came from or into a chosen folder. A local mirror is
 * read on the window's thread. A mirror on another computer is read on a QThread whose result is
 * posted back and dropped if m_opening no longer holds that opening's cancel flag. A restore runs
 * on m_worker, reporting progress through a mutex-guarded pair that a timer reads. m_history holds
 * the opened mirror, fillFolder reads it folder by folder as the tree expands, and updateButtons
 * locks the choosers while either thread runs.
 */
#include "app/gjenopprett.h"

#include "mirror/remotelister.h"
#include "mirror/remotetarget.h"
#include "mirror/targetmark.h"
#include "platform/norwegian.h"
#include "platform/stopsignals.h"
#include "platform/ui.h"
#include "shared/kv_reg/settingkeys.h"
#include "shared/kv_reg/settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCollator>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QSplitter>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <utility>
#include <vector>

namespace {

constexpr int PathRole = Qt::UserRole;
// FolderRole is set only on folders: false until fillFolder reads them, true after; isValid()
// tells a folder from a file.
constexpr int FolderRole = Qt::UserRole + 1; // a folder: whether its entries are read yet

QString sizeText(qint64 bytes)
{
    return platform::norwegian().toString(bytes) + QStringLiteral(" byte");
}

} // namespace

// Gathers candidates from the tool's records and from both target settings, including each
// absolute target's immediate subfolders. It keeps the local ones whose mark is present, then
// follows the other folders each mark names, relative to it. Cleaning the path before the
// duplicate check stops a loop when marks name each other. Remote candidates are kept unchecked,
// once each, and the list is sorted.
QStringList TGjenopprettForm::knownMirrors()
{
    QStringList candidates = synk32::recordedTargets();
    for (const auto &key : { kv_reg::keys::WindowsBackupFolder, kv_reg::keys::BackupFolder }) {
        const QString target = kv_reg::read(key);
        if (synk32::looksRemote(target))
            candidates << target;
        // An empty or relative setting adds no local candidates.
        if (!QDir::isAbsolutePath(target))
            continue;
        candidates << target;
        const QDir folder(target);
        for (const QString &inner : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            candidates << folder.filePath(inner);
    }
    QStringList mirrors;
    while (!candidates.isEmpty()) {
        const QString candidate = candidates.takeFirst();
        // Whether one on another computer is a mirror shows when it is opened.
        if (synk32::looksRemote(candidate)) {
            if (!mirrors.contains(candidate))
                mirrors << candidate;
            continue;
        }
        const QString folder = QDir::cleanPath(candidate);
        const synk32::Mark mark = synk32::readMark(folder);
        if (!mark.present || mirrors.contains(folder))
            continue;
        mirrors << folder;
        for (const QString &other : mark.others)
            candidates << folder + u'/' + other;
    }
    mirrors.sort();
    return mirrors;
}

// Widgets are built and connected before the list is filled, and the list is filled with Speil's
// signals blocked, so SpeilChange runs at most once, below, and only for a local first mirror.
TGjenopprettForm::TGjenopprettForm(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Gjenopprett"));
    auto *layout = new QVBoxLayout(this);

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Speil:")));
    Speil = new QComboBox;
    Speil->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    top->addWidget(Speil, 1);
    AapneSpeil = new QPushButton(QStringLiteral("Åpne speil..."));
    top->addWidget(AapneSpeil);
    layout->addLayout(top);

    auto *splitter = new QSplitter;
    auto *momentsPane = new QWidget;
    auto *momentsLayout = new QVBoxLayout(momentsPane);
    momentsLayout->setContentsMargins(0, 0, 0, 0);
    momentsLayout->addWidget(new QLabel(QStringLiteral("Tidspunkt:")));
    Tidspunkt = new QListWidget;
    momentsLayout->addWidget(Tidspunkt);
    splitter->addWidget(momentsPane);

    auto *filesPane = new QWidget;
    auto *filesLayout = new QVBoxLayout(filesPane);
    filesLayout->setContentsMargins(0, 0, 0, 0);
    Filer = new QTreeWidget;
    Filer->setHeaderLabels({ QStringLiteral("Filer") });
    Filer->setSelectionMode(QAbstractItemView::ExtendedSelection);
    filesLayout->addWidget(Filer, 3);
    VisSlettede = new QCheckBox(QStringLiteral("Vis slettede filer"));
    filesLayout->addWidget(VisSlettede);
    filesLayout->addWidget(new QLabel(QStringLiteral("Versjoner av filen:")));
    Versjoner = new QTreeWidget;
    Versjoner->setHeaderLabels(
        { QStringLiteral("Tidspunkt"), QStringLiteral("Størrelse"), QStringLiteral("Endret") });
    Versjoner->setRootIsDecorated(false);
    Versjoner->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    filesLayout->addWidget(Versjoner, 1);
    splitter->addWidget(filesPane);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter, 1);

    auto *bottom = new QHBoxLayout;
    Gjenopprett = new QPushButton(QStringLiteral("Gjenopprett"));
    GjenopprettTil = new QPushButton(QStringLiteral("Gjenopprett til..."));
    Fremdrift = new QProgressBar;
    Avbryt = new QPushButton(QStringLiteral("Avbryt"));
    bottom->addWidget(Gjenopprett);
    bottom->addWidget(GjenopprettTil);
    bottom->addWidget(Fremdrift, 1);
    bottom->addWidget(Avbryt);
    layout->addLayout(bottom);
    Resultat = new QLabel;
    Resultat->setWordWrap(true);
    Resultat->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(Resultat);
    resize(820, 560);

    connect(Speil, &QComboBox::currentIndexChanged, this, &TGjenopprettForm::SpeilChange);
    connect(AapneSpeil, &QPushButton::clicked, this, &TGjenopprettForm::AapneSpeilClick);
    connect(Tidspunkt, &QListWidget::currentRowChanged, this, &TGjenopprettForm::TidspunktChange);
    connect(VisSlettede, &QCheckBox::toggled, this, &TGjenopprettForm::VisSlettedeClick);
    connect(Filer, &QTreeWidget::itemSelectionChanged, this, &TGjenopprettForm::FilChange);
    connect(Filer, &QTreeWidget::itemExpanded, this, &TGjenopprettForm::FilerExpand);
    connect(Gjenopprett, &QPushButton::clicked, this, &TGjenopprettForm::GjenopprettClick);
    connect(GjenopprettTil, &QPushButton::clicked, this, &TGjenopprettForm::GjenopprettTilClick);
    connect(Avbryt, &QPushButton::clicked, this, &TGjenopprettForm::AvbrytClick);

    const QStringList mirrors = knownMirrors();
    {
        const QSignalBlocker quiet(Speil);
        for (const QString &mirror : mirrors)
            Speil->addItem(mirror, mirror);
        // One on another computer takes a connection, which may take a while: it opens when
        // chosen, not as the window opens.
        if (!mirrors.isEmpty() && synk32::looksRemote(mirrors[0]))
            Speil->setCurrentIndex(-1);
    }
    // An index of -1 here means either no mirrors or a remote first one that is left unopened.
    if (Speil->currentIndex() >= 0)
        SpeilChange();
    if (mirrors.isEmpty())
        Resultat->setText(QStringLiteral("Ingen speil er funnet; velg «Åpne speil...» og mappen "
                                         "med speilet."));
    updateButtons();
}

TGjenopprettForm::~TGjenopprettForm()
{
    // The threads reach the window until they end: a restore after the file under way, an
    // opening at once.
    m_cancelled = true;
    // Both cancel flags are set before the wait so the threads end sooner; the wait keeps them
    // from posting to or reading a destroyed window.
    giveUpOpening();
    for (QThread *thread : findChildren<QThread *>())
        thread->wait();
}

// Local paths are cleaned so the same folder written differently finds its existing entry. When
// that entry is already current, setCurrentIndex would emit nothing, so SpeilChange is called
// directly to reopen it.
void TGjenopprettForm::OpenMirror(const QString &folder)
{
    const QString clean = synk32::looksRemote(folder) ? folder : QDir::cleanPath(folder);
    int index = Speil->findData(clean);
    if (index < 0) {
        Speil->addItem(clean, clean);
        index = Speil->count() - 1;
    }
    if (index == Speil->currentIndex())
        SpeilChange();
    else
        Speil->setCurrentIndex(index);
}

void TGjenopprettForm::SpeilChange()
{
    openChosen(0, {});
}

// moment is the row to select once the mirror is open, and note is a line shown before the
// mirror's state. Any opening under way is cancelled first.
void TGjenopprettForm::openChosen(int moment, const QString &note)
{
    giveUpOpening();
    const QString text = Speil->currentData().toString();
    if (!synk32::looksRemote(text)) {
        QString failed;
        const synk32::MirrorHistory history = synk32::readMirror(text, {}, &failed);
        showMirror(history, failed, moment, note);
        return;
    }
    // A server that does not answer holds the connection for ssh's connect timeout: the window
    // stays at the user's hand meanwhile, and "Avbryt" gives the opening up.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    m_opening = cancelled;
    m_history = {};
    Tidspunkt->clear();
    Resultat->setText(QStringLiteral("Kobler til %1 ...").arg(text));
    updateButtons();
    // Called on the opener thread when readMirror meets an unknown server. It polls every 20 ms,
    // so a cancel while the question still waits in the queue answers no without blocking the
    // thread forever.
    const auto trust = [this, cancelled](const QString &host, const QStringList &prints) {
        // The question is put on the window's thread; a window that gives the opening up or
        // closes before it is answered means no.
        auto answer = std::make_shared<std::promise<bool>>();
        std::future<bool> answered = answer->get_future();
        QMetaObject::invokeMethod(
            this,
            [this, answer, cancelled, host, prints] {
                // Checked again here, so an opening given up after the question was posted never
                // shows the box.
                answer->set_value(!*cancelled && askAboutServer(host, prints));
            },
            Qt::QueuedConnection);
        while (answered.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
            if (*cancelled)
                return false;
        }
        return answered.get();
    };
    QThread *opener = QThread::create([this, text, cancelled, trust, moment, note] {
        QString failed;
        const synk32::MirrorHistory history = synk32::readMirror(text, trust, &failed, cancelled);
        QMetaObject::invokeMethod(
            this,
            [this, history, failed, cancelled, moment, note] {
                if (m_opening != cancelled)
                    return;
                m_opening.reset();
                showMirror(history, failed, moment, note);
            },
            Qt::QueuedConnection);
    });
    // Parented so that the destructor finds it and waits for it; deleteLater removes it once it
    // has finished.
    opener->setParent(this);
    connect(opener, &QThread::finished, opener, &QObject::deleteLater);
    opener->start();
}

// Sets the current opening's flag and forgets it. The thread still runs until readMirror returns,
// and its result is then dropped.
void TGjenopprettForm::giveUpOpening()
{
    if (m_opening)
        *m_opening = true;
    m_opening.reset();
}

void TGjenopprettForm::showMirror(const synk32::MirrorHistory &history, const QString &failed,
                                  int moment, const QString &note)
{
    m_history = history;
    Tidspunkt->clear();
    for (const synk32::Moment &each : m_history.moments())
        Tidspunkt->addItem(each.label());
    const QString state = failed.isEmpty()
        ? m_history.problems().join(u'\n')
        : QStringLiteral("Speilet kan ikke åpnes: %1.").arg(failed);
    // With a note and a failure both are shown; with a note and no failure only the note; without
    // a note only the state, which for a good mirror is its problem list, possibly empty.
    Resultat->setText(note.isEmpty() ? state : failed.isEmpty() ? note : note + u'\n' + state);
    // After clear() the row is -1, so choosing a row emits currentRowChanged and fills the tree
    // through TidspunktChange.
    Tidspunkt->setCurrentRow(m_history.moments().isEmpty() ? -1 : moment);
    updateButtons();
}

bool TGjenopprettForm::askAboutServer(const QString &host, const QStringList &fingerprints)
{
    QMessageBox question(
        QMessageBox::Question, QStringLiteral("Ukjent maskin"),
        QStringLiteral("Speilet ligger på maskinen «%1», som denne maskinen ikke har kjent "
                       "før.\n\nMaskinen viser seg fram med dette fingeravtrykket:\n%2\n\n"
                       "Spør den som har ansvaret for maskinen om fingeravtrykket stemmer. "
                       "Svarer du Ja, husker denne maskinen den fra nå av. Vil du stole på den?")
            .arg(host, fingerprints.join(u'\n')),
        QMessageBox::Yes | QMessageBox::No, this);
    // No is the default, so pressing Enter does not trust an unknown server.
    question.setDefaultButton(QMessageBox::No);
    question.button(QMessageBox::Yes)->setText(QStringLiteral("Ja"));
    question.button(QMessageBox::No)->setText(QStringLiteral("Nei"));
    return question.exec() == QMessageBox::Yes;
}

void TGjenopprettForm::AapneSpeilClick()
{
    const std::optional<QString> folder = platform::ui().selectDirectory(
        QStringLiteral("Velg mappen med speilet"), Speil->currentData().toString());
    if (folder)
        OpenMirror(*folder);
}

void TGjenopprettForm::TidspunktChange()
{
    fillTree();
}

void TGjenopprettForm::VisSlettedeClick()
{
    fillTree();
}

// Only the top level is read here; deeper folders are read in FilerExpand.
void TGjenopprettForm::fillTree()
{
    Filer->clear();
    Versjoner->clear();
    fillFolder(Filer->invisibleRootItem());
    // A set with one folder at its top ("Mine dokumenter") opens at it.
    QList<QTreeWidgetItem *> folders;
    for (int i = 0; i < Filer->topLevelItemCount(); ++i) {
        if (Filer->topLevelItem(i)->data(0, FolderRole).isValid())
            folders << Filer->topLevelItem(i);
    }
    if (folders.size() == 1)
        Filer->expandItem(folders[0]);
    updateButtons();
}

void TGjenopprettForm::fillFolder(QTreeWidgetItem *parent)
{
    // A folder is read when it is opened: a large set shows its top at once. A moment shows what
    // stood there then, files deleted since included; the switch marks those.
    const qsizetype problemsBefore = m_history.problems().size();
    const bool markDeleted = VisSlettede->isChecked();
    const QList<synk32::MomentFile> entries
        = m_history.folder(Tidspunkt->currentRow(), parent->data(0, PathRole).toString());
    // Shown as a file manager shows a folder: folders first, then by name as the user reads it,
    // "faktura 2" before "faktura 10", "b" after "A", and æ, ø, å last. The keys are made once:
    // a folder may hold many thousand files.
    QCollator byName(platform::norwegian());
    byName.setNumericMode(true);
    byName.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<std::pair<QCollatorSortKey, qsizetype>> order;
    order.reserve(size_t(entries.size()));
    for (qsizetype i = 0; i < entries.size(); ++i)
        order.emplace_back(byName.sortKey(entries[i].path.section(u'/', -1)), i);
    // stable_sort keeps the history's order for names the collator ranks equal.
    std::stable_sort(order.begin(), order.end(), [&](const auto &a, const auto &b) {
        const bool aFolder = entries[a.second].isFolder, bFolder = entries[b.second].isFolder;
        return aFolder != bFolder ? aFolder : a.first.compare(b.first) < 0;
    });
    for (const auto &[key, index] : order) {
        const synk32::MomentFile &entry = entries[index];
        const QString name = entry.path.section(u'/', -1);
        const bool marked = markDeleted && entry.deleted;
        auto *item
            = new QTreeWidgetItem(parent, { marked ? name + QStringLiteral(" (slettet)") : name });
        item->setData(0, PathRole, entry.path);
        if (entry.isFolder) {
            item->setData(0, FolderRole, false);
            item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        }
        if (marked)
            item->setForeground(0, palette().placeholderText());
    }
    // Marked read even when empty, so a folder is never read twice.
    parent->setData(0, FolderRole, true);
    if (m_history.problems().size() > problemsBefore)
        Resultat->setText(m_history.problems().join(u'\n'));
}

void TGjenopprettForm::FilerExpand(QTreeWidgetItem *item)
{
    if (!item->data(0, FolderRole).toBool())
        fillFolder(item);
}

void TGjenopprettForm::FilChange()
{
    Versjoner->clear();
    const QList<QTreeWidgetItem *> chosen = Filer->selectedItems();
    // Versions are listed only for a single selected file; several items or a folder leave the
    // list empty.
    if (chosen.size() != 1 || chosen[0]->data(0, FolderRole).isValid())
        return;
    for (const synk32::FileVersion &version :
         m_history.versions(chosen[0]->data(0, PathRole).toString())) {
        // value() returns a default Moment when newest is not a valid index.
        const QString when = m_history.moments().value(version.newest).label();
        auto *item
            = new QTreeWidgetItem(Versjoner,
                                  { when, sizeText(version.size),
                                    platform::norwegian().toString(
                                        version.modified, QStringLiteral("dd.MM.yyyy HH.mm")) });
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
}

QStringList TGjenopprettForm::chosenPaths() const
{
    QStringList paths;
    for (const QTreeWidgetItem *item : Filer->selectedItems())
        paths << item->data(0, PathRole).toString();
    return paths;
}

void TGjenopprettForm::GjenopprettClick()
{
    // Restoring in place needs the folder the mirror came from at that moment; without it, the
    // user must choose a folder.
    const QString place = synk32::originalPlace(m_history, Tidspunkt->currentRow());
    if (place.isEmpty()) {
        Resultat->setText(QStringLiteral("Speilet sier ikke hvor filene kom fra; velg "
                                         "«Gjenopprett til...» og en mappe."));
        return;
    }
    startRestore({});
}

void TGjenopprettForm::GjenopprettTilClick()
{
    const std::optional<QString> folder = platform::ui().selectDirectory(
        QStringLiteral("Velg mappen filene skal gjenopprettes i"), QString());
    if (folder)
        startRestore(*folder);
}

void TGjenopprettForm::AvbrytClick()
{
    // With no opening under way, the button cancels a restore through the flag passed to
    // restoreFiles; the worker then ends on its own and restoreDone reports it.
    if (!m_opening) {
        m_cancelled = true;
        return;
    }
    giveUpOpening();
    Resultat->setText(QStringLiteral("Åpningen av speilet ble avbrutt."));
    updateButtons();
}

// An empty into restores to the original place. The range 0..0 shows a busy bar until progress
// with a known total arrives. The history, row and paths are copied for the thread, so later
// clicks in the window do not change the restore.
void TGjenopprettForm::startRestore(const QString &into)
{
    m_cancelled = false;
    Resultat->setText(QStringLiteral("Gjenoppretter..."));
    Fremdrift->setRange(0, 0);
    auto progress = std::make_shared<std::pair<std::mutex, synk32::RestoreProgress>>();
    auto result = std::make_shared<synk32::RestoreResult>();
    const synk32::MirrorHistory history = m_history;
    const int moment = Tidspunkt->currentRow();
    const QStringList paths = chosenPaths();
    // Apart from m_cancelled, the worker shares only result and progress, and the window reads
    // progress under the lock and result only after finished.
    m_worker = QThread::create([=, this] {
        *result = synk32::restoreFiles(
            history, moment, paths, into,
            [progress](const synk32::RestoreProgress &now) {
                const std::lock_guard lock(progress->first);
                progress->second = now;
            },
            m_cancelled);
    });
    m_worker->setParent(this);
    // The bar follows the work a few times a second, however fast the files go.
    auto *timer = new QTimer(m_worker);
    connect(timer, &QTimer::timeout, this, [this, progress] {
        const std::lock_guard lock(progress->first);
        const synk32::RestoreProgress &now = progress->second;
        if (now.bytesTotal > 0) {
            Fremdrift->setRange(0, 1000);
            // Per mille of the bytes: for example, 300 of 1200 bytes sets the value to 250 of
            // 1000.
            Fremdrift->setValue(int(now.bytes * 1000 / now.bytesTotal));
        }
        if (!now.current.isEmpty())
            Resultat->setText(QStringLiteral("Gjenoppretter %1 (%2 av %3 filer)")
                                  .arg(now.current)
                                  .arg(now.files)
                                  .arg(now.filesTotal));
    });
    // Runs on the window's thread after the worker has ended, so result is complete. m_worker is
    // cleared before restoreDone so that updateButtons sees the window idle.
    connect(m_worker, &QThread::finished, this, [this, result, timer] {
        timer->stop();
        m_worker->deleteLater();
        m_worker = nullptr;
        restoreDone(*result);
    });
    timer->start(100);
    m_worker->start();
    updateButtons();
}

void TGjenopprettForm::restoreDone(const synk32::RestoreResult &result)
{
    Fremdrift->setRange(0, 1);
    // A finished restore fills the bar; a cancelled one empties it.
    Fremdrift->setValue(result.cancelled ? 0 : 1);
    QStringList lines { result.summary() };
    lines += result.problems;
    Resultat->setText(lines.join(u'\n'));
    // A restore that kept files made a moment of its own.
    if (result.kept > 0) {
        const int moment = Tidspunkt->currentRow();
        // The reopened history counts one more moment. Row 0 stays row 0, and a later row k
        // becomes k + 1: row 3 becomes row 4. The summary is passed as the note so it stays shown.
        openChosen(moment > 0 ? moment + 1 : 0, lines.join(u'\n'));
    }
    updateButtons();
}

void TGjenopprettForm::updateButtons()
{
    // The mirror, moment and restore controls are usable only when neither a restore nor an
    // opening runs; Avbryt is usable only when one does.
    const bool idle = m_worker == nullptr && m_opening == nullptr;
    const bool hasMoment = Tidspunkt->currentRow() >= 0;
    Speil->setEnabled(idle);
    AapneSpeil->setEnabled(idle);
    Tidspunkt->setEnabled(idle);
    Gjenopprett->setEnabled(idle && hasMoment);
    GjenopprettTil->setEnabled(idle && hasMoment);
    Avbryt->setEnabled(!idle);
}

void TGjenopprettForm::closeEvent(QCloseEvent *event)
{
    // The file under way is dropped whole; nothing is left half written.
    if (m_worker) {
        m_cancelled = true;
        m_worker->wait();
    }
    giveUpOpening();
    event->accept();
}

void showRestoreWindow(QWidget *parent, const QString &mirror)
{
    auto *window = new TGjenopprettForm(parent);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Shown first: a mirror on another computer may ask about its server over the window.
    window->show();
    if (!mirror.isEmpty())
        window->OpenMirror(mirror);
}

// Does nothing when no wake-up descriptor is given. Otherwise a stop signal makes the descriptor
// readable, and the notifier, disabled after its first activation so only one close starts, closes
// every window and quits.
void closeOnStopSignals()
{
    const int wakeUp = platform::catchStopSignals().wakeUp;
    if (wakeUp < 0)
        return;
    auto *heard = new QSocketNotifier(wakeUp, QSocketNotifier::Read, qApp);
    QObject::connect(heard, &QSocketNotifier::activated, qApp, [heard] {
        heard->setEnabled(false);
        // Each window cancels its restore as it closes and waits for the file under way.
        QApplication::closeAllWindows();
        QApplication::quit();
    });
}
