#pragma once

#include "shared/kv_reg/settingkeys.h"

#include <QString>

// The settings store: one "tavrolin.ini" held in memory for the run.
namespace kv_reg {

void OpenSettings();
void CloseSettings();
// Writes the settings file now, as CloseSettings does, and keeps the store open: for settings
// that another process of ours reads while the program runs.
void SaveSettings();
// A "FEIL: " text when the settings file exists but could not be read; empty otherwise. The
// store then runs on an empty copy and never writes the file during the run.
const QString &SettingsProblem();

// From HoldWrites to ReleaseWrites a write of the settings file is only noted, and the release
// writes it once if any was due: a start-up that shows a window waits for the disk after the
// window is painted, not before. CloseSettings ends a hold and writes as always.
void HoldWrites();
void ReleaseWrites();

// Whether the settings file can be written where it is: replaced in its folder, or, in a folder
// that takes no new file, written in place.
bool SettingsFileWritable();

const QString &IniFileName();
const QString &IniFolder();
const QString &CurrentSection();
// The Tavrolin root: APPDATA + "/Tavrolin/".
QString TavrolinRoot();
// The folder below the root that a tree name names: each "\" of "data\vexmoor" is a level.
QString TreeFolder(const QString &name);

void SetSection(const QString &section);
void ResetSection();

// Sets the section for its scope and puts back the section before it when the scope ends, on
// every way out, so no later read lands in the wrong section.
class ScopedSection
{
public:
    explicit ScopedSection(const QString &section);
    ~ScopedSection();
    ScopedSection(const ScopedSection &) = delete;
    ScopedSection &operator=(const ScopedSection &) = delete;

private:
    QString m_previous;
};

// A declared key (settingkeys.h), in its own section whatever the current one is. A missing key
// reads as empty or false.
QString read(const Key<QString> &key);
bool read(const Key<bool> &key);
void write(const Key<QString> &key, const QString &value);
void write(const Key<bool> &key, bool value);

QString IniReadString(const QString &key);
bool IniReadBool(const QString &key);
qint32 IniReadInteger(const QString &key);
void IniWriteString(const QString &key, const QString &value);
void IniWriteBool(const QString &key, bool value);
void IniWriteInteger(const QString &key, qint32 value);

QString tavrolinpath(const QString &name);
void SetFolderPath(const QString &name, const QString &path);
QString BinFolder();
QString LogFolder();

} // namespace kv_reg
