#pragma once

#include "ftp/ftpsettings.h"
#include "ftp/ftptransfer.h"
#include "shared/Felles.h"
#include "shared/kv_reg/settings.h"
#include "shared/textfil.h"
#include "tests/common/ftpserver.h"
#include "tests/common/tempenv.h"

#include <QDir>
#include <QStringList>

#include <gtest/gtest.h>

// Readable texts in failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// A fresh run: settings opened in a temporary APPDATA, logging on and empty, the FTP state as at
// start-up, and the "FTP" entry naming the test server.
class FtpRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
        kv_reg::OpenSettings();
        textfil::LogEnabled = true;
        textfil::LogLines.clear();
        ftp::FtpServer = ftp::DefaultFtpHost;
        ftp::FtpUser = QStringLiteral("anonymous");
        ftp::FtpPassword = ftp::DefaultFtpPassword;
        ftp::FtpFolder.clear();
        ftp::FtpError = 0;
        writeEntry(server.host(), server.user(), server.password());
        QDir().mkpath(local());
    }

    void TearDown() override { kv_reg::CloseSettings(); }

    static void writeEntry(const QString &host, const QString &user, const QString &password)
    {
        const kv_reg::ScopedSection section(ftp::FtpSection);
        kv_reg::IniWriteString("server", host);
        kv_reg::IniWriteString("username", user);
        kv_reg::IniWriteString("password", Felles::ScramblePassword(password));
    }

    // The log without its time stamps: every line the transfers write begins with "FTP: ".
    static QStringList ftpLog()
    {
        QStringList lines;
        for (const QString &line : textfil::LogLines)
            lines.append(line.mid(line.indexOf(QStringLiteral("FTP: "))));
        return lines;
    }

    // Local folder of the test files, ending in "/".
    QString local() const { return env.path() + QStringLiteral("/data/"); }

    TempEnvironment env;
    TestFtpServer server;
};
