#pragma once
/// The debug-mode crash file: the picture being decoded, written before the decode, so that a
/// picture that takes the program down can be named at the next start. Paths are bytes; the
/// file is UTF-16 LE.

#include <QString>

#include <string>

namespace qvx {

/// Appends picturePath + CR LF to the crash file as UTF-16 LE, writing the byte-order mark
/// FF FE first when the file is created. Bytes of the path that are not valid UTF-8 are kept as
/// the lone surrogates U+DC80..U+DCFF, so the path reads back exactly. Failures are ignored.
void AppendDebugCrashFile(const std::string& crashFile, const std::string& picturePath);

/// First line of the crash file as text for people (encoding from its byte-order mark: UTF-16
/// LE or BE, UTF-8, none = UTF-8); bytes that were not valid UTF-8 show as U+FFFD. Empty when
/// the file is missing or unreadable.
QString ReadDebugCrashFirstLine(const std::string& crashFile);

/// The same first line as the native path that AppendDebugCrashFile was given.
std::string ReadDebugCrashFirstPath(const std::string& crashFile);

/// Removes the crash file (a decode that came back ends its entry).
void DeleteCrashFile(const std::string& crashFile);

} // namespace qvx
