#pragma once

#include <QString>

// The Tavrolin folder tree below the root.
namespace kv_reg {

// Creates exactly one folder level and logs the outcome; returns 0 or the Windows error number.
int mkdirsafe(const QString &path);
void CreateFolderTree();

} // namespace kv_reg
