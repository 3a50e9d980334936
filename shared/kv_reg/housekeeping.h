#pragma once

#include <QString>

// Start-up clean-up of temporary files.
namespace kv_reg {

void CleanTemporaryFiles(bool systemFolders);
void ClearFolder(const QString &path);
void DeleteTree(const QString &folder, const QString &startFolder);
QString TempFolder();
QString SpoolFolder();

} // namespace kv_reg
