#pragma once

#include <QString>
#include <QStringView>

// Every key of the settings file, each declared once with its section and kind: QString or
// bool, the type kv_reg::read gives and kv_reg::write takes. The texts are the file's own and
// must not change, or a file written before would no longer be read.
namespace kv_reg {

template<typename T> struct Key
{
    // Empty for a key that each server's section holds: it is read and written in the section a
    // ScopedSection has set.
    QStringView section;
    QStringView name;

    friend bool operator==(const Key &, const Key &) = default;
};

namespace keys {

inline constexpr QStringView Standard = u"STANDARD";
inline constexpr QStringView Folders = u"FOLDERS";
inline constexpr QStringView Backup = u"BACKUP";
inline constexpr QStringView IniSelf = u"INI_SELF";
inline constexpr QStringView Tidsplan = u"TIDSPLAN";

// A server's section: "SERVER-SETTING-" and its tag (FTP, HTTP, LOG, ...).
inline QString ServerSection(QStringView tag)
{
    return QStringLiteral("SERVER-SETTING-").append(tag);
}

inline constexpr Key<bool> LogToFile { Standard, u"LogToFile" };
inline constexpr Key<bool> ClearLogFileOnStartup { Standard, u"ClearLogFileOnStartup" };
inline constexpr Key<bool> DeleteTemporaryFiles { Standard, u"DeleteTemporaryFiles" };
inline constexpr Key<bool> DeleteSystemTemporaryFiles { Standard, u"DeleteSystemTemporaryFiles" };
inline constexpr Key<bool> VerboseLogging { Standard, u"VerboseLogging" };
inline constexpr Key<bool> GenerateBackupBatFile { Standard, u"GenerateBackupBatFile" };

// The backup targets; the folders of the tree are "<name>_folder" beside them
// (kv_reg::tavrolinpath).
inline constexpr Key<QString> BackupFolder { Folders, u"backup_folder" };
inline constexpr Key<QString> WindowsBackupFolder { Folders, u"windows_backup_folder" };

// The boxes of the backup window.
inline constexpr Key<bool> BackupProfile { Backup, u"backup_profile" };
inline constexpr Key<bool> BackupMineDokumenter { Backup, u"backup_minedokumenter" };
inline constexpr Key<bool> BackupMineBilder { Backup, u"backup_minebilder" };
inline constexpr Key<bool> BackupLokaleInstillinger { Backup, u"backup_lokaleinstillinger" };
inline constexpr Key<bool> BackupProgramdata { Backup, u"backup_programdata" };
inline constexpr Key<bool> BackupTavrolinProgram { Backup, u"backup_tavrolinprogram" };
inline constexpr Key<bool> BackupData { Backup, u"backup_data" };
inline constexpr Key<bool> BackupEtc { Backup, u"backup_etc" };
inline constexpr Key<bool> BackupXml { Backup, u"backup_xml" };

// The most a backup may send each second, in KB, as rsync's --bwlimit takes it; empty or 0 for no
// limit.
inline constexpr Key<QString> BandwidthLimit { Backup, u"max_kb_per_second" };

// The schedule: "off", "daily" or "login"; the daily time as "HH:MM"; after how many days the
// main window warns that a ticked set has no fresh backup (a number as text).
inline constexpr Key<QString> ScheduleMode { Tidsplan, u"mode" };
inline constexpr Key<QString> ScheduleTime { Tidsplan, u"time" };
inline constexpr Key<QString> WarnAfterDays { Tidsplan, u"warn_after_days" };

// The file's own record of when, where, by what and by whom it was created and last opened.
struct Stamp
{
    Key<QString> time;
    Key<QString> name;
    Key<QString> program;
    Key<QString> user;
    Key<QString> iniVersion;
};
inline constexpr Stamp Created {
    .time = { IniSelf, u"CREATED_TIME" },
    .name = { IniSelf, u"CREATED_NAME" },
    .program = { IniSelf, u"CREATED_PROGRAM" },
    .user = { IniSelf, u"CREATED_USER" },
    .iniVersion = { IniSelf, u"CREATED_INIVERSION" },
};
inline constexpr Stamp Modified {
    .time = { IniSelf, u"MODIFIED_TIME" },
    .name = { IniSelf, u"MODIFIED_NAME" },
    .program = { IniSelf, u"MODIFIED_PROGRAM" },
    .user = { IniSelf, u"MODIFIED_USER" },
    .iniVersion = { IniSelf, u"MODIFIED_INIVERSION" },
};

// The keys of a server's section (ServerSection).
inline constexpr Key<QString> ServerName { {}, u"name" };
inline constexpr Key<QString> ServerHost { {}, u"server" };
inline constexpr Key<QString> ServerFolder { {}, u"folder" };
inline constexpr Key<QString> ServerUser { {}, u"username" };
inline constexpr Key<QString> ServerPassword { {}, u"password" }; // scrambled
inline constexpr Key<QString> ServerPort { {}, u"port" }; // the field's text
inline constexpr Key<bool> ServerSsl { {}, u"SSL" };

} // namespace keys

} // namespace kv_reg
