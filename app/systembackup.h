#pragma once

#include "app/backuprun.h"

#include <QWidget>

#include <array>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;

// The main window: nine folder-set boxes drawn as a tree, Start and Oppsett, and below them a
// strip that tells when the ticked sets were last backed up.
class TSystemBackupForm : public QWidget
{
    Q_OBJECT
public:
    explicit TSystemBackupForm(QWidget *parent = nullptr);

    void FormShow();
    void FormClose();
    void Oppdater();
    bool AnyChecked() const;

    void ProfilClick();
    void MineDokumenterClick();
    void MineBilderClick();
    void LokaleInstillingerClick();
    void ProgramdataClick();
    void TavrolinProgramClick();
    void dataClick();
    void etcClick();
    void xmlClick();
    void StartKnappClick();
    void OppsettKnappClick();
    void TidsplanKnappClick();
    void GjenopprettKnappClick();
    // The strip's text, and its warning when a ticked set is too old or never backed up.
    void OppdaterSisteKopi();

    // The boxes in the order of backup::Box.
    std::array<QCheckBox *, backup::BoxCount> boxes() const;
    // Each box's tick and the folder it copies (its tool tip).
    backup::Selection currentSelection() const;

    // Set while FormShow restores the selection: the click handlers then leave Oppdater idle.
    static inline bool Loading = false;

    bool GenBat = false;

    QWidget *Panel1;
    QWidget *Panel2;
    QCheckBox *Profil;
    QCheckBox *MineDokumenter;
    QCheckBox *MineBilder;
    QCheckBox *LokaleInstillinger;
    QCheckBox *Programdata;
    QCheckBox *TavrolinProgram;
    QCheckBox *data;
    QCheckBox *etc;
    QCheckBox *xml;
    QPushButton *StartKnapp;
    QPushButton *OppsettKnapp;
    QWidget *Panel3;
    QLabel *SisteKopi;
    QPushButton *GjenopprettKnapp;
    QPushButton *TidsplanKnapp;
    QHBoxLayout *KnappeRad;
    bool SisteKopiAdvarer = false;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
};
