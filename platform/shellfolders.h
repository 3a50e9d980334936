#pragma once

#include <QString>

namespace platform {

// The profile's shell folders that the folder sets below the whole profile copy.
enum class ShellFolder { Documents, Pictures, LocalSettings };

// The folder below USERPROFILE that the system names ("Mine Dokumenter", "Mine Dokumenter/Mine
// bilder", "Lokale instillinger") when it exists, so profiles shared with Windows set-ups keep
// working; else the desktop's own folder, as the XDG user folders name it: documents, pictures,
// and the user's configuration folder.
QString shellFolder(ShellFolder folder);

} // namespace platform
