#pragma once
// Small files written so that a crash never leaves half of one: a temporary file beside the
// target, flushed, then renamed over it.

#include <QByteArray>
#include <QString>

namespace qvx {

/// Writes bytes to path atomically (temporary file, flush, rename; follows a symlink at
/// path and keeps the target's permissions). Returns false on any failure, leaving the
/// old file untouched. Shared by the settings store and other small files.
bool WriteFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);
/// The same for a native byte path (names that are not valid UTF-8 included).
bool WriteFileAtomicallyNative(const QByteArray& nativePath, const QByteArray& bytes,
                               QString* error = nullptr);
/// WriteFileAtomically, except that when no temporary file can be created beside an existing
/// file (a folder that is not writable, holding a file that is), the file is rewritten in
/// place instead: written over, cut to length, flushed. A crash during that write may leave
/// it half written; every other case stays atomic. For the settings file only.
bool WriteSettingsFile(const QString& path, const QByteArray& bytes, QString* error = nullptr);

} // namespace qvx
