/*
 * Checks the TFTPform window against the local server of the FtpRun fixture, which supplies
 * `server` and `local()`. The first test covers the window's starting size, title and status
 * texts, then what one upload and one failed fetch leave in the progress bar, file name field,
 * status panels and visibility. The second test checks that the two status bar labels can hold
 * their longest texts under an enlarged font.
 */
#include "ftp/ftpunit.h"
#include "tests/common/largefont.h"
#include "tests/ftp/ftptestsupport.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>

#include <algorithm>

namespace {

using FtpWindow = FtpRun;

TEST_F(FtpWindow, ShowsEachTransferAndStaysOpenAfterAMissingFile)
{
    TFTPform form;
    // Points the form's client at the fixture's server so the transfers below reach it.
    form.IdFTP1->port = server.port();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.size(), QSize(209, 64));
    EXPECT_EQ(form.windowTitle(), "FTPform");
    EXPECT_EQ(form.ftpfil->text(), "filnavn.ending");
    EXPECT_EQ(form.statusPanel(0), "0");
    EXPECT_EQ(form.statusPanel(1), "Klar");

    const QString file = local() + "stor.bin";
    TempEnvironment::writeFile(file, QByteArray(100000, 'x'));
    form.SendFil(file);
    // FtpError is a shared global; zero after SendFil means the upload raised no error.
    EXPECT_EQ(ftp::FtpError, 0);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.ProgressBar1->maximum(), 100000);
    EXPECT_EQ(form.ProgressBar1->value(), 100000);
    EXPECT_EQ(form.statusPanel(0), "100000");
    EXPECT_EQ(form.statusPanel(1), "Frakoblet");
    EXPECT_EQ(form.ftpfil->text(), "stor.bin");

    // This file is never written, so the fetch fails, and the failure leaves the window shown with
    // the host as its title.
    form.HentFil(local() + "mangler.txt");
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.windowTitle(), "127.0.0.1");
    EXPECT_EQ(form.ftpfil->text(), "mangler.txt");
    EXPECT_EQ(form.statusPanel(1), "Frakoblet");
    EXPECT_EQ(form.ProgressBar1->value(), 0);

    // The next transfer hides it again.
    form.SendFil(file);
    EXPECT_FALSE(form.isVisible());
}

// With a larger font than designed, too.
TEST_F(FtpWindow, StatusPanelsHoldTheirWholeTexts)
{
    const ScopedLargeFont largeFont(15);
    TFTPform form;
    form.show();
    QList<QLabel *> panels = form.StatusBar1->findChildren<QLabel *>();
    ASSERT_EQ(panels.size(), 2);
    // Sorted by x so that panels[0] and panels[1] match the panel numbers passed to
    // setStatusPanel.
    std::sort(panels.begin(), panels.end(),
              [](const QLabel *a, const QLabel *b) { return a->x() < b->x(); });
    EXPECT_TRUE(form.rect().contains(form.StatusBar1->geometry()));
    const struct
    {
        int panel;
        const char *text;
    } cases[] = { { 0, "2147483647" }, { 1, "Tilkoblet" }, { 1, "Frakoblet" }, { 1, "Klar" } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        form.setStatusPanel(c.panel, c.text);
        const QLabel *panel = panels[c.panel];
        ASSERT_EQ(panel->text(), c.text);
        EXPECT_TRUE(form.StatusBar1->rect().contains(panel->geometry()));
        // The contents rect is compared with the font metrics so that clipped text fails, not only
        // a label outside the bar.
        EXPECT_GE(panel->contentsRect().width(), panel->fontMetrics().horizontalAdvance(c.text));
        EXPECT_GE(panel->contentsRect().height(), panel->fontMetrics().height());
    }
}

} // namespace
