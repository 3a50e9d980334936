#pragma once

#include <QString>

// The user's own SSH key, with which ssh logs in to another computer without a password: found,
// made with ssh-keygen, and its public half read to hand to the other computer's keeper.
namespace platform {

// The folder ssh keeps the user's keys in: the home folder + "/.ssh"; empty without a home.
QString sshFolder();

// The key file ssh would offer first among its default ones (id_ed25519, id_ecdsa, id_rsa, ...);
// empty when the user has none.
QString sshKeyFile();

// Whether an SSH agent runs for this session and holds at least one key (`ssh-add -L`).
bool sshAgentHasKeys();

// Makes an ed25519 key without a passphrase in sshFolder() + "/id_ed25519", named for the user
// and this machine (user@machine), creating the folder (0700) when missing. Never replaces a key
// file: 183 when one is there. Otherwise 0, or 5 when the folder cannot be made or written, 2 when
// ssh-keygen is not installed, 1 when it failed otherwise, with its own words in `detail`.
int makeSshKey(QString *detail = nullptr);

// The public half of `keyFile` (its ".pub" beside it), one line; empty when it cannot be read.
QString publicSshKey(const QString &keyFile);

} // namespace platform
